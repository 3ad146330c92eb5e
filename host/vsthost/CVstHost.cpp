#include "CVstHost.h"

#include "FaultGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <string>

namespace {

// The VST 2 standard's sample scale is ±1.0; the blocks are 16-bit.
constexpr float kToFloat = 1.0f / 32768.0f;
constexpr float kToInt = 32768.0f;

// Back to 16 bits: truncation toward zero, saturating instead of wrapping (an overload must
// clip, not turn into a loud crackle). NaN, which no sound has, becomes silence.
inline std::int16_t ToSample(float x) {
    float s = x * kToInt;
    if (!(s == s)) return 0;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(s));
}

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

VstIntPtr CVstHost::HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

VstIntPtr CVstHost::Dispatch(VstInt32 opcode, VstIntPtr value, void* ptr, float opt) {
    return m_pEffect->dispatcher(m_pEffect, opcode, 0, value, ptr, opt);
}

bool CVstHost::Load(const char* path) {
    if (m_hModule) Unload();
    m_sLoadError.clear();
    if (!path || !*path) {
        m_sLoadError = "no file name";
        return false;
    }

    // A bare file name would be looked up in the system's library path, not here.
    std::string file = path;
    if (file.find('/') == std::string::npos) file = "./" + file;
    dlerror(); // a stale message must not stand for this load's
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
    AEffect* effect = entry(HostCallback);
    if (!effect || !effect->dispatcher) {
        dlclose(module);
        m_sLoadError = effect ? "the effect has no dispatcher" : "the entry point returned a null effect";
        return false;
    }
    m_hModule = module;
    m_pfnMain = entry;
    m_pEffect = effect;

    Dispatch(effOpen);
    Setup(static_cast<std::uint32_t>(m_fSampleRate), m_nBlockSize);
    Dispatch(effMainsChanged, 1);
    m_nPrograms = CountPrograms();
    SetProgram(0);
    return true;
}

void CVstHost::SelectProgram(VstIntPtr index) {
    Dispatch(effBeginSetProgram);
    Dispatch(effSetProgram, index);
    Dispatch(effEndSetProgram);
}

void CVstHost::ReadProgramName(std::int32_t index, char* name, int size) {
    std::memset(name, 0, static_cast<std::size_t>(size));
    if (!m_pEffect) return;
    SelectProgram(index);
    Dispatch(effGetProgramName, 0, name);
    name[size - 1] = 0; // a plug-in may fill the buffer without a terminator
}

int CVstHost::CountPrograms() {
    // The count ends at the first number whose name repeats the one before it: plug-ins
    // ignore numbers beyond their bank, so the last name is read again.
    char previous[512] = {};
    char current[512] = {};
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
        Dispatch(effMainsChanged, 0);
        Dispatch(effClose);
        dlclose(m_hModule);
        m_hModule = nullptr;
        m_pEffect = nullptr;
        m_pfnMain = nullptr;
    }
    FreeBuffers();
    m_nPrograms = 0;
}

void CVstHost::FreeBuffers() {
    FreeChannels(m_ppInputs, m_nInputs);
    FreeChannels(m_ppOutputs, m_nOutputs);
}

void CVstHost::Setup(std::uint32_t sampleRate, std::int32_t blockSize) {
    if (!m_pEffect) return;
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
    m_ppOutputs = m_ppInputs ? AllocateChannels(outputs, blockSize) : nullptr;
    if (!m_ppInputs || !m_ppOutputs) {
        std::int32_t n = inputs;
        FreeChannels(m_ppInputs, n);
        return;
    }
    m_nInputs = inputs;
    m_nOutputs = outputs;
}

void CVstHost::Process(std::int16_t* samples) {
    if (m_nInputs < 1 || m_nOutputs < 1) return;
    const int frames = m_nBlockSize;
    for (int c = 0; c < m_nOutputs; ++c) std::memset(m_ppOutputs[c], 0, sizeof(float) * frames);

    if (m_nInputs == 2) {
        float* left = m_ppInputs[0];
        float* right = m_ppInputs[1];
        for (int i = 0; i < frames; ++i) {
            left[i] = samples[2 * i] * kToFloat;
            right[i] = samples[2 * i + 1] * kToFloat;
        }
    } else {
        float* mix = m_ppInputs[0];
        for (int i = 0; i < frames; ++i)
            mix[i] = (static_cast<float>(samples[2 * i]) + static_cast<float>(samples[2 * i + 1])) * 0.5f *
                     kToFloat;
        for (int c = 1; c < m_nInputs; ++c) std::memcpy(m_ppInputs[c], mix, sizeof(float) * frames);
    }

    ProcessCall call{m_pEffect, m_ppInputs, m_ppOutputs, frames};
    if (!faultguard::Run(CallProcessReplacing, &call)) {
        ++m_nFaults; // the block keeps its input samples
        return;
    }

    const float* left = m_ppOutputs[0];
    const float* right = m_nOutputs == 1 ? m_ppOutputs[0] : m_ppOutputs[1];
    for (int i = 0; i < frames; ++i) {
        samples[2 * i] = ToSample(left[i]);
        samples[2 * i + 1] = ToSample(right[i]);
    }
}

std::int32_t CVstHost::SetProgram(std::int32_t index) {
    if (!m_pEffect) return index;
    if (index > m_nPrograms) {
        index = m_nPrograms;
        ++m_nPrograms;
    }
    SelectProgram(index);
    return index;
}
