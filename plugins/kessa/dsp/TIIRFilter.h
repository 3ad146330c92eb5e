// Second-order sections used throughout the reverb: one record per channel, in left/right
// pairs, with Butterworth and shelving designs. The stereo processing routine is chosen
// once at load from the processor's features (plain, SSE2 or SSE3).
#pragma once

#include "simd.h"
#include "samples.h"

#include <atomic>
#include <cstdint>

namespace kessa {

// Upper limit of the low-pass and high-pass designs, process-wide.
extern std::atomic<int> MaxFrequency;

// Transfer function (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).
struct TIIRCoeffs {
    float a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
    void InitBypass() { *this = TIIRCoeffs{}; }
};

constexpr int kMaxIIRStages = 24;

struct TIIRFilter {
    // b0/a0, -a1/a0, -a2/a0, b1/a0, b2/a0, a1/a0, a2/a0: slots 1..4 form one 4-wide vector
    // against the state (y1, y2, x1, x2).
    float coeffs[7] = {1, 0, 0, 0, 0, 0, 0};
    float xHist[kMaxIIRStages][2] = {};    // x[n-1], x[n-2] per stage
    float yHist[kMaxIIRStages][2] = {};    // y[n-1], y[n-2] per stage
    float vecState[kMaxIIRStages][4] = {}; // y1, y2, x1, x2; the vector routines use stage 0
    TSample32 buffer;                      // what the next run processes, set by the caller
    float frequency = 1000;
    std::int32_t times = 1; // cascaded stages
    float gain = 0;         // dB
    float slope = 1;
    TIIRCoeffs raw;
    std::int32_t sampleRate = 44100;

    void InitLowPass();
    void InitHighPass();
    void InitLowShelf();
    void InitHighShelf();
    void InitCoeffs();
    // Copies the design (coefficients, raw set, frequency, gain, slope, rate, stage count)
    // but not the histories.
    void CopyDesignFrom(const TIIRFilter& other);
    // Takes other's design while running. The histories are carried over so that the new
    // section goes on from the state of the old one as a state-variable filter would: kept
    // as they are, an old section's outputs would be read as the new one's and a
    // low-frequency section would ring the mismatch up a hundredfold. Same coefficients:
    // the histories are left exactly as they are.
    void AdoptDesign(const TIIRFilter& other);
};

// The output history (y1, y2) that a section with coefficients to (the coeffs layout) needs
// to go on from the state of a section with coefficients from that produced y1, y2 from
// the inputs x1, x2. False (nothing written) when either section has no such state.
bool CarryHistory(const float* from, const float* to, float x1, float x2, float& y1, float& y2);

struct TIIRStereoFilter {
    TIIRFilter left;
    TIIRFilter right;

    void SetFrequency(float f) { left.frequency = right.frequency = f; }
    void SetdbGain(float g) { left.gain = right.gain = g; }
    void SetSlope(float s) { left.slope = right.slope = s; }
    void SetSampleRate(std::int32_t sr) { left.sampleRate = right.sampleRate = sr; }
    void SetTimes(std::int32_t t) { left.times = right.times = t; }
    void InitBypass();
    void InitHighPass();
    void InitBuffers();
    void CleanUp();
    void CopyDesignFrom(const TIIRStereoFilter& other) {
        left.CopyDesignFrom(other.left);
        right.CopyDesignFrom(other.right);
    }
    void AdoptDesign(const TIIRStereoFilter& other) {
        left.AdoptDesign(other.left);
        right.AdoptDesign(other.right);
    }
    // Points both halves at buf and runs the selected stereo routine.
    void Process(const TStereoSample32& buf);
};

// Runs first, then second, over buf: the same results as two Process calls, in one pass
// where the selected routine allows it.
void ProcessCascade(TIIRStereoFilter& first, TIIRStereoFilter& second, const TStereoSample32& buf);
// The cascade over buf and, alongside, other over otherBuf: the same results as separate
// calls, in one pass when both buffers are stereo and of one length.
void ProcessCascadeAlongside(TIIRStereoFilter& first, TIIRStereoFilter& second, const TStereoSample32& buf,
                             TIIRStereoFilter& other, const TStereoSample32& otherBuf);

// One channel, all stages, in place (direct form I).
void IIRProcessBuf(TIIRFilter& f);

using IIRStereoRoutine = void (*)(TIIRStereoFilter& f);
void IIRProcessBufStereoFPU(TIIRStereoFilter& f);
#if KESSA_X86
void IIRProcessBufStereoSSE2(TIIRStereoFilter& f);
void IIRProcessBufStereoSSE3(TIIRStereoFilter& f);
#endif

// The same three routines for two sections in cascade (buffers taken from the first).
using IIRPairRoutine = void (*)(TIIRStereoFilter& first, TIIRStereoFilter& second);
void IIRProcessPairFPU(TIIRStereoFilter& first, TIIRStereoFilter& second);
#if KESSA_X86
void IIRProcessPairSSE2(TIIRStereoFilter& first, TIIRStereoFilter& second);
void IIRProcessPairSSE3(TIIRStereoFilter& first, TIIRStereoFilter& second);
#endif

// The cascade first -> second over first's buffers plus third over its own, of equal length.
using IIRTripleRoutine = void (*)(TIIRStereoFilter& first, TIIRStereoFilter& second, TIIRStereoFilter& third);
void IIRProcessTripleFPU(TIIRStereoFilter& first, TIIRStereoFilter& second, TIIRStereoFilter& third);
#if KESSA_X86
void IIRProcessTripleSSE2(TIIRStereoFilter& first, TIIRStereoFilter& second, TIIRStereoFilter& third);
void IIRProcessTripleSSE3(TIIRStereoFilter& first, TIIRStereoFilter& second, TIIRStereoFilter& third);
#endif

struct TCPUFeatures {
    bool sse = false, sse2 = false, sse3 = false;
};
TCPUFeatures DetectCPUFeatures();
// SSE3 wins over SSE2, which wins over the plain routine.
IIRStereoRoutine SelectIIRRoutine(const TCPUFeatures& features);
IIRPairRoutine SelectIIRPairRoutine(const TCPUFeatures& features);
IIRTripleRoutine SelectIIRTripleRoutine(const TCPUFeatures& features);

// Chosen once when the library loads.
extern const IIRStereoRoutine IIRProcessBufStereo;
extern const IIRPairRoutine IIRProcessPairStereo;
extern const IIRTripleRoutine IIRProcessTripleStereo;

} // namespace kessa
