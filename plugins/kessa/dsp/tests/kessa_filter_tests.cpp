/*
 * Unit tests for the IIR filter code. They check how the section designs clamp frequency and
 * slope, and the magnitude each design gives at chosen frequencies. They also check that the
 * plain, SSE2 and SSE3 routines, the routine picked from CPU features, SetTimes cascading and the
 * pair and triple routines give matching output. Helpers build repeatable noise, stereo shelves
 * with shared settings and a scope that routes library messages into a list. Most comparisons copy
 * a filter before processing, so both sides start from the same coefficients and history.
 */
#include "TIIRFilter.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kessa;

namespace {
// Messages gathered while a CaptureMessages is alive. The list is shared by all tests, so each
// capture clears it on construction.
std::vector<std::string> g_messages;
void Capture(const char* text) {
    g_messages.emplace_back(text);
}

// Scoped redirect: the constructor installs Capture and keeps the sink it replaced, and the
// destructor puts that one back. A failing assertion therefore cannot leave the redirect in place
// for later tests.
struct CaptureMessages {
    MessageSink previous;
    CaptureMessages() : previous(SetMessageSink(Capture)) { g_messages.clear(); }
    ~CaptureMessages() { SetMessageSink(previous); }
};

// Repeatable noise in [-1, 1): each sample advances a linear congruential seed, so the same seed
// always yields the same vector and routines can be compared exactly.
std::vector<float> Noise(int n, unsigned seed) {
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The seed's top 24 bits less 2^23 span -2^23..2^23-1; dividing by 2^23 maps them to -1 up
        // to just under 1.
        x = static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    return v;
}

// Both channels are designed from the same frequency, gain and slope. The stereo setters must run
// before each channel's Init call, which reads them.
TIIRStereoFilter Shelf(bool low, float freq, float gain, std::int32_t sr = 48000) {
    TIIRStereoFilter f;
    f.SetSampleRate(sr);
    f.SetFrequency(freq);
    f.SetdbGain(gain);
    f.SetSlope(0.4f);
    if (low) {
        f.left.InitLowShelf();
        f.right.InitLowShelf();
    } else {
        f.left.InitHighShelf();
        f.right.InitHighShelf();
    }
    return f;
}
} // namespace

// Each case gives a requested frequency and the value the design must leave behind. Passes are
// capped at 20000 Hz or one below half the rate, whichever is lower (32000 Hz gives 15999), with a
// floor of 0.1 Hz. Shelves are capped at one below half the rate.
TEST(Filters, DesignFrequencyLimits) {
    struct Case {
        const char* design;
        std::int32_t sr;
        float f, want;
    } cases[] = {
        {"lowpass", 44100, 30000, 20000},   {"lowpass", 32000, 20000, 15999},
        {"highpass", 44100, 0.01f, 0.1f},   {"lowpass", 48000, 1000, 1000},
        {"lowshelf", 44100, 22050, 22049},  {"lowshelf", 44100, 0.05f, 0.1f},
        {"highshelf", 48000, 30000, 23999}, // shelves know no upper limit but the half rate
    };
    for (const auto& c : cases) {
        TIIRFilter f;
        f.sampleRate = c.sr;
        f.frequency = c.f;
        f.slope = 0.4f;
        std::string d = c.design;
        if (d == "lowpass") f.InitLowPass();
        if (d == "highpass") f.InitHighPass();
        if (d == "lowshelf") f.InitLowShelf();
        if (d == "highshelf") f.InitHighShelf();
        EXPECT_FLOAT_EQ(f.frequency, c.want) << d << " " << c.f;
        // Clamping must also leave every coefficient finite, not just the frequency field.
        for (float v : f.coeffs) EXPECT_TRUE(std::isfinite(v)) << d;
    }
}

TEST(Filters, ButterworthAndShelfResponses) {
    // Magnitude of the normalised section at frequency f.
    auto mag = [](const TIIRFilter& f, double hz) {
        // Reads coeffs as b0 at 0, b1 and b2 at 3 and 4, a1 and a2 at 5 and 6, with a0 taken as 1.
        // The section is evaluated at z^-1 = cos w - j sin w, with numerator and denominator split
        // into real and imaginary parts.
        const double w = 2 * M_PI * hz / f.sampleRate;
        const double b0 = f.coeffs[0], b1 = f.coeffs[3], b2 = f.coeffs[4], a1 = f.coeffs[5], a2 = f.coeffs[6];
        const double nr = b0 + b1 * std::cos(w) + b2 * std::cos(2 * w),
                     ni = -b1 * std::sin(w) - b2 * std::sin(2 * w);
        const double dr = 1 + a1 * std::cos(w) + a2 * std::cos(2 * w),
                     di = -a1 * std::sin(w) - a2 * std::sin(2 * w);
        return 20 * std::log10(std::hypot(nr, ni) / std::hypot(dr, di));
    };
    TIIRFilter lp;
    lp.sampleRate = 48000;
    lp.frequency = 1000;
    lp.InitLowPass();
    // A second-order Butterworth section is 3.01 dB down at its cutoff and flat well inside its
    // passband.
    EXPECT_NEAR(mag(lp, 1000), -3.01, 0.05);
    EXPECT_NEAR(mag(lp, 10), 0.0, 0.01);
    // Copying lp keeps its sample rate; only the frequency and the design change.
    TIIRFilter hp = lp;
    hp.frequency = 20;
    hp.InitHighPass();
    EXPECT_NEAR(mag(hp, 20), -3.01, 0.05);
    EXPECT_NEAR(mag(hp, 5000), 0.0, 0.01);
    // A shelf reaches its full gain far on the shelved side and 0 dB far on the other. The
    // tolerances allow for the gentle 0.4 slope.
    auto low = Shelf(true, 200, -12);
    EXPECT_NEAR(mag(low.left, 10), -12, 0.2);
    EXPECT_NEAR(mag(low.left, 15000), 0, 0.2);
    auto high = Shelf(false, 5000, 6);
    EXPECT_NEAR(mag(high.left, 20000), 6, 0.3);
    EXPECT_NEAR(mag(high.left, 50), 0, 0.1);
}

TEST(Filters, ShelvesAtZeroDecibelsAreUnity) {
    for (bool low : {true, false}) {
        for (float freq : {20.0f, 632.0f, 20000.0f}) {
            TIIRStereoFilter f = Shelf(low, freq, 0.0f);
            // Different seeds per channel, so a swapped or shared channel would show up.
            auto l = Noise(512, 7), r = Noise(512, 8);
            auto l0 = l, r0 = r;
            TStereoSample32 s{{512, l.data(), 48000}, {512, r.data(), 0}};
            f.Process(s);
            // Rounding errors pass through the poles; near DC they are amplified most.
            const float tolerance = freq < 100.0f ? 1e-3f : 2e-5f;
            for (int i = 0; i < 512; ++i) {
                ASSERT_NEAR(l[i], l0[i], tolerance) << low << " " << freq;
                ASSERT_NEAR(r[i], r0[i], tolerance) << low << " " << freq;
            }
        }
    }
}

TEST(Filters, SlopeChecks) {
    // The capture lasts the whole test, so both Init calls report into g_messages.
    CaptureMessages capture;
    TIIRFilter f;
    f.sampleRate = 48000;
    f.frequency = 1000;
    f.slope = 0;
    f.InitLowShelf();
    // A zero slope on the low shelf is raised to 0.01 silently. The same input to the high shelf
    // must produce exactly one error text.
    EXPECT_FLOAT_EQ(f.slope, 0.01f);
    EXPECT_TRUE(g_messages.empty());
    f.slope = 0;
    f.InitHighShelf();
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Error in TIIRFilter.InitHighShelf - S<=0");
}

TEST(Filters, RoutineChoiceFollowsFeatures) {
    TCPUFeatures none, sse2{true, true, false}, sse3{true, true, true};
    // With no feature flags the plain routine is chosen on every platform.
    EXPECT_EQ(SelectIIRRoutine(none), &IIRProcessBufStereoFPU);
#if KESSA_X86
    EXPECT_EQ(SelectIIRRoutine(sse2), &IIRProcessBufStereoSSE2);
    EXPECT_EQ(SelectIIRRoutine(sse3), &IIRProcessBufStereoSSE3);
    // The global routine pointer must equal the choice made from the features detected on this
    // machine.
    EXPECT_EQ(IIRProcessBufStereo, SelectIIRRoutine(DetectCPUFeatures()));
    EXPECT_TRUE(DetectCPUFeatures().sse2); // every x86-64 processor has it
#else
    // Off x86 the flags are ignored and the plain routine is always chosen.
    EXPECT_EQ(SelectIIRRoutine(sse2), &IIRProcessBufStereoFPU);
    EXPECT_EQ(SelectIIRRoutine(sse3), &IIRProcessBufStereoFPU);
    EXPECT_EQ(IIRProcessBufStereo, &IIRProcessBufStereoFPU);
#endif
}

#if KESSA_X86
TEST(Filters, VectorRoutinesAgreeWithThePlainOne) {
    const TCPUFeatures cpu = DetectCPUFeatures();
    struct Variant {
        const char* name;
        IIRStereoRoutine routine;
        bool available;
    } variants[] = {{"SSE2", IIRProcessBufStereoSSE2, cpu.sse2}, {"SSE3", IIRProcessBufStereoSSE3, cpu.sse3}};
    for (const auto& v : variants) {
        // Variants the running CPU lacks are skipped rather than failed.
        if (!v.available) continue;
        for (bool low : {true, false}) {
            // vec is a copy of plain, so both start with identical coefficients and history.
            TIIRStereoFilter plain = Shelf(low, 300, low ? 9.0f : -9.0f), vec = plain;
            auto l = Noise(1000, 3), r = Noise(1000, 4);
            auto l2 = l, r2 = r;
            // Two buffers in a row: the state must carry over.
            for (int part = 0; part < 2; ++part) {
                // Each part points the channels at the next 500 samples of the same vectors, so
                // the second call continues from the state the first left.
                TStereoSample32 a{{500, l.data() + 500 * part, 48000}, {500, r.data() + 500 * part, 0}};
                TStereoSample32 b{{500, l2.data() + 500 * part, 48000}, {500, r2.data() + 500 * part, 0}};
                plain.left.buffer = a.left;
                plain.right.buffer = a.right;
                IIRProcessBufStereoFPU(plain);
                vec.left.buffer = b.left;
                vec.right.buffer = b.right;
                v.routine(vec);
            }
            for (int i = 0; i < 1000; ++i) {
                // Unlike the cascade tests, a small tolerance is allowed here for rounding
                // differences between routines.
                ASSERT_NEAR(l[i], l2[i], 3e-5f) << v.name << " left " << i;
                ASSERT_NEAR(r[i], r2[i], 3e-5f) << v.name << " right " << i;
            }
        }
    }
}
#endif

TEST(Filters, EmptyRightChannelFiltersTheLeftOnly) {
    // Both the selected routine and the plain one are checked, since on x86 they may differ.
    auto routines = {IIRProcessBufStereo, &IIRProcessBufStereoFPU};
    for (IIRStereoRoutine routine : routines) {
        TIIRStereoFilter f = Shelf(true, 500, -6);
        auto l = Noise(64, 1), l0 = l;
        f.left.buffer = {64, l.data(), 48000};
        // A null right buffer with a nonzero length must be skipped while the left is still
        // filtered.
        f.right.buffer = {64, nullptr, 0};
        routine(f);
        // Only that the left signal changed is checked, not its values.
        EXPECT_NE(l, l0);
    }
}

TEST(Filters, CleanUpFlushesTinyHistories) {
    TIIRStereoFilter f;
    f.InitBypass();
    // Tiny values in stage 0 of the x, y and vector histories must become exactly zero, while an
    // ordinary value such as 0.25 stays.
    f.left.xHist[0][0] = 1e-30f;
    f.left.yHist[0][1] = -1e-25f;
    f.right.vecState[0][2] = 1e-38f;
    f.right.yHist[0][0] = 0.25f;
    f.left.xHist[1][0] = 1e-30f; // beyond the stage count: untouched
    f.CleanUp();
    EXPECT_EQ(f.left.xHist[0][0], 0.0f);
    EXPECT_EQ(f.left.yHist[0][1], 0.0f);
    EXPECT_EQ(f.right.vecState[0][2], 0.0f);
    EXPECT_EQ(f.right.yHist[0][0], 0.25f);
    EXPECT_EQ(f.left.xHist[1][0], 1e-30f);
}

TEST(Filters, CascadedStagesInThePlainRoutine) {
    // Two stages of a section equal the section run twice.
    TIIRStereoFilter once = Shelf(false, 2000, -10), twice = once;
    twice.SetTimes(2);
    auto a = Noise(256, 9), b = a;
    TStereoSample32 sa{{256, a.data(), 48000}, {0, nullptr, 0}}, sb{{256, b.data(), 48000}, {0, nullptr, 0}};
    once.left.buffer = sa.left;
    once.right.buffer = sa.right;
    IIRProcessBufStereoFPU(once);
    // again is a fresh shelf, so its history starts clear, like the second stage inside twice.
    TIIRStereoFilter again = Shelf(false, 2000, -10);
    again.left.buffer = sa.left;
    again.right.buffer = sa.right;
    IIRProcessBufStereoFPU(again);
    twice.left.buffer = sb.left;
    twice.right.buffer = sb.right;
    IIRProcessBufStereoFPU(twice);
    // Exact equality is required, not a tolerance.
    EXPECT_EQ(a, b);
}

TEST(Filters, CascadeInOnePassEqualsTwoPasses) {
    struct Variant {
        const char* name;
        IIRStereoRoutine single;
        IIRPairRoutine pair;
    } variants[] = {
        {"plain", IIRProcessBufStereoFPU, IIRProcessPairFPU},
#if KESSA_X86
        {"SSE2", IIRProcessBufStereoSSE2, IIRProcessPairSSE2},
        {"SSE3", IIRProcessBufStereoSSE3, IIRProcessPairSSE3},
#endif
    };
    for (const auto& v : variants) {
        // a1 and a2 run one after the other through the single routine. Their copies b1 and b2 go
        // through the pair routine.
        TIIRStereoFilter a1 = Shelf(true, 150, -8), a2 = Shelf(false, 6000, 5), b1 = a1, b2 = a2;
        auto l = Noise(700, 31), r = Noise(700, 32);
        auto l2 = l, r2 = r;
        // Two 350-sample parts check that both stages' state carries over between calls.
        for (int part = 0; part < 2; ++part) {
            for (TIIRStereoFilter* f : {&a1, &a2}) {
                f->left.buffer = {350, l.data() + 350 * part, 48000};
                f->right.buffer = {350, r.data() + 350 * part, 0};
                v.single(*f);
            }
            b1.left.buffer = {350, l2.data() + 350 * part, 48000};
            b1.right.buffer = {350, r2.data() + 350 * part, 0};
            // Only b1's buffers are set: the pair routine runs both filters over b1's samples.
            v.pair(b1, b2);
        }
        EXPECT_EQ(l, l2) << v.name;
        EXPECT_EQ(r, r2) << v.name;
    }
}

TEST(Filters, CascadeAlongsideAnotherFilterEqualsSeparatePasses) {
    struct Variant {
        const char* name;
        IIRTripleRoutine triple;
    } variants[] = {
        {"plain", IIRProcessTripleFPU},
#if KESSA_X86
        {"SSE2", IIRProcessTripleSSE2},
        {"SSE3", IIRProcessTripleSSE3},
#endif
    };
    for (const auto& v : variants) {
        // a1 and a2 form a cascade on one signal while a3 filters a separate signal, all in one
        // triple call.
        TIIRStereoFilter a1 = Shelf(true, 150, -8), a2 = Shelf(false, 6000, 5), a3 = Shelf(false, 900, -3);
        TIIRStereoFilter b1 = a1, b2 = a2, b3 = a3;
        auto l = Noise(300, 41), r = Noise(300, 42), l3 = Noise(300, 43), r3 = Noise(300, 44);
        auto ml = l, mr = r, ml3 = l3, mr3 = r3;
        TStereoSample32 s{{300, l.data(), 48000}, {300, r.data(), 0}},
            s3{{300, l3.data(), 48000}, {300, r3.data(), 0}};
        for (TIIRStereoFilter* f : {&a1, &a2}) {
            f->left.buffer = s.left;
            f->right.buffer = s.right;
        }
        a3.left.buffer = s3.left;
        a3.right.buffer = s3.right;
        v.triple(a1, a2, a3);
        TStereoSample32 m{{300, ml.data(), 48000}, {300, mr.data(), 0}},
            m3{{300, ml3.data(), 48000}, {300, mr3.data(), 0}};
        // Picks the single routine of the same kind as the triple one, so the results can be
        // compared exactly.
        IIRStereoRoutine single = v.triple == IIRProcessTripleFPU ? IIRProcessBufStereoFPU : nullptr;
#if KESSA_X86
        if (v.triple == IIRProcessTripleSSE2) single = IIRProcessBufStereoSSE2;
        if (v.triple == IIRProcessTripleSSE3) single = IIRProcessBufStereoSSE3;
#endif
        // b1 and b2 both point at m, so they run in sequence on the same samples, as the cascade
        // inside the triple call does.
        for (auto [f, buf] : {std::pair{&b1, &m}, std::pair{&b2, &m}, std::pair{&b3, &m3}}) {
            f->left.buffer = buf->left;
            f->right.buffer = buf->right;
            single(*f);
        }
        EXPECT_EQ(l, ml) << v.name;
        EXPECT_EQ(r, mr) << v.name;
        EXPECT_EQ(l3, ml3) << v.name;
        EXPECT_EQ(r3, mr3) << v.name;
    }
}
