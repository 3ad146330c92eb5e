// Loads a module library and drives one module instance the way a modular host does: properties,
// makeModule, pin queries, open with the host callbacks answered, status events and block processing.
// Failures throw ModuleError with a one-line message.
#pragma once

#include "module_abi.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace modhost {

struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct HostPin {
    int index = 0;
    std::string name;
    bool output = false;
    int dataType = 0;
    bool hasDefault = false;
    std::string defaultText;
    int flags = 0;
    void* variableAddress = nullptr;
    std::vector<float> buffer;
    int status = modsdk::pinStopped; // last status the module reported (outputs)
};

// What the module asked of its host, in order, for tests and diagnostics.
struct HostCall {
    int opcode;
    int index;
    std::intptr_t value;
    std::intptr_t ptr;
};

class ModuleHost {
public:
    // Loads the library and resolves both exports.
    explicit ModuleHost(const std::string& path);
    // A module linked into the program itself.
    ModuleHost(modsdk::GetModulePropertiesFunction getProperties, modsdk::MakeModuleFunction makeModule);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    modsdk::GetModulePropertiesFunction getModuleProperties() const { return m_getProperties; }
    modsdk::MakeModuleFunction makeModuleFunction() const { return m_makeModule; }

    // Reads properties, makes module 0 of type 1 and queries its pins until the query says no.
    void create();
    // Stores the rate and block size, gives every pin a buffer of one block (keeping values already put
    // there) and opens the module.
    void open(float sampleRate, int blockSize);
    // Reports a status change on an input pin through the module's event entry.
    void sendPinStatus(int pin, int status);
    // Processes `count` samples starting at `first` of every pin buffer and advances the sample clock.
    void process(int first, int count);
    void close();

    const modsdk::ModuleProperties& properties() const { return m_properties; }
    modsdk::ModuleRecord* record() const { return m_record; }
    std::vector<HostPin>& pins() { return m_pins; }
    const HostPin* findPin(const std::string& name) const;
    std::int64_t sampleClock() const { return m_sampleClock; }
    const std::vector<HostCall>& calls() const { return m_calls; }
    int processFunctionChanges() const { return m_processChanges; }
    int processCalls() const { return m_processCalls; }
    // Overrides the pin count the host answers (default: the number of pins queried).
    void setAnnouncedPinCount(int count) { m_announcedPins = count; }

private:
    static modsdk::IntPtr callback(modsdk::ModuleRecord* record, modsdk::Int32 opcode, modsdk::Int32 index,
                                   modsdk::IntPtr value, void* ptr, float opt);
    modsdk::IntPtr answer(modsdk::Int32 opcode, modsdk::Int32 index, modsdk::IntPtr value, void* ptr);

    std::string m_path;
    void* m_library = nullptr;
    modsdk::GetModulePropertiesFunction m_getProperties = nullptr;
    modsdk::MakeModuleFunction m_makeModule = nullptr;
    modsdk::ModuleProperties m_properties{};
    modsdk::ModuleRecord* m_record = nullptr;
    std::vector<HostPin> m_pins;
    std::vector<HostCall> m_calls;
    std::int64_t m_sampleClock = 0;
    int m_announcedPins = -1;
    int m_processChanges = 0;
    int m_processCalls = 0;
    bool m_opened = false;
};

} // namespace modhost
