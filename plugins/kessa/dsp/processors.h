// The records that make the reverb's sound: pre-delay, late reverb (with its all-pass
// diffusers), early reflections and gate. Each works in place on a stereo buffer and owns
// its rings; nothing here allocates after Alloc. The plain frame-by-frame definition of the
// late reverb and the early reflections is in processors_reference.cpp: read it first.
#pragma once

#include "TIIRFilter.h"
#include "samples.h"

#include <cstdint>

namespace kessa {

constexpr std::int32_t kAllPassRing = 8192;
constexpr std::int32_t kPreDelayRing = 16384;
constexpr std::int32_t kLineRing = 8192;
constexpr std::int32_t kEarlyRing = 16384;
constexpr std::int32_t kEarlyMirror = 8;     // frames repeated past the early ring's end
constexpr std::int32_t kIndexWrap = 1 << 18; // write indexes run modulo this
constexpr int kAllPasses = 7;
constexpr int kCombs = 11;
constexpr int kTaps = 20;
constexpr int kLateReverbPiece = 8192;

// All-pass lengths 0..6 followed by comb lengths 0..10, at Room Size 0.5.
extern const std::int32_t kBaseLengths[kAllPasses + kCombs];
extern const std::int32_t kBaseTapDelays[kTaps];
extern const float kTapLeftGains[kTaps];
extern const float kTapRightGains[kTaps];

// One stereo Schroeder all-pass: y[n] = v[n - D] - g x[n], v[n] = x[n] + g y[n].
struct TAllPassProcessor {
    TStereoSample32 ring;
    std::int32_t writeIndex = 0; // shared by both channels
    float gain = 0.5f;
    std::int32_t delayLeft = 0, delayRight = 0;

    bool Alloc();
    void Dispose() { ring.Dispose(); }
    void ProcessStereo(TStereoSample32& buf);
};

struct TPreDelayProcessor {
    TStereoSample32 ring;
    std::int32_t position = 0;
    std::int32_t delay = 0; // frames

    bool Alloc();
    void Dispose() { ring.Dispose(); }
    void StartUpInitialize();
    // Delays buf in place; a delay that would overlap the block just written is shortened to
    // the ring's room so the output never holds samples from later in the block.
    void ProcessStereo(TStereoSample32& buf);

private:
    void ProcessPiece(TStereoSample32& buf);
};

// What the parameters derive for the late reverb, computed away from the audio thread.
struct TReverbSettings {
    TIIRStereoFilter lateEQ1, lateEQ2, wallEQ1, wallEQ2;
    std::int32_t lengths[kAllPasses + kCombs] = {};
    float feedback = 0.9f;
    float lateGain = 0.5f;
    float combGain[kCombs] = {};
};

// CombGain[i] := feedback^(comb length[i] / 1000): every line loses the same per 1000 frames.
void ComputeCombGains(float feedback, const std::int32_t* combLengths, float* combGains);

struct TReverbProcessor {
    std::int32_t writeIndex = 0;
    float lateGain = 0.5f;
    float feedback = 0.9f;
    float diffusion = 1.0f;
    TIIRStereoFilter inputHighPass;
    TIIRStereoFilter lateEQ1, lateEQ2;
    TIIRStereoFilter wallEQ1, wallEQ2; // only hold the coefficients copied into the lines
    TIIRStereoFilter lineA[kCombs], lineB[kCombs];
    TAllPassProcessor diffusers[kAllPasses];
    TStereoSample32 lines[kCombs];
    std::int32_t stereoOffset = 27;
    float inputMix = 0.5f;
    std::int32_t lengths[kAllPasses + kCombs] = {};
    float combGain[kCombs] = {};

    bool Alloc();
    void Dispose();
    void StartUpInitialize(std::int32_t sampleRate);
    void CalcParameters();
    // Takes a derived set on the audio thread: designs, lengths and gains, then the wall EQ
    // into every line; histories stay.
    void Apply(const TReverbSettings& s);
    // Replaces buf by the late reverb (wet only), in pieces of at most 8192 frames.
    void ProcessWithWetOnly(TStereoSample32& buf);
    void ProcessStereo(TStereoSample32& buf);
    // Everything after the input high-pass, for a caller that ran the high-pass itself.
    void ProcessAfterHighPass(TStereoSample32& buf);

private:
    void CopyWallToLines();
    void ProcessCombs(TStereoSample32& buf);
    void PlanWallFilters(bool* early, std::int32_t* lag) const;
    void RunDueWallFilters(std::int32_t w, const bool* early);
    void FilterWindow(const int* due, int count, std::int32_t windowPos);
    void FilterWindowsLaneParallel(const int* lineList, int count, std::int32_t windowPos, bool runA,
                                   bool runB);
    std::int32_t lastWindow[kCombs] = {}; // index of the window each line last filtered
};

struct TEarlySettings {
    TIIRStereoFilter eq1, eq2;
    std::int32_t tapDelays[kTaps] = {};
};

struct TEarlyReflectionsProcessor {
    TStereoSample32 ring;
    TIIRStereoFilter eq1, eq2; // low shelf, high shelf
    std::int32_t writeIndex = 0;
    std::int32_t tapDelays[kTaps] = {};
    float tapLeft[kTaps] = {};
    float tapRight[kTaps] = {};

    bool Alloc();
    void Dispose() { ring.Dispose(); }
    void StartUpInitialize(std::int32_t sampleRate);
    void Apply(const TEarlySettings& s);
    // Replaces buf by the 20-tap pattern of its equalised signal; odd taps cross the channels.
    void ProcessStereoWetOnly(TStereoSample32& buf);
    // Everything after the two EQs, for a caller that ran them itself.
    void ProcessTaps(TStereoSample32& buf);

private:
    void TapBlock(const float* ringL, const float* ringR, std::int32_t w, std::int32_t nb, float* outL,
                  float* outR) const;
};

// Peak-following gate; starts closed.
struct TGateProcessor {
    float attack = 0;    // s
    float release = 0;   // s
    float depth = 0;     // 0..1
    float gain = 0;      // state
    float level = 0;     // state
    float threshold = 0; // dB
    float smoothed = 0;  // state

    // Step sizes follow buf's left sample rate.
    void Process(TStereoSample32& buf);
};

} // namespace kessa
