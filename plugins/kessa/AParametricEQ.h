// The Kessa effect: 27 parameters, 48 built-in programs, the signal chain that wires the
// processors together, and the meters, clip lamps and goniometer capture the editor reads.
//
// Parameter hand-over: the user-interface thread derives every coefficient, length and
// gain from the current program into a spare set and publishes it with one atomic
// exchange (a triple buffer); the audio thread takes the newest set at the start of each
// chunk, so every chunk runs on one consistent set without locks or allocation.
#pragma once

#include "audioeffect.h"
#include "controllers.h"
#include "processors.h"
#include "programs.h"
#include "samples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdint>

namespace kessa {

constexpr std::int32_t kChunkFrames = 4096;
constexpr std::int32_t kGonioFrames = 512;
constexpr std::int32_t kGonioCycle = 2048;
constexpr VstInt32 kAudioMasterPinConnected = 4; // answer 0: connected

// Nearest integer, halves to the even neighbour.
inline std::int32_t RoundHalfEven(double x) {
    if (std::isnan(x)) return 0; // no integer stands for it; converting would be undefined
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    if (x >= kMax) return kMax;
    if (x <= kMin) return kMin;
    // Truncation and a step down instead of floor and fmod, which are library calls here
    // (the editor rounds every point of its scope with this, fifty times a second).
    std::int64_t f = static_cast<std::int64_t>(x);
    if (static_cast<double>(f) > x) --f;
    const double d = x - static_cast<double>(f); // exact: x and f are less than 1 apart
    if (d > 0.5 || (d == 0.5 && (f & 1) != 0)) ++f;
    return static_cast<std::int32_t>(std::min<std::int64_t>(f, kMax));
}

// EQ corner of a normalised value: 20 * 1000^v Hz.
float EQFrequency(float v);

// Everything the audio path derives from one program state.
struct TDerivedSet {
    float params[kNumParams] = {};
    TEarlySettings early;
    TReverbSettings reverb;
};

class AParametricEQ : public AudioEffectX {
public:
    explicit AParametricEQ(audioMasterCallback audioMaster);
    ~AParametricEQ() override;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterName(VstInt32 index, char* text) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    void suspend() override {}
    void resume() override;
    void setSampleRate(float rate) override;
    float getVu() override;
    bool getVendorString(char* text) override;
    VstInt32 getVstVersion() override { return 2300; }
    void process(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;

    // Derives the audio path's values from the current program and publishes them.
    void InitFilters();
    // One chunk of at most 4096 frames from in into out (the work buffer).
    void ProcessLocal(TStereoSample32& in, TStereoSample32& out);
    // Audio thread: takes the newest published set, if any. Done at every chunk start.
    void TakeSettings();
    // The set most recently derived (user-interface thread; the editor's EQ curves).
    const TDerivedSet& CurrentSettings() const { return sets_[lastPublished_]; }

    // What the editor may change besides parameters. A value set from an EQ curve's handle
    // does not flag an editor refresh, which would reset the curve under the mouse.
    void SetParameterFromCurve(VstInt32 index, float value);
    // Clears the pair of clip lamps (both sides) of the input or of the output.
    void ClearInputClip();
    void ClearOutputClip();

    // Read by the editor; written by the audio path.
    TReverbProgram Programs[kNumPrograms] = {};
    std::atomic<float> InLevelL{0}, InLevelR{0}, OutLevelL{0}, OutLevelR{0};
    std::atomic<bool> InClipL{false}, InClipR{false}, OutClipL{false}, OutClipR{false};
    std::atomic<bool> Bypassed{false};
    std::int32_t ProgramLoadDepth = 0;
    std::atomic<bool> NeedsEditorUpdate{false};
    std::atomic<bool> FiltersChanged{false};
    TControllersArray* ControllersArray = nullptr;
    TStereoSample32 GonioBuffer;
    // Odd while the audio thread writes GonioBuffer (see gonio.h).
    std::atomic<std::uint32_t> GonioSequence{0};
    std::int32_t GonioIndex = 0;
    TStereoSample32 WorkBuffer, EarlyBuffer;

    TPreDelayProcessor PreDelay;
    TReverbProcessor Reverb;
    TEarlyReflectionsProcessor Early;
    TGateProcessor Gate;

private:
    template <bool kAccumulate> void Run(float** inputs, float** outputs, VstInt32 sampleFrames);
    void Publish();
    // Returns the block's peak (NaN when it holds one).
    float UpdateMeters(const TStereoSample32& s, float decay, std::atomic<float>& levelL,
                       std::atomic<float>& levelR, std::atomic<bool>& clipL, std::atomic<bool>& clipR);
    // Audio thread: empties every delay, filter history and meter after a block that was not audio.
    void ClearBrokenState();

    static constexpr int kFresh = 4;
    TDerivedSet sets_[3];
    int uiIndex_ = 0;       // user-interface thread only
    int lastPublished_ = 0; // user-interface thread only
    int audioIndex_ = 1;    // audio thread only
    std::atomic<int> shared_{2};
    std::atomic<float> audioSampleRate_{44100.0f};
};

// The library entry's work: asks the host for its version (no answer, no effect) and
// creates the effect; null when it cannot be created.
AEffect* CreateEffect(audioMasterCallback audioMaster);

} // namespace kessa
