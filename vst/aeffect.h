// The VST 2 effect interface as Tavi, Kessa and Varnel speak it: the effect record, the
// dispatcher and host-callback opcodes, flags and the editor rectangle. Written for the
// platform's native pointer width; the 32-bit layout the interface was defined in is
// checked at compile time against a width-generic mirror of the record.
#pragma once

#include <cstddef>
#include <cstdint>

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstIntPtr = std::intptr_t;

struct AEffect;

using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// Packs four characters into a 32-bit identifier, first character in the top byte.
constexpr VstInt32 VstFourCC(char a, char b, char c, char d) {
    return static_cast<VstInt32>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

constexpr VstInt32 kEffectMagic = VstFourCC('V', 's', 't', 'P');

struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulating; deprecated by the interface, never called by Tavi
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    void* processDoubleReplacing; // not used by this system
    char future[56];
};

enum VstEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,
    effFlagsHasVu = 1 << 2,
    effFlagsCanMono = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
};

// Dispatcher opcodes (host to plug-in).
enum VstEffectOpcodes : VstInt32 {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effGetPlugCategory = 35,
    effProcessVarIo = 41,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
};

// What a plug-in says it is, answered to effGetPlugCategory.
enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5, // panners and other placement in space
    kPlugCategRoomFx = 6,      // reverbs and other rooms
    kPlugCategSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10, // a container of further plug-ins
    kPlugCategGenerator = 11,
};

// Host-callback opcodes (plug-in to host).
enum VstHostOpcodes : VstInt32 {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Answer to effIdentify.
constexpr VstInt32 kEffectIdentify = VstFourCC('N', 'v', 'E', 'f');

// Editor rectangle in pixels.
struct ERect {
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

namespace vstlayout {
// The record with every pointer-sized field of width P: P = std::uint32_t gives the 32-bit
// layout the interface was defined in, P = std::uintptr_t the native one.
template <class P> struct AEffectMirror {
    std::int32_t magic;
    P dispatcher, process, setParameter, getParameter;
    std::int32_t numPrograms, numParams, numInputs, numOutputs, flags;
    P resvd1, resvd2;
    std::int32_t initialDelay, realQualities, offQualities;
    float ioRatio;
    P object, user;
    std::int32_t uniqueID, version;
    P processReplacing, processDoubleReplacing;
    char future[56];
};
using Mirror32 = AEffectMirror<std::uint32_t>;
using MirrorNative = AEffectMirror<std::uintptr_t>;

static_assert(offsetof(Mirror32, dispatcher) == 4);
static_assert(offsetof(Mirror32, process) == 8);
static_assert(offsetof(Mirror32, setParameter) == 12);
static_assert(offsetof(Mirror32, getParameter) == 16);
static_assert(offsetof(Mirror32, numPrograms) == 20);
static_assert(offsetof(Mirror32, numParams) == 24);
static_assert(offsetof(Mirror32, numInputs) == 28);
static_assert(offsetof(Mirror32, numOutputs) == 32);
static_assert(offsetof(Mirror32, flags) == 36);
static_assert(offsetof(Mirror32, resvd1) == 40);
static_assert(offsetof(Mirror32, resvd2) == 44);
static_assert(offsetof(Mirror32, initialDelay) == 48);
static_assert(offsetof(Mirror32, realQualities) == 52);
static_assert(offsetof(Mirror32, offQualities) == 56);
static_assert(offsetof(Mirror32, ioRatio) == 60);
static_assert(offsetof(Mirror32, object) == 64);
static_assert(offsetof(Mirror32, user) == 68);
static_assert(offsetof(Mirror32, uniqueID) == 72);
static_assert(offsetof(Mirror32, version) == 76);
static_assert(offsetof(Mirror32, processReplacing) == 80);
static_assert(sizeof(Mirror32) == 144);

// The native record must have exactly the mirror's layout.
#define VSTLAYOUT_SAME(field) static_assert(offsetof(AEffect, field) == offsetof(MirrorNative, field), #field)
VSTLAYOUT_SAME(dispatcher);
VSTLAYOUT_SAME(process);
VSTLAYOUT_SAME(setParameter);
VSTLAYOUT_SAME(getParameter);
VSTLAYOUT_SAME(numPrograms);
VSTLAYOUT_SAME(numParams);
VSTLAYOUT_SAME(numInputs);
VSTLAYOUT_SAME(numOutputs);
VSTLAYOUT_SAME(flags);
VSTLAYOUT_SAME(resvd1);
VSTLAYOUT_SAME(resvd2);
VSTLAYOUT_SAME(initialDelay);
VSTLAYOUT_SAME(realQualities);
VSTLAYOUT_SAME(offQualities);
VSTLAYOUT_SAME(ioRatio);
VSTLAYOUT_SAME(object);
VSTLAYOUT_SAME(user);
VSTLAYOUT_SAME(uniqueID);
VSTLAYOUT_SAME(version);
VSTLAYOUT_SAME(processReplacing);
VSTLAYOUT_SAME(processDoubleReplacing);
VSTLAYOUT_SAME(future);
#undef VSTLAYOUT_SAME
static_assert(sizeof(AEffect) == sizeof(MirrorNative));
#if INTPTR_MAX == INT64_MAX
static_assert(offsetof(AEffect, dispatcher) == 8 && offsetof(AEffect, resvd1) == 64 &&
              offsetof(AEffect, object) == 96 && offsetof(AEffect, processReplacing) == 120 &&
              sizeof(AEffect) == 192);
#endif

static_assert(sizeof(ERect) == 8 && offsetof(ERect, left) == 2 && offsetof(ERect, bottom) == 4 &&
              offsetof(ERect, right) == 6);
} // namespace vstlayout

// Declares a plug-in's entry point under the exported name "main" (C++ reserves the plain name).
#define VST_MAIN_ENTRY(function)                                                                             \
    extern "C" __attribute__((visibility("default"))) AEffect* function(audioMasterCallback) __asm__("main")
