/*
 * Unit tests for the reverb's processors (late reverb, early reflections, gate, pre-delay,
 * all-pass) and for the half-to-even rounding helper. Some tests drive a processor directly
 * through Alloc, StartUpInitialize and Apply, then process and Dispose, in that order. Others take
 * the derived settings of a whole effect built by MakeEffect, or run it through Render. The
 * bit-for-bit tests feed identical noise, in uneven block sizes, through the block processor and
 * through the frame-by-frame LiteralReverb or LiteralEarly definition, then compare raw bytes.
 */
#include "kessa_fixture.h"
#include "messages.h"
#include "processors.h"
#include "processors_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace kessa;
using namespace kessa_test;

namespace {

// Builds a stand-alone late reverb at 48 kHz from the effect's derived settings. It then copies
// three values from the raw parameters: diffusion, input mix, and the stereo offset as width times
// 100 rounded half to even (width 0.5 gives 50). A failed Alloc is recorded, but the processor is
// still returned.
std::unique_ptr<TReverbProcessor> MakeReverb(const TReverbSettings& s, const float* params) {
    auto p = std::make_unique<TReverbProcessor>();
    EXPECT_TRUE(p->Alloc());
    p->StartUpInitialize(48000);
    p->Apply(s);
    p->diffusion = params[kParamDiffusion];
    p->stereoOffset = RoundHalfEven(params[kParamStereoWidth] * 100.0);
    p->inputMix = params[kParamInputMix];
    return p;
}

// Compares raw bytes rather than values, so +0 and -0 count as different, and identical NaNs match
// where == would fail.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// Room 1.0 gives four times the comb lengths of room 0.5, and room 0.0 gives a quarter of them,
// rounded half to even: 1175 / 4 = 293.75 gives 294. Comb lengths follow the kAllPasses all-pass
// entries in lengths.
TEST(LateReverb, CombLengthsFollowRoomSize) {
    auto e = MakeEffect(0);
    struct Case {
        float room;
        std::int32_t combs[kCombs];
    } cases[] = {
        {0.5f, {1175, 372, 577, 403, 1130, 1201, 422, 398, 1256, 364, 425}},
        {1.0f, {4700, 1488, 2308, 1612, 4520, 4804, 1688, 1592, 5024, 1456, 1700}},
        {0.0f, {294, 93, 144, 101, 282, 300, 106, 100, 314, 91, 106}}, // 425/4 = 106.25, 577/4 = 144.25
    };
    for (const auto& c : cases) {
        e->setParameter(kParamRoomSize, c.room);
        Block b(64);
        Render(*e, b, 64); // the audio thread takes the new set at its next chunk
        for (int i = 0; i < kCombs; ++i) {
            EXPECT_EQ(e->CurrentSettings().reverb.lengths[kAllPasses + i], c.combs[i])
                << c.room << " comb " << i;
            EXPECT_EQ(e->Reverb.lengths[kAllPasses + i], c.combs[i]) << c.room << " comb " << i;
        }
    }
    // Halves go to the even neighbour.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(2.5000001), 3);
    EXPECT_EQ(RoundHalfEven(-3.5), -4);
    EXPECT_EQ(RoundHalfEven(-2.6), -3);
    EXPECT_EQ(RoundHalfEven(-0.4), 0);
    EXPECT_EQ(RoundHalfEven(-1.5), -2);
    // Out of range or not a number: the nearest integer that exists, never undefined.
    EXPECT_EQ(RoundHalfEven(1e30), 2147483647);
    EXPECT_EQ(RoundHalfEven(-1e30), -2147483647 - 1);
    // A true half near the top of the range still rounds to even instead of saturating.
    EXPECT_EQ(RoundHalfEven(2147483646.5), 2147483646);
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
}

TEST(LateReverb, MatchesTheFrameByFrameDefinitionBitForBit) {
    // Program 0 has both wall EQs cutting (they run), the small rooms take the path where the
    // wall EQ must wait for its phase, and odd block sizes cross every boundary.
    struct Case {
        int program;
        float room;
    } cases[] = {{0, 0.57f}, {39, 0.0f}, {1, 0.97f}, {15, 0.07f}};
    // The sizes add to 13297 frames, so the last 6703 noise samples are unprocessed in both
    // copies.
    for (const auto& c : cases) {
        auto e = MakeEffect(c.program);
        e->setParameter(kParamRoomSize, c.room);
        const TDerivedSet& s = e->CurrentSettings();
        // Both processors start from the same settings and state, so any difference comes from how
        // each one processes.
        auto fast = MakeReverb(s.reverb, s.params);
        auto literal = MakeReverb(s.reverb, s.params);
        auto l = Noise(20000, 11), r = Noise(20000, 12);
        auto l2 = l, r2 = r;
        std::int32_t sizes[] = {1, 63, 4096, 77, 1000, 3000, 5000, 60}; // ends past every phase of a cycle
        std::int32_t at = 0;
        for (std::int32_t size : sizes) {
            TStereoSample32 a{{size, l.data() + at, 48000}, {size, r.data() + at, 0}};
            TStereoSample32 b{{size, l2.data() + at, 48000}, {size, r2.data() + at, 0}};
            fast->ProcessWithWetOnly(a);
            LiteralReverb(*literal, b);
            at += size;
        }
        EXPECT_TRUE(SameBits(l, l2)) << "program " << c.program;
        EXPECT_TRUE(SameBits(r, r2)) << "program " << c.program;
        // The left comb rings, the first wall-EQ output history and the write index must match
        // too, so the state carried into later blocks agrees, not only the output.
        for (int i = 0; i < kCombs; ++i) {
            std::vector<float> a(fast->lines[i].left.data, fast->lines[i].left.data + kLineRing);
            std::vector<float> b(literal->lines[i].left.data, literal->lines[i].left.data + kLineRing);
            EXPECT_TRUE(SameBits(a, b)) << "program " << c.program << " line " << i;
            EXPECT_EQ(fast->lineA[i].left.yHist[0][0], literal->lineA[i].left.yHist[0][0]);
        }
        EXPECT_EQ(fast->writeIndex, literal->writeIndex);
        fast->Dispose();
        literal->Dispose();
    }
}

// Gain 0.5 is 0 dB and 0.4 cuts. A nonzero input history in lineA[3] after 2048 noise frames shows
// the first wall EQ ran; lineB, left at 0.5, must keep an untouched history.
TEST(LateReverb, WallEqRunsOnlyWhenItCuts) {
    struct Case {
        float gain;
        bool runs;
    } cases[] = {{0.5f, false}, {0.4f, true}};
    for (const auto& c : cases) {
        auto e = MakeEffect(0);
        e->setParameter(kParamWallEQGain1, c.gain);
        e->setParameter(kParamWallEQGain2, 0.5f);
        auto in = Block(Noise(2048, 5), Noise(2048, 6));
        Render(*e, in, 2048);
        EXPECT_EQ(e->Reverb.lineA[3].left.xHist[0][0] != 0.0f, c.runs) << c.gain;
        EXPECT_EQ(e->Reverb.lineB[3].left.xHist[0][0], 0.0f); // 0 dB: never runs
    }
}

// With diffusion 0 no diffuser's write index moves from 0. With 1, each diffuser advances one slot
// per frame to 1000 and carries gain 0.65.
TEST(LateReverb, DiffusionZeroSkipsTheDiffusers) {
    for (float diffusion : {0.0f, 1.0f}) {
        auto e = MakeEffect(0);
        e->setParameter(kParamDiffusion, diffusion);
        auto in = Block(Noise(1000, 1), Noise(1000, 2));
        Render(*e, in, 1000);
        for (const auto& d : e->Reverb.diffusers) {
            if (diffusion == 0.0f) {
                EXPECT_EQ(d.writeIndex, 0);
            } else {
                EXPECT_EQ(d.writeIndex, 1000);
                EXPECT_FLOAT_EQ(d.gain, 0.65f);
            }
        }
    }
}

// Time 1 sets feedback 1 and every comb gain to 1, so with all EQs neutral an impulse's
// sixth-second RMS stays above half that of second 1. Time 0 sets feedback 0.5, and the tail must
// fall below 1e-6 of the first second's RMS.
TEST(LateReverb, ReverbTimeOneFreezesTheTail) {
    struct Case {
        float time, feedback;
        bool sustains;
    } cases[] = {{1.0f, 1.0f, true}, {0.0f, 0.5f, false}};
    for (const auto& c : cases) {
        auto e = MakeEffect(0);
        e->setParameter(kParamReverbTime, c.time);
        e->setParameter(kParamWallEQGain1, 0.5f); // a cutting wall EQ would still drain the loop
        e->setParameter(kParamWallEQGain2, 0.5f);
        e->setParameter(kParamLateEQGain1, 0.5f);
        e->setParameter(kParamLateEQGain2, 0.5f);
        EXPECT_FLOAT_EQ(e->CurrentSettings().reverb.feedback, c.feedback);
        if (c.sustains) {
            for (float g : e->CurrentSettings().reverb.combGain) EXPECT_EQ(g, 1.0f);
        }
        Block in(48000 * 6);
        in.l[0] = in.r[0] = 1.0f;
        Block out = Render(*e, in, 480);
        auto rms = [&](int second) {
            double sum = 0;
            for (int i = 48000 * second; i < 48000 * (second + 1); ++i) sum += out.l[i] * out.l[i];
            return std::sqrt(sum / 48000);
        };
        if (c.sustains)
            EXPECT_GT(rms(5), 0.5 * rms(1));
        else
            EXPECT_LT(rms(5), 1e-6 * rms(0));
    }
}

// A right-only impulse with 0 dB EQs: even taps land on the right with the right gains, and odd
// taps land on the left with the left gains. Taps sharing a delay add, hence the += in the
// expected arrays. Frame 238 pins one reflection independently of the tables.
TEST(EarlyReflections, ImpulsePatternCrossesOddTaps) {
    TEarlyReflectionsProcessor p;
    ASSERT_TRUE(p.Alloc());
    p.StartUpInitialize(48000); // both EQs bypass after Alloc: 0 dB
    Block b(2048);
    b.r[0] = 1.0f; // right impulse only
    TStereoSample32 d = b.desc();
    p.ProcessStereoWetOnly(d);
    std::vector<float> wantL(2048, 0.0f), wantR(2048, 0.0f);
    for (int k = 0; k < kTaps; ++k) {
        if (k % 2)
            wantL[kBaseTapDelays[k]] += kTapLeftGains[k]; // odd: left reads the right ring
        else
            wantR[kBaseTapDelays[k]] += kTapRightGains[k];
    }
    EXPECT_FLOAT_EQ(b.l[238], 0.12f);
    EXPECT_EQ(b.l[0], 0.0f); // no direct sound
    EXPECT_EQ(b.r[0], 0.0f);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_FLOAT_EQ(b.l[i], wantL[i]) << i;
        ASSERT_FLOAT_EQ(b.r[i], wantR[i]) << i;
    }
    p.Dispose();
}

TEST(EarlyReflections, MatchesTheFrameByFrameDefinitionBitForBit) {
    // Early Size 1.0 scales the taps far past the ring (read modulo its size).
    for (float size : {0.1f, 0.54f, 1.0f}) {
        auto e = MakeEffect(0);
        e->setParameter(kParamEarlySize, size);
        TEarlyReflectionsProcessor a, b;
        for (auto* p : {&a, &b}) {
            ASSERT_TRUE(p->Alloc());
            p->StartUpInitialize(48000);
            p->Apply(e->CurrentSettings().early);
        }
        auto l = Noise(40000, 21), r = Noise(40000, 22);
        auto l2 = l, r2 = r;
        std::int32_t at = 0;
        // Nine full 4096 blocks plus 333 and 1 cover 37198 of the 40000 frames.
        for (std::int32_t size2 : {4096, 4096, 333, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 1}) {
            TStereoSample32 x{{size2, l.data() + at, 48000}, {size2, r.data() + at, 0}};
            TStereoSample32 y{{size2, l2.data() + at, 48000}, {size2, r2.data() + at, 0}};
            a.ProcessStereoWetOnly(x);
            LiteralEarly(b, y);
            at += size2;
        }
        EXPECT_TRUE(SameBits(l, l2)) << size;
        EXPECT_TRUE(SameBits(r, r2)) << size;
        a.Dispose();
        b.Dispose();
    }
}

// The gate starts closed from its zeroed state. A constant 0.5 with depth 1 must stay fully muted
// at threshold 0, and at -40 must open so that the last of 48000 frames is within 1e-4 of 0.5.
TEST(Gate, StaysClosedBelowThresholdAndOpensAbove) {
    struct Case {
        float threshold;
        bool opens;
    } cases[] = {{0.0f, false}, {-40.0f, true}};
    for (const auto& c : cases) {
        TGateProcessor g; // starts zeroed: closed
        g.attack = 0.05f;
        g.release = 0.5f;
        g.depth = 1.0f;
        g.threshold = c.threshold;
        Block b(48000, 0.5f);
        TStereoSample32 d = b.desc();
        g.Process(d);
        if (c.opens) {
            EXPECT_NEAR(b.l.back(), 0.5f, 1e-4f);
        } else {
            for (float v : b.l) ASSERT_EQ(v, 0.0f);
        }
    }
}

// Each frame carries i + 1, negated on the right, so a zero output is delay fill and any other
// value names its source frame. The 12288 expected for the longest request is three blocks of
// 4096.
TEST(PreDelay, DelaysByWholeFramesAcrossBlocks) {
    struct Case {
        std::int32_t delay, block, expectDelay;
    } cases[] = {
        {0, 480, 0},
        {100, 480, 100},
        {4800, 4096, 4800},
        {15000, 4096, 12288}, // would overlap the block just written: shortened to the room left
    };
    for (const auto& c : cases) {
        TPreDelayProcessor p;
        ASSERT_TRUE(p.Alloc());
        p.StartUpInitialize();
        p.delay = c.delay;
        const std::int32_t total = c.block * 8;
        std::vector<float> l(total), r(total);
        for (std::int32_t i = 0; i < total; ++i)
            l[i] = static_cast<float>(i + 1), r[i] = -static_cast<float>(i + 1);
        auto l0 = l;
        for (std::int32_t at = 0; at < total; at += c.block) {
            TStereoSample32 d{{c.block, l.data() + at, 48000}, {c.block, r.data() + at, 0}};
            p.ProcessStereo(d);
        }
        for (std::int32_t i = 0; i < total; ++i) {
            const float want = i >= c.expectDelay ? l0[i - c.expectDelay] : 0.0f;
            ASSERT_EQ(l[i], want) << "delay " << c.delay << " frame " << i;
            ASSERT_EQ(r[i], -want) << "delay " << c.delay << " frame " << i;
        }
        p.Dispose();
    }
}

// The report raised for a 20000-frame block reaches the sink only at DeliverMessages, and only
// once. The block is still delayed by 10, so frame 10 holds 1 and frame 19999 holds 19990. The
// counter is static, so the lambda needs no capture.
TEST(PreDelay, OversizedBlockIsReportedAndStillDelayed) {
    static int reports = 0;
    MessageSink previous = SetMessageSink([](const char* text) {
        if (std::strcmp(text, "Predelay error - Sample size > predelay buffer") == 0) ++reports;
    });
    TPreDelayProcessor p;
    ASSERT_TRUE(p.Alloc());
    p.StartUpInitialize();
    p.delay = 10;
    std::vector<float> l(20000), r(20000);
    for (int i = 0; i < 20000; ++i) l[i] = r[i] = static_cast<float>(i + 1);
    TStereoSample32 d{{20000, l.data(), 48000}, {20000, r.data(), 0}};
    p.ProcessStereo(d); // raised on the audio path, shown later
    EXPECT_EQ(reports, 0);
    DeliverMessages();
    EXPECT_EQ(reports, 1);
    DeliverMessages();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(l[9], 0.0f);
    EXPECT_EQ(l[10], 1.0f);
    EXPECT_EQ(l[19999], 19990.0f);
    SetMessageSink(previous);
    p.Dispose();
}

// Left, with D = 3 and g = 0.5: -0.5 at once, 1 - 0.25 = 0.75 at frame 3, 0.5 × 0.75 = 0.375 at
// frame 6.
TEST(AllPass, IsASchroederAllPass) {
    TAllPassProcessor a;
    ASSERT_TRUE(a.Alloc());
    a.delayLeft = 3;
    a.delayRight = 5;
    a.gain = 0.5f;
    Block b(16);
    b.l[0] = b.r[0] = 1.0f;
    TStereoSample32 d = b.desc();
    a.ProcessStereo(d);
    // y[0] = -g, y[D] = 1 - g^2, y[2D] = g (1 - g^2)
    EXPECT_FLOAT_EQ(b.l[0], -0.5f);
    EXPECT_FLOAT_EQ(b.l[3], 0.75f);
    EXPECT_FLOAT_EQ(b.l[6], 0.375f);
    EXPECT_FLOAT_EQ(b.r[5], 0.75f);
    // The right side has its own delay of 5, so nothing appears there at the left's frame 3.
    EXPECT_EQ(b.r[3], 0.0f);
    a.Dispose();
}
