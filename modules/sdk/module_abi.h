// Binary interface between a modular host and a module library: the records, entry points and
// opcodes both sides exchange. Plain C-compatible declarations with no includes, so the same header
// can be compiled for the 32-bit layout (the offsets below are checked for both widths).
#pragma once

namespace modsdk {

using Int32 = int;
using IntPtr = __INTPTR_TYPE__;
static_assert(sizeof(Int32) == 4, "32-bit words");
static_assert(sizeof(IntPtr) == sizeof(void*), "pointer-sized integers");

struct ModuleRecord;
struct ModuleEvent;

// Calls from the module to its host. The first argument is always the module record.
using HostCallback = IntPtr (*)(ModuleRecord* record, Int32 opcode, Int32 index, IntPtr value, void* ptr,
                                float opt);
// Calls from the host to the module (open, close, queries, setters).
using DispatcherFunction = IntPtr (*)(ModuleRecord* record, Int32 opcode, Int32 index, IntPtr value,
                                      void* ptr, float opt);
// Audio processing: `object` is the module object named in the record; samples first .. first + count - 1
// of every pin buffer are processed.
using ProcessFunction = void (*)(void* object, Int32 first, Int32 count);
// Events from the host (pin status changes).
using EventFunction = void (*)(ModuleRecord* record, const ModuleEvent* event);

inline constexpr Int32 kModuleMarker = 0x5345507B; // 'S' 'E' 'P' '{', 'S' in the high byte
inline constexpr Int32 kModuleVersion = 1;
inline constexpr Int32 kPinDataAudio = 5; // a buffer of 32-bit float samples
inline constexpr Int32 kPinInput = 0;
inline constexpr Int32 kPinOutput = 1;

// Host callback opcodes.
enum HostOpcode : Int32 {
    hostSetPinStatus = 0,            // index: pin, value: status, ptr: sample clock (as an integer)
    hostGetSampleClock = 3,          // returns the current sample clock
    hostGetPinCount = 14,            // returns the number of pins of this instance
    hostProcessFunctionChanged = 22, // the record's process entry has changed
};

// Dispatcher opcodes.
enum ModuleOpcode : Int32 {
    moduleOpen = 0,
    moduleClose = 1,            // destroys the module; the record is gone afterwards
    moduleSetSampleRate = 2,    // opt: sample rate
    moduleSetBlockSize = 3,     // value: block size
    moduleGetPinProperties = 4, // index: pin, ptr: zeroed PinRecord; returns 1 if the pin exists
};

enum PinStatus : Int32 {
    pinStopped = 0,
    pinStatic = 1,  // holds one value
    pinRunning = 2, // changes from sample to sample
};

enum EventType : Int32 {
    eventPinStatus = 1, // index: pin, value: new status
};

// Delivered between process calls; the module applies it at once.
struct ModuleEvent {
    Int32 timeStamp; // host sample clock when the event was sent
    Int32 type;
    Int32 index;
    Int32 value;
};

// Filled by getModuleProperties. Words 0..2 are pointers; the rest are numbers.
struct ModuleProperties {
    const char* name;
    const char* id;
    const char* about;
    Int32 flags;
    Int32 guiFlags;
    Int32 sdkVersion; // word 5
    Int32 reserved[9];
};

// Filled by the pin-properties query.
struct PinRecord {
    void* variableAddress; // the module's pointer member that the host sets to the pin's buffer
    Int32 direction;       // kPinInput or kPinOutput
    Int32 dataType;
    const char* name;
    const char* defaultValue; // null for outputs
    const char* reserved;
    Int32 flags;
    Int32 reserved2;
};

// Made by the module, used by the host for every call after makeModule.
struct ModuleRecord {
    Int32 marker;
    Int32 version;
    void* hostData;
    void* object;
    void* reserved1;
    DispatcherFunction dispatcher;
    ProcessFunction process;
    EventFunction event;
    void* reserved2[4];
    float sampleRate;
    Int32 blockSize;
};

using GetModulePropertiesFunction = Int32 (*)(Int32 index, ModuleProperties* properties);
using MakeModuleFunction = ModuleRecord* (*)(Int32 index, Int32 type, HostCallback callback, void* hostData);

// Offsets: the 32-bit layout, with pointer-sized fields growing in the 64-bit build.
namespace layout {
inline constexpr decltype(sizeof 0) P = sizeof(void*);
static_assert(__builtin_offsetof(ModuleRecord, marker) == 0);
static_assert(__builtin_offsetof(ModuleRecord, version) == 4);
static_assert(__builtin_offsetof(ModuleRecord, hostData) == 8);
static_assert(__builtin_offsetof(ModuleRecord, object) == 8 + P);
static_assert(__builtin_offsetof(ModuleRecord, dispatcher) == 8 + 3 * P);
static_assert(__builtin_offsetof(ModuleRecord, process) == 8 + 4 * P);
static_assert(__builtin_offsetof(ModuleRecord, event) == 8 + 5 * P);
static_assert(__builtin_offsetof(ModuleRecord, sampleRate) == 8 + 10 * P);
static_assert(__builtin_offsetof(ModuleRecord, blockSize) == 12 + 10 * P);
static_assert(P != 4 || (__builtin_offsetof(ModuleRecord, dispatcher) == 20 &&
                         __builtin_offsetof(ModuleRecord, process) == 24 &&
                         __builtin_offsetof(ModuleRecord, event) == 28 &&
                         __builtin_offsetof(ModuleRecord, sampleRate) == 48 &&
                         __builtin_offsetof(ModuleRecord, blockSize) == 52));

static_assert(__builtin_offsetof(ModuleProperties, about) == 2 * P);
static_assert(__builtin_offsetof(ModuleProperties, sdkVersion) == 3 * P + 8);
static_assert(P != 4 || __builtin_offsetof(ModuleProperties, sdkVersion) == 5 * 4);

static_assert(__builtin_offsetof(PinRecord, direction) == P);
static_assert(__builtin_offsetof(PinRecord, dataType) == P + 4);
static_assert(__builtin_offsetof(PinRecord, name) == P + 8);
static_assert(__builtin_offsetof(PinRecord, defaultValue) == 2 * P + 8);
static_assert(__builtin_offsetof(PinRecord, flags) == 4 * P + 8);
static_assert(P != 4 || (sizeof(PinRecord) == 32 && __builtin_offsetof(PinRecord, flags) == 6 * 4));
} // namespace layout

} // namespace modsdk
