/*
 * Loads a VST 2 effect library with dlopen, finds its entry point and drives the returned AEffect
 * through its dispatcher for programs, parameters, saved state and the editor. Load opens the
 * effect, applies the stored sample rate and block size through Setup, switches it on and counts
 * its programs by name; Unload reverses those steps and frees the buffers. Setup allocates one
 * float buffer per channel only when the set-up is within limits, and the nonzero channel counts
 * it leaves are what tells Process that buffers exist. Process splits the interleaved 16-bit block
 * into those buffers, runs processReplacing under the fault guard and interleaves the result back
 * in place, counting failed and silenced blocks.
 */
#include "CVstHost.h"

#include "fault_guard.h"
#include "plugin_scan.h"
#include "sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <new>
#include <string>
#include <unistd.h>

namespace {


// The arguments of one processReplacing call, bundled so they pass through faultguard::Run's
// single context pointer.
struct ProcessCall {
    AEffect* effect;
    float** inputs;
    float** outputs;
    VstInt32 frames;
};

void CallProcessReplacing(void* context) {
    auto* call = static_cast<ProcessCall*>(context);
    call->effect->processReplacing(call->effect, call->inputs, call->outputs, call->frames);
}

// All or nothing: every array is zero-filled, and on any failed allocation the channels already
// made are freed and nullptr returned. nothrow turns an allocation failure into nullptr instead of
// an exception.
float** AllocateChannels(int channels, int frames) {
    auto** array = new (std::nothrow) float*[channels]();
    if (!array) return nullptr;
    for (int c = 0; c < channels; ++c) {
        array[c] = new (std::nothrow) float[frames]();
        if (!array[c]) {
            for (int k = 0; k < c; ++k) delete[] array[k];
            delete[] array;
            return nullptr;
        }
    }
    return array;
}

// Resets both the pointer and the count through the references, so Process, which checks only the
// counts, afterwards sees no buffers.
void FreeChannels(float**& array, std::int32_t& channels) {
    if (channels > 0 && array) {
        for (int c = 0; c < channels; ++c) delete[] array[c];
        delete[] array;
    }
    array = nullptr;
    channels = 0;
}

} // namespace

CVstHost::CVstHost() = default;

CVstHost::~CVstHost() {
    Unload();
}

// Reports 2400 for audioMasterVersion and 0 for every other request the plug-in makes.
VstIntPtr CVstHost::HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Puts index last with a default, so most calls name only the opcode and value; m_pEffect must be
// non-null, which every caller checks first.
VstIntPtr CVstHost::Dispatch(VstInt32 opcode, VstIntPtr value, void* ptr, float opt, VstInt32 index) {
    return m_pEffect->dispatcher(m_pEffect, opcode, index, value, ptr, opt);
}

bool CVstHost::Load(const char* path) {
    // A failed load therefore leaves nothing loaded, not the previous plug-in.
    if (m_hModule) Unload();
    m_sLoadError.clear();
    if (!path || !*path) {
        m_sLoadError = "no file name";
        return false;
    }

    // A bare file name would be looked up in the system's library path, not here.
    std::string file = path;
    if (file.find('/') == std::string::npos) file = "./" + file;
    // A FIFO or a device would block the loader or never end; a missing file is the loader's to name.
    if (access(file.c_str(), F_OK) == 0 && !pluginscan::IsPluginFile(file)) {
        m_sLoadError = "not a regular file of a plug-in's size";
        return false;
    }
    dlerror(); // a stale message must not stand for this load's
    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than during
    // processing; RTLD_LOCAL keeps this library's symbols from other modules.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        m_sLoadError = why ? why : "the library does not load";
        return false;
    }

    auto entry = reinterpret_cast<EntryProc>(dlsym(module, "VSTPluginMain"));
    if (!entry) entry = reinterpret_cast<EntryProc>(dlsym(module, "main"));
    if (!entry) {
        dlclose(module);
        m_sLoadError = "no entry point (neither VSTPluginMain nor main)";
        return false;
    }
    // The plug-in may call HostCallback from here on.
    AEffect* effect = entry(HostCallback);
    if (!effect || !effect->dispatcher) {
        dlclose(module);
        m_sLoadError = effect ? "the effect has no dispatcher" : "the entry point returned a null effect";
        return false;
    }
    // Members are set only after every check has passed, so each failure path above leaves them as
    // they were; m_sPath keeps the path as given, without the "./".
    m_sPath = path;
    m_hModule = module;
    m_pfnMain = entry;
    m_pEffect = effect;

    // Order: effOpen, then the rate and block size (the last values Setup stored, 48000 and 480
    // before any), then the plug-in is switched on.
    Dispatch(effOpen);
    Setup(static_cast<std::uint32_t>(m_fSampleRate), m_nBlockSize);
    Dispatch(effMainsChanged, 1);
    m_nPrograms = CountPrograms();
    SelectProgram(0); // counting left the plug-in at the last program it named
    // Fault counts start again for each loaded plug-in.
    m_nFaults = 0;
    m_nSilenced = 0;
    return true;
}

void CVstHost::SelectProgram(VstIntPtr index) {
    Dispatch(effBeginSetProgram);
    Dispatch(effSetProgram, index);
    Dispatch(effEndSetProgram);
}

// Nothing is written when size is below 1; otherwise name is zeroed first, so it is terminated
// even with no plug-in. Reading leaves index selected. With size 128, at most 127 bytes are copied
// and byte 127 stays 0.
void CVstHost::ReadProgramName(std::int32_t index, char* name, int size) {
    if (size < 1) return;
    std::memset(name, 0, static_cast<std::size_t>(size));
    if (!m_pEffect) return;
    SelectProgram(index);
    // The plug-in writes into a buffer of ours far larger than any name it is meant to write,
    // so a plug-in that overruns the standard's short limit harms nothing; cut and terminated
    // here, whatever it left.
    char text[kNameBuffer] = {};
    Dispatch(effGetProgramName, 0, text);
    text[kNameBuffer - 1] = 0;
    std::strncpy(name, text, static_cast<std::size_t>(size) - 1);
}

// For a bank "A", "B", "C": reads give A, B, C, then C again for number 3, the loop stops with i
// at 4 and 3 is returned. A plug-in whose first name is empty gives 0. The cap stops after number
// kMaxPrograms is read and returns kMaxPrograms.
int CVstHost::CountPrograms() {
    // The count ends at the first number whose name repeats the one before it: plug-ins
    // ignore numbers beyond their bank, so the last name is read again.
    char previous[kNameBuffer] = {};
    char current[kNameBuffer] = {};
    int i = 0;
    do {
        std::memcpy(previous, current, sizeof previous);
        ReadProgramName(i, current, sizeof current);
        ++i;
    } while (std::strcmp(previous, current) != 0 && i <= kMaxPrograms);
    return i - 1;
}

void CVstHost::Unload() {
    if (m_hModule) {
        // The editor closes and the effect is switched off and closed before dlclose, since the
        // dispatcher's code lives in the module.
        CloseEditor();
        Dispatch(effMainsChanged, 0);
        Dispatch(effClose);
        dlclose(m_hModule);
        m_hModule = nullptr;
        m_pEffect = nullptr;
        m_pfnMain = nullptr;
    }
    // Runs even with no module loaded, so Unload also clears buffers and count after a failed
    // Load.
    FreeBuffers();
    m_nPrograms = 0;
}

void CVstHost::FreeBuffers() {
    FreeChannels(m_ppInputs, m_nInputs);
    FreeChannels(m_ppOutputs, m_nOutputs);
}

void CVstHost::Setup(std::uint32_t sampleRate, std::int32_t blockSize) {
    // With nothing loaded the new rate and block size are not stored either; Load later sends the
    // ones stored before.
    if (!m_pEffect) return;
    // Freed first, so every early return below leaves Process passing blocks through.
    FreeBuffers();
    faultguard::PrepareThread(); // Setup runs on the stream thread before its first Process
    m_fSampleRate = static_cast<float>(sampleRate);
    m_nBlockSize = blockSize;
    Dispatch(effSetSampleRate, 0, nullptr, m_fSampleRate);
    Dispatch(effSetBlockSize, blockSize);

    // Without buffers Process passes blocks through untouched, the safe answer to any set-up
    // that cannot be honoured.
    int inputs = m_pEffect->numInputs, outputs = m_pEffect->numOutputs;
    if (blockSize < 1 || blockSize > kMaxBlockSize || inputs < 1 || outputs < 1 || inputs > kMaxChannels ||
        outputs > kMaxChannels || !m_pEffect->processReplacing)
        return;
    m_ppInputs = AllocateChannels(inputs, blockSize);
    // Outputs are tried only when the inputs were allocated.
    m_ppOutputs = m_ppInputs ? AllocateChannels(outputs, blockSize) : nullptr;
    if (!m_ppInputs || !m_ppOutputs) {
        // m_nInputs is still 0 here, so a local count frees the inputs; a failed output allocation
        // has already freed its own part.
        std::int32_t n = inputs;
        FreeChannels(m_ppInputs, n);
        return;
    }
    // Counts are set last: they are Process's sign that both arrays hold buffers.
    m_nInputs = inputs;
    m_nOutputs = outputs;
}

void CVstHost::Process(std::int16_t* samples) {
    // Without buffers the samples are left as they came in; the caller's buffer must hold
    // m_nBlockSize stereo frames.
    if (m_nInputs < 1 || m_nOutputs < 1) return;
    const int frames = m_nBlockSize;
    // Zeroed so an output channel the plug-in leaves unwritten is silence rather than the previous
    // block.
    for (int c = 0; c < m_nOutputs; ++c) std::memset(m_ppOutputs[c], 0, sizeof(float) * frames);

    sampleconvert::Deinterleave(samples, frames, m_ppInputs, m_nInputs);

    ProcessCall call{m_pEffect, m_ppInputs, m_ppOutputs, frames};
    if (!faultguard::Run(CallProcessReplacing, &call)) {
        ++m_nFaults; // the block keeps its input samples
        return;
    }

    // A mono output goes to both sides; otherwise the first two outputs are used and any further
    // ones are dropped.
    const float* right = m_nOutputs == 1 ? m_ppOutputs[0] : m_ppOutputs[1];
    // A positive return counts the block as both a fault and a silenced block.
    if (sampleconvert::Interleave(m_ppOutputs[0], right, frames, samples) > 0) {
        ++m_nFaults;
        ++m_nSilenced;
    }
}

std::int32_t CVstHost::SetProgram(std::int32_t index) {
    // Plug-ins ignore numbers beyond their bank, or index an array with them: none is sent.
    if (!m_pEffect || index < 0 || index >= m_nPrograms) return -1;
    SelectProgram(index);
    return index;
}

// Calls the dispatcher directly because Dispatch is not const; an empty name falls back to the
// file name from PluginName.
std::string CVstHost::Name() const {
    if (!m_pEffect) return {};
    char name[kNameBuffer] = {};
    m_pEffect->dispatcher(m_pEffect, effGetEffectName, 0, 0, name, 0.0f);
    name[sizeof name - 1] = 0;
    return *name ? std::string(name) : pluginscan::PluginName(m_sPath);
}

int CVstHost::LatencyFrames() const {
    // A negative initialDelay is reported as 0.
    return m_pEffect ? std::max<VstInt32>(m_pEffect->initialDelay, 0) : 0;
}

// Reading a name selects that program, so the current one is read first and selected again
// afterwards; names are cut to 511 bytes.
std::string CVstHost::ProgramName(int index) {
    if (!m_pEffect || index < 0 || index >= m_nPrograms) return {};
    const VstIntPtr current = Dispatch(effGetProgram);
    char name[512];
    ReadProgramName(index, name, sizeof name);
    SelectProgram(current);
    return name;
}

int CVstHost::ParameterCount() const {
    return m_pEffect ? std::max<VstInt32>(m_pEffect->numParams, 0) : 0;
}

std::string CVstHost::ReadParamText(VstInt32 opcode, int index) {
    // The standard's texts are short; the buffer is generous for plug-ins that overrun them.
    char text[kNameBuffer] = {};
    // The parameter number goes in the dispatcher's index argument.
    Dispatch(opcode, 0, text, 0.0f, index);
    text[sizeof text - 1] = 0;
    return text;
}

EffectParameterInfo CVstHost::ParameterInfo(int index) {
    EffectParameterInfo info;
    // Out of range gives a default-constructed info.
    if (index < 0 || index >= ParameterCount()) return info;
    info.name = ReadParamText(effGetParamName, index);
    info.unit = ReadParamText(effGetParamLabel, index);
    info.defaultValue = GetParameter(index); // VST 2 publishes no default
    return info;
}

float CVstHost::GetParameter(int index) {
    // With no plug-in ParameterCount is 0, so the range check fails before m_pEffect is touched.
    if (index < 0 || index >= ParameterCount() || !m_pEffect->getParameter) return 0.0f;
    return m_pEffect->getParameter(m_pEffect, index);
}

void CVstHost::SetParameter(int index, float value) {
    if (index < 0 || index >= ParameterCount() || !m_pEffect->setParameter) return;
    // Out-of-range values are clamped to 0..1: 1.5 is sent as 1.0.
    m_pEffect->setParameter(m_pEffect, index, std::clamp(value, 0.0f, 1.0f));
}

std::string CVstHost::ParameterDisplay(int index) {
    if (index < 0 || index >= ParameterCount()) return {};
    std::string text = ReadParamText(effGetParamDisplay, index);
    const std::string unit = ReadParamText(effGetParamLabel, index);
    // For display "-6.0" and unit "dB" the result is "-6.0 dB".
    if (!unit.empty()) text += " " + unit;
    return text;
}

namespace {
// The state of a plug-in without chunks: this tag, the program number, then each parameter.
constexpr char kParamStateTag[4] = {'T', 'V', 'P', '1'};

// Appends the value's bytes in this machine's byte order; SetState reads them back with memcpy in
// the same order.
template <typename T> void Put(std::vector<std::uint8_t>& out, T value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}
} // namespace

bool CVstHost::GetState(std::vector<std::uint8_t>& state) {
    state.clear();
    if (!m_pEffect) return false;
    if (m_pEffect->flags & effFlagsProgramChunks) {
        void* data = nullptr;
        const VstIntPtr size = Dispatch(effGetChunk, 0, &data);
        if (size <= 0 || !data) return false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The plug-in's memory is copied out, since the pointer stays the plug-in's.
        state.assign(bytes, bytes + size);
        return true;
    }
    // Layout: the 4-byte tag, the program as int32, the parameter count as int32, then one float
    // per parameter; 3 parameters make 4 + 4 + 4 + 12 = 24 bytes.
    state.insert(state.end(), kParamStateTag, kParamStateTag + sizeof kParamStateTag);
    Put<std::int32_t>(state, static_cast<std::int32_t>(Dispatch(effGetProgram)));
    const int count = ParameterCount();
    Put<std::int32_t>(state, count);
    for (int i = 0; i < count; ++i) Put<float>(state, GetParameter(i));
    return true;
}

bool CVstHost::SetState(const std::vector<std::uint8_t>& state) {
    if (!m_pEffect || state.empty()) return false;
    if (m_pEffect->flags & effFlagsProgramChunks) {
        // The plug-in may keep the pointer only for the call; a copy it may write to.
        std::vector<std::uint8_t> copy = state;
        // The plug-in's answer is not checked: a chunk always counts as applied.
        Dispatch(effSetChunk, static_cast<VstIntPtr>(copy.size()), copy.data());
        return true;
    }
    // 12 bytes: the tag, the program and the count.
    constexpr std::size_t kHeader = sizeof kParamStateTag + 2 * sizeof(std::int32_t);
    if (state.size() < kHeader || std::memcmp(state.data(), kParamStateTag, sizeof kParamStateTag) != 0)
        return false;
    std::int32_t program = 0, count = 0;
    std::memcpy(&program, state.data() + 4, sizeof program);
    std::memcpy(&count, state.data() + 8, sizeof count);
    // The count must match this plug-in's and the size be exact: 3 parameters need exactly 24
    // bytes. ParameterCount is never negative, so a negative stored count is refused here.
    if (count != ParameterCount() || state.size() != kHeader + sizeof(float) * static_cast<std::size_t>(count))
        return false;
    // An out-of-range program is skipped while the parameters are still applied; with no counted
    // programs, program 0 is still allowed.
    if (program >= 0 && program < std::max(m_nPrograms, 1)) SelectProgram(program);
    for (int i = 0; i < count; ++i) {
        float value = 0.0f;
        std::memcpy(&value, state.data() + kHeader + sizeof(float) * i, sizeof value);
        if (m_pEffect->setParameter) m_pEffect->setParameter(m_pEffect, i, value); // as saved, unclamped
    }
    return true;
}

bool CVstHost::HasEditor() const {
    return m_pEffect && (m_pEffect->flags & effFlagsHasEditor);
}

// The plug-in hands back a pointer to its own rectangle; width and height are written even when a
// non-positive size makes the result false.
bool CVstHost::EditorSize(int& width, int& height) {
    if (!HasEditor()) return false;
    ERect* rect = nullptr;
    Dispatch(effEditGetRect, 0, &rect);
    if (!rect) return false;
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
    return width > 0 && height > 0;
}

// Any open editor is closed first, so effEditOpen is never sent twice; the window handle travels
// as the pointer argument.
bool CVstHost::OpenEditor(unsigned long parentWindow) {
    if (!HasEditor()) return false;
    CloseEditor();
    Dispatch(effEditOpen, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parentWindow)));
    m_bEditorOpen = true;
    return true;
}

void CVstHost::IdleEditor() {
    if (m_pEffect && m_bEditorOpen) Dispatch(effEditIdle);
}

// The flag is cleared before effEditClose, so a second call, such as from Unload, sends nothing.
void CVstHost::CloseEditor() {
    if (!m_pEffect || !m_bEditorOpen) return;
    m_bEditorOpen = false;
    Dispatch(effEditClose);
}
