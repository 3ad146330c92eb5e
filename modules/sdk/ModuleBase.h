// Base class of a module: owns the module record the host talks to, answers the dispatcher and the
// event entry, holds the pins bound at open, and wraps the host callback.
#pragma once

#include "module_abi.h"

#include <cstdint>
#include <vector>

namespace modsdk {

// One pin as bound at open: the module member the host fills with the pin's buffer address.
struct ModulePin {
    Int32 index = 0;
    Int32 direction = kPinInput;
    Int32 dataType = 0;
    float** buffer = nullptr;
    PinStatus status = pinStopped;
};

class ModuleBase {
public:
    ModuleBase(HostCallback callback, void* hostData);
    virtual ~ModuleBase();
    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    ModuleRecord* record() { return &m_record; }
    static ModuleBase* fromRecord(ModuleRecord* record) { return static_cast<ModuleBase*>(record->object); }

    // The host reported a status change on `pin` (already stored in the pin object).
    virtual void onPlugStateChange(Int32 pin);
    // Asks the host for the pin count and binds the pins; derived modules extend it. False on failure.
    virtual bool open();
    // Fills `pin` (zeroed by the caller) for pin `index`; false when there is no such pin.
    virtual bool getPinProperties(Int32 index, PinRecord& pin);

    // The setters only store the value; a module reads them when it opens.
    void setSampleRate(float rate) { m_record.sampleRate = rate; }
    void setBlockSize(Int32 size) { m_record.blockSize = size; }
    float sampleRate() const { return m_record.sampleRate; }
    Int32 blockSize() const { return m_record.blockSize; }

    const std::vector<ModulePin>& pins() const { return m_pins; }

protected:
    IntPtr callHost(Int32 opcode, Int32 index = 0, IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    // Installs the process entry in the record and tells the host.
    void setProcessFunction(ProcessFunction function);
    IntPtr sampleClock() { return callHost(hostGetSampleClock); }
    // Reports an output pin's status at the current sample clock.
    void setPinStatus(Int32 pin, PinStatus status);

private:
    static IntPtr dispatch(ModuleRecord* record, Int32 opcode, Int32 index, IntPtr value, void* ptr,
                           float opt);
    static void handleEvent(ModuleRecord* record, const ModuleEvent* event);
    static void processNothing(void* object, Int32 first, Int32 count);

    ModuleRecord m_record{};
    HostCallback m_callback;
    std::vector<ModulePin> m_pins;
};

} // namespace modsdk
