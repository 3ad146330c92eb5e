/*
 * Wraps the reverb as a host module with ten audio pins. The host queries each pin and receives
 * the address of its slot in m_pins, where it stores that pin's buffer pointer. open() sizes the
 * reverb for the sample rate. Each block, process() reads every control at the block's first
 * sample and hands the audio to the reverb; a control-pin state change recomputes the
 * coefficients.
 */
#include "OstrelModule.h"

#include <algorithm>

namespace ostrel {

namespace {

struct PinInfo {
    const char* name;
    modsdk::Int32 direction;
    const char* defaultValue;
    modsdk::Int32 flags;
};

// Entries are indexed by OstrelPin value, so their order must match the enum. Output pins have no
// default value.
constexpr PinInfo kPins[kPinCount] = {
    {"Input L", modsdk::kPinInput, "0", 512},
    {"Input R", modsdk::kPinInput, "0", 0},
    {"Output L", modsdk::kPinOutput, nullptr, 0},
    {"Output R", modsdk::kPinOutput, nullptr, 0},
    {"RoomSize", modsdk::kPinInput, "3", 0},
    {"RoomWidth", modsdk::kPinInput, "10", 0},
    {"Surface Absorption", modsdk::kPinInput, "10", 0},
    {"Dry Level", modsdk::kPinInput, "5", 0},
    {"Wet Level", modsdk::kPinInput, "5", 0},
    {"Density", modsdk::kPinInput, "50", 0},
};

} // namespace

OstrelModule::OstrelModule(modsdk::HostCallback callback, void* hostData) : ModuleBase(callback, hostData) {}

OstrelModule::~OstrelModule() = default;

bool OstrelModule::getPinProperties(modsdk::Int32 index, modsdk::PinRecord& pin) {
    if (index < 0 || index >= kPinCount) return false;
    const PinInfo& info = kPins[index];
    // The host writes this pin's buffer pointer through this address, and process() reads it from
    // m_pins.
    pin.variableAddress = &m_pins[index];
    pin.direction = info.direction;
    pin.dataType = modsdk::kPinDataAudio;
    pin.name = info.name;
    pin.defaultValue = info.defaultValue;
    pin.flags = info.flags;
    return true;
}

bool OstrelModule::open() {
    setProcessFunction(&OstrelModule::processEntry);
    if (!ModuleBase::open()) return false;
    // A host that opens before handing out buffers gets the room size of a zero control.
    const float roomSize = m_pins[pinRoomSize] ? m_pins[pinRoomSize][0] : 0.0f;
    // On failure the reverb stays closed, and process() then writes silence.
    if (!m_reverb.open(sampleRate(), roomSize)) return false;
    setPinStatus(pinOutputL, modsdk::pinRunning);
    setPinStatus(pinOutputR, modsdk::pinRunning);
    return true;
}

void OstrelModule::onPlugStateChange(modsdk::Int32 pin) {
    // Density is listed because setDensity only stores its value; the new value reaches the
    // all-passes through this update.
    if (!m_reverb.isOpen()) return;
    if (pin == pinRoomSize || pin == pinRoomWidth || pin == pinAbsorption || pin == pinDensity)
        m_reverb.updateCoefficients();
}

void OstrelModule::processEntry(void* object, modsdk::Int32 first, modsdk::Int32 count) {
    // The object pointer is cast to ModuleBase first and only then down to OstrelModule.
    static_cast<OstrelModule*>(static_cast<modsdk::ModuleBase*>(object))->process(first, count);
}

void OstrelModule::process(int first, int count) {
    if (count <= 0) return;
    float* outL = m_pins[pinOutputL] + first;
    float* outR = m_pins[pinOutputR] + first;
    // Never opened successfully: the outputs carry silence rather than stale buffer contents.
    if (!m_reverb.isOpen()) {
        std::fill_n(outL, count, 0.0f);
        std::fill_n(outR, count, 0.0f);
        return;
    }
    m_reverb.setRoomSize(m_pins[pinRoomSize][first]);
    m_reverb.setWidth(m_pins[pinRoomWidth][first]);
    m_reverb.setAbsorption(m_pins[pinAbsorption][first]);
    // setDensity recomputes nothing itself, so a density change reaches the all-passes at the next
    // block's setRoomSize call.
    m_reverb.setDensity(m_pins[pinDensity][first]);
    m_reverb.process(m_pins[pinInputL] + first, m_pins[pinInputR] + first, outL, outR, count,
                     m_pins[pinDryLevel][first], m_pins[pinWetLevel][first]);
}

} // namespace ostrel
