/*
 * Drives one module through its record. The constructors get the two entry points, either from a
 * library opened with dlopen or passed in directly. create() calls them and lists the pins, and
 * open() gives every pin a block-sized buffer and writes audio buffer addresses into the module's
 * pointer members. process() runs the record's process entry and advances the sample clock.
 * Requests from the module come back through the static callback, which finds this host through
 * the record's hostData and has answer() log and reply to them. Calls go create, open, any number
 * of process calls, then close.
 */
#include "ModuleHost.h"

#include <dlfcn.h>

namespace modhost {

namespace {
constexpr int kMaxPins = 1024; // a module answering every query would otherwise never stop
}

ModuleHost::ModuleHost(const std::string& path) : m_path(path) {
    // RTLD_NOW resolves every symbol at load, so a module with unresolved symbols fails here
    // rather than during processing; RTLD_LOCAL keeps its exports from colliding with those of
    // other libraries.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        // dlerror can return null, hence the fallback text.
        const char* why = dlerror();
        throw ModuleError("cannot load module '" + path + "': " + (why ? why : "unknown error"));
    }
    m_getProperties =
        reinterpret_cast<modsdk::GetModulePropertiesFunction>(dlsym(m_library, "getModuleProperties"));
    m_makeModule = reinterpret_cast<modsdk::MakeModuleFunction>(dlsym(m_library, "makeModule"));
    if (!m_getProperties || !m_makeModule) {
        // A throwing constructor never runs the destructor, so the library must be released here.
        dlclose(m_library);
        m_library = nullptr;
        throw ModuleError("'" + path + "' is not a module (getModuleProperties/makeModule missing)");
    }
}

// m_library stays null, so the destructor unloads nothing for a built-in module.
ModuleHost::ModuleHost(modsdk::GetModulePropertiesFunction getProperties,
                       modsdk::MakeModuleFunction makeModule)
    : m_path("(built in)"), m_getProperties(getProperties), m_makeModule(makeModule) {}

ModuleHost::~ModuleHost() {
    close();
    // The library is unloaded only after close(), because moduleClose runs code that lives inside
    // it.
    if (m_library) dlclose(m_library);
}

void ModuleHost::create() {
    if (m_record) throw ModuleError("module already created");
    m_properties = {};
    if (!m_getProperties(0, &m_properties)) throw ModuleError("'" + m_path + "' reports no module");
    // Passes this as hostData, so callback() can route the module's requests back to this object.
    m_record = m_makeModule(0, 1, &ModuleHost::callback, this);
    if (!m_record) throw ModuleError("'" + m_path + "' could not make its module");
    if (m_record->marker != modsdk::kModuleMarker || !m_record->dispatcher)
        throw ModuleError("'" + m_path + "' returned a malformed module record");

    m_pins.clear();
    // Pins are queried from 0 upward until the module says no. Each pin's index equals its
    // position in m_pins, which render() relies on when it indexes pins() by pin.index.
    for (int i = 0; i < kMaxPins; ++i) {
        modsdk::PinRecord info{};
        if (!m_record->dispatcher(m_record, modsdk::moduleGetPinProperties, i, 0, &info, 0.0f)) break;
        HostPin pin;
        pin.index = i;
        pin.name = info.name ? info.name : "";
        pin.output = info.direction == modsdk::kPinOutput;
        pin.dataType = info.dataType;
        // Kept apart from defaultText because an empty default text and no default at all are
        // different cases.
        pin.hasDefault = info.defaultValue != nullptr;
        pin.defaultText = info.defaultValue ? info.defaultValue : "";
        pin.flags = info.flags;
        pin.variableAddress = info.variableAddress;
        m_pins.push_back(std::move(pin));
    }
}

void ModuleHost::open(float sampleRate, int blockSize) {
    if (!m_record) throw ModuleError("module not created");
    if (blockSize <= 0) throw ModuleError("block size must be positive");
    // Sent before moduleOpen because the module only stores these values and reads them when it
    // opens.
    m_record->dispatcher(m_record, modsdk::moduleSetSampleRate, 0, 0, nullptr, sampleRate);
    m_record->dispatcher(m_record, modsdk::moduleSetBlockSize, 0, blockSize, nullptr, 0.0f);
    for (HostPin& pin : m_pins) {
        // A buffer already filled with one block of held values is left as it is. Any later resize
        // could reallocate and leave the module holding the old address.
        pin.buffer.resize(static_cast<size_t>(blockSize), 0.0f); // values set before open stay
        if (pin.dataType == modsdk::kPinDataAudio && pin.variableAddress)
            *static_cast<float**>(pin.variableAddress) = pin.buffer.data();
    }
    if (!m_record->dispatcher(m_record, modsdk::moduleOpen, 0, 0, nullptr, 0.0f))
        throw ModuleError("module '" + m_path + "' failed to open");
    m_opened = true;
}

void ModuleHost::sendPinStatus(int pin, int status) {
    if (!m_record || !m_record->event) return;
    const modsdk::ModuleEvent event{static_cast<modsdk::Int32>(m_sampleClock), modsdk::eventPinStatus, pin,
                                    status};
    m_record->event(m_record, &event);
}

void ModuleHost::process(int first, int count) {
    ++m_processCalls;
    // Read the entry afresh: the module may have replaced it (and said so with opcode 22).
    m_record->process(m_record->object, first, count);
    m_sampleClock += count;
}

void ModuleHost::close() {
    if (!m_record) return;
    // moduleClose destroys the module together with its record, so the pointer is dropped at once;
    // a second close() does nothing.
    m_record->dispatcher(m_record, modsdk::moduleClose, 0, 0, nullptr, 0.0f);
    m_record = nullptr;
    m_opened = false;
}

const HostPin* ModuleHost::findPin(const std::string& name) const {
    for (const HostPin& pin : m_pins)
        if (pin.name == name) return &pin;
    return nullptr;
}

modsdk::IntPtr ModuleHost::callback(modsdk::ModuleRecord* record, modsdk::Int32 opcode, modsdk::Int32 index,
                                    modsdk::IntPtr value, void* ptr, float) {
    auto* host = record ? static_cast<ModuleHost*>(record->hostData) : nullptr;
    return host ? host->answer(opcode, index, value, ptr) : 0;
}

modsdk::IntPtr ModuleHost::answer(modsdk::Int32 opcode, modsdk::Int32 index, modsdk::IntPtr value,
                                  void* ptr) {
    m_calls.push_back({opcode, index, value, reinterpret_cast<std::intptr_t>(ptr)});
    switch (opcode) {
    case modsdk::hostGetPinCount:
        // A negative override means none, so the count of queried pins is answered. With
        // setAnnouncedPinCount(8) and 2 real pins, ModuleBase::open still binds only 2.
        return m_announcedPins >= 0 ? m_announcedPins : static_cast<modsdk::IntPtr>(m_pins.size());
    case modsdk::hostGetSampleClock:
        return static_cast<modsdk::IntPtr>(m_sampleClock);
    case modsdk::hostSetPinStatus:
        // An out-of-range pin is ignored, but the call still answers 1.
        if (index >= 0 && index < static_cast<int>(m_pins.size()))
            m_pins[index].status = static_cast<int>(value);
        return 1;
    case modsdk::hostProcessFunctionChanged:
        ++m_processChanges;
        return 1;
    default:
        return 0;
    }
}

} // namespace modhost
