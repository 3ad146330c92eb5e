/*
 * Module side of the record. The constructor fills the record with static entry points, which
 * recover the object through record->object. dispatch() turns dispatcher opcodes into calls on the
 * object, and handleEvent() stores pin status changes and then notifies the derived module. open()
 * binds the pins after asking the host how many there are. callHost() sends each request to the
 * host callback, passing the module's own record.
 */
#include "ModuleBase.h"

#include <new>

namespace modsdk {

ModuleBase::ModuleBase(HostCallback callback, void* hostData) : m_callback(callback) {
    m_record.marker = kModuleMarker;
    m_record.version = kModuleVersion;
    // The host's callback later finds its own object through this field.
    m_record.hostData = hostData;
    m_record.object = this;
    m_record.dispatcher = &ModuleBase::dispatch;
    // Until a derived module installs its entry with setProcessFunction, processing does nothing.
    m_record.process = &ModuleBase::processNothing;
    m_record.event = &ModuleBase::handleEvent;
    // These defaults hold until the host's setters run.
    m_record.sampleRate = 44100.0f;
    m_record.blockSize = 1024;
}

ModuleBase::~ModuleBase() = default;

void ModuleBase::onPlugStateChange(Int32) {}

bool ModuleBase::getPinProperties(Int32, PinRecord&) {
    return false;
}

bool ModuleBase::open() {
    // The host's count bounds the loop; a count of 0 or less binds no pins.
    const IntPtr count = callHost(hostGetPinCount);
    m_pins.clear();
    for (IntPtr i = 0; i < count; ++i) {
        PinRecord info{};
        // A host that announces more pins than the module has gets only the real ones.
        if (!getPinProperties(static_cast<Int32>(i), info)) break;
        ModulePin pin;
        pin.index = static_cast<Int32>(i);
        pin.direction = info.direction;
        pin.dataType = info.dataType;
        pin.buffer = static_cast<float**>(info.variableAddress);
        m_pins.push_back(pin);
    }
    return true;
}

IntPtr ModuleBase::callHost(Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt) {
    // Without a callback every request answers 0, so sampleClock() then returns 0.
    return m_callback ? m_callback(&m_record, opcode, index, value, ptr, opt) : 0;
}

void ModuleBase::setProcessFunction(ProcessFunction function) {
    m_record.process = function;
    callHost(hostProcessFunctionChanged);
}

void ModuleBase::setPinStatus(Int32 pin, PinStatus status) {
    // Read first, then passed through ptr as an integer, as hostSetPinStatus expects.
    const IntPtr clock = sampleClock();
    // An out-of-range pin is not stored but is still reported to the host.
    if (pin >= 0 && pin < static_cast<Int32>(m_pins.size())) m_pins[pin].status = status;
    callHost(hostSetPinStatus, pin, status, reinterpret_cast<void*>(clock));
}

IntPtr ModuleBase::dispatch(ModuleRecord* record, Int32 opcode, Int32 index, IntPtr value, void* ptr,
                            float opt) {
    ModuleBase* module = fromRecord(record);
    switch (opcode) {
    case moduleOpen:
        // The host is C code: nothing may unwind into it.
        try {
            return module->open() ? 1 : 0;
        } catch (const std::bad_alloc&) {
            return 0;
        }
    case moduleClose:
        // The record is a member, so it is destroyed here as well; nothing may touch module or
        // record afterwards.
        delete module;
        return 1;
    case moduleSetSampleRate:
        module->setSampleRate(opt);
        return 1;
    case moduleSetBlockSize:
        module->setBlockSize(static_cast<Int32>(value));
        return 1;
    case moduleGetPinProperties:
        // A null ptr answers 0 without asking the derived module.
        return ptr && module->getPinProperties(index, *static_cast<PinRecord*>(ptr)) ? 1 : 0;
    default:
        return 0;
    }
}

void ModuleBase::handleEvent(ModuleRecord* record, const ModuleEvent* event) {
    ModuleBase* module = fromRecord(record);
    if (!event || event->type != eventPinStatus) return;
    // Pins exist only after open, so events arriving earlier, or for unknown pins, are dropped.
    if (event->index < 0 || event->index >= static_cast<Int32>(module->m_pins.size())) return;
    module->m_pins[event->index].status = static_cast<PinStatus>(event->value);
    module->onPlugStateChange(event->index);
}

void ModuleBase::processNothing(void*, Int32, Int32) {}

} // namespace modsdk
