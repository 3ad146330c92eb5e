// The Ostrel module: ten pins around the reverb. Controls are read from their pins at the start of
// every block.
#pragma once

#include "ModuleBase.h"
#include "OstrelReverb.h"

namespace ostrel {

enum OstrelPin : int {
    pinInputL,
    pinInputR,
    pinOutputL,
    pinOutputR,
    pinRoomSize,
    pinRoomWidth,
    pinAbsorption,
    pinDryLevel,
    pinWetLevel,
    pinDensity,
    kPinCount
};

class OstrelModule : public modsdk::ModuleBase {
public:
    OstrelModule(modsdk::HostCallback callback, void* hostData);
    ~OstrelModule() override;

    void onPlugStateChange(modsdk::Int32 pin) override;
    bool open() override;
    bool getPinProperties(modsdk::Int32 index, modsdk::PinRecord& pin) override;

    const OstrelReverb& reverb() const { return m_reverb; }

private:
    static void processEntry(void* object, modsdk::Int32 first, modsdk::Int32 count);
    void process(int first, int count);

    float* m_pins[kPinCount] = {}; // filled by the host with each pin's buffer
    OstrelReverb m_reverb;
};

} // namespace ostrel
