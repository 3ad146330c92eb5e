/*
 * Tests OstrelReverb without a host. Stage lengths must scale a 48 kHz table by the sample rate,
 * and open must set fixed starting values. Control values must map to loop gains by plain
 * formulas, with limits only where a loop would otherwise grow. ModelReverb recomputes the design
 * one sample at a time, and BlockProcessingMatchesThePerSampleDesignExactly requires bit-equal
 * output for many block sizes. Every test opens its own reverb before processing, so no state
 * passes between tests.
 */
#include "OstrelReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using ostrel::OstrelReverb;

namespace {

// Channel indices for comb() and allpass().
constexpr int kL = 0;
constexpr int kR = 1;

// Seeded, so the same seed always gives the same vector; different seeds give independent left and
// right signals.
std::vector<float> noise(int n, unsigned seed, float amplitude = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = dist(rng);
    return v;
}

// Dry 0 and wet 1 by default, so outputs carry reverb only unless a test changes them.
struct Controls {
    float roomSize = 0.5f, width = 1.0f, absorption = 0.5f, density = 50.0f, dry = 0.0f, wet = 1.0f;
};

// Drives the reverb the way the module does: controls applied at every block start.
void run(OstrelReverb& r, const Controls& c, const std::vector<float>& inL, const std::vector<float>& inR,
         std::vector<float>& outL, std::vector<float>& outR, int block) {
    // Outputs are resized to the input and zeroed. The last block may be short: 5000 samples in
    // blocks of 333 are 15 full blocks and one of 5.
    const int n = static_cast<int>(inL.size());
    outL.assign(inL.size(), 0.0f);
    outR.assign(inR.size(), 0.0f);
    for (int pos = 0; pos < n; pos += block) {
        const int count = std::min(block, n - pos);
        r.setRoomSize(c.roomSize);
        r.setWidth(c.width);
        r.setAbsorption(c.absorption);
        r.setDensity(c.density);
        r.process(&inL[pos], &inR[pos], &outL[pos], &outR[pos], count, c.dry, c.wet);
    }
}

// Expected stage lengths per channel. Each right length is the left table entry plus 50, scaled
// the same way: at 48 kHz, 1116 and 1166.
struct LengthCase {
    float rate;
    std::array<int, 8> combL, combR;
    std::array<int, 4> allpassL, allpassR;
};

} // namespace

// Each length is rate × entry / 48000, truncated: 44100 × 1116 / 48000 = 1025.3 → 1025, and 96000
// doubles 1116 to 2232. The second argument of open is the room size.
TEST(OstrelReverb, StageLengthsFollowTheSampleRate) {
    const LengthCase cases[] = {
        {44100.0f,
         {1025, 1091, 1173, 1245, 1306, 1369, 1430, 1485},
         {1071, 1137, 1219, 1291, 1352, 1415, 1476, 1531},
         {510, 405, 313, 206},
         {556, 451, 359, 252}},
        {48000.0f,
         {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
         {1166, 1238, 1327, 1406, 1472, 1541, 1607, 1667},
         {556, 441, 341, 225},
         {606, 491, 391, 275}},
        {96000.0f,
         {2232, 2376, 2554, 2712, 2844, 2982, 3114, 3234},
         {2332, 2476, 2654, 2812, 2944, 3082, 3214, 3334},
         {1112, 882, 682, 450},
         {1212, 982, 782, 550}},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.rate);
        OstrelReverb r;
        ASSERT_TRUE(r.open(c.rate, 0.0f));
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(r.comb(kL, i).length, c.combL[i]) << "comb L" << i;
            EXPECT_EQ(r.comb(kR, i).length, c.combR[i]) << "comb R" << i;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.allpass(kL, i).length, c.allpassL[i]) << "allpass L" << i;
            EXPECT_EQ(r.allpass(kR, i).length, c.allpassR[i]) << "allpass R" << i;
        }
    }
}

// Zero, negative, NaN, infinite and absurdly high rates all fail and leave the reverb unopened. At
// 1 Hz, 1116 / 48000 ≈ 0.02 samples would truncate to 0, so lengths are held at 1 and processing
// must stay finite.
TEST(OstrelReverb, OpenRejectsUnusableRatesAndKeepsTinyDelaysValid) {
    OstrelReverb r;
    for (float rate : {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 1.0e9f})
        EXPECT_FALSE(r.open(rate, 0.0f)) << rate;
    EXPECT_FALSE(r.isOpen());
    // At 1 Hz every stage would be shorter than a sample; one sample is the least.
    ASSERT_TRUE(r.open(1.0f, 0.0f));
    EXPECT_EQ(r.comb(kL, 0).length, 1);
    std::vector<float> in = noise(100, 1), outL, outR;
    run(r, Controls{}, in, in, outL, outR, 64);
    for (float x : outL) ASSERT_TRUE(std::isfinite(x));
}

// Starting values: width 120/128 = 0.9375, damping 0, density 50. Room 0.3 gives 0.3 × 40 / 128 =
// 0.09375, × 0.48 = 0.045, + 0.81 = 0.855 feedback. All-pass feedback is 50/70 + 0.1 ≈ 0.814286.
TEST(OstrelReverb, OpeningValues) {
    OstrelReverb r;
    ASSERT_TRUE(r.open(48000.0f, 0.3f));
    EXPECT_EQ(r.width(), 0.9375f);
    EXPECT_EQ(r.damp(), 0.0f);
    EXPECT_EQ(r.density(), 50.0f);
    EXPECT_EQ(r.roomFeedback(), (0.3f * 40.0f / 128.0f) * 0.48f + 0.81f);
    for (int ch : {kL, kR}) {
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(r.comb(ch, i).feedback, r.roomFeedback());
            EXPECT_EQ(r.comb(ch, i).damp1, 0.0f);
            EXPECT_EQ(r.comb(ch, i).damp2, 1.0f);
        }
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.allpass(ch, i).feedback, 0.814286f, 1e-6f);
    }
}

// setWidth scales by 120/128, so width 1 becomes 0.9375. Then wet1 = (0.46875 + 0.5) / 10 =
// 0.096875 and wet2 = (0.0625 / 2) / 10 = 0.003125. Width 0 gives 0.05 for both, which is why the
// two outputs below come out identical.
TEST(OstrelReverb, WetGainsFromRoomWidth) {
    struct Case {
        float width, wet1, wet2;
    };
    for (const Case& c : {Case{1.0f, 0.096875f, 0.003125f}, Case{0.0f, 0.05f, 0.05f}}) {
        OstrelReverb r;
        ASSERT_TRUE(r.open(48000.0f, 0.5f));
        r.setWidth(c.width);
        EXPECT_EQ(r.wet1(), c.wet1) << c.width;
        EXPECT_EQ(r.wet2(), c.wet2) << c.width;
    }
    // Width 0: both outputs carry the same mix of the two reverb channels.
    OstrelReverb r;
    ASSERT_TRUE(r.open(48000.0f, 0.5f));
    Controls c;
    c.width = 0.0f;
    const std::vector<float> inL = noise(6000, 2), inR(6000, 0.0f);
    std::vector<float> outL, outR;
    run(r, c, inL, inR, outL, outR, 512);
    EXPECT_EQ(outL, outR);
    EXPECT_GT(*std::max_element(outL.begin(), outL.end()), 0.0f);
}

// With dry 1 and wet 0 the input must pass bit for bit. Block 333 leaves a short last block.
TEST(OstrelReverb, DryOnlyPassesTheInput) {
    OstrelReverb r;
    ASSERT_TRUE(r.open(44100.0f, 0.5f));
    Controls c;
    c.dry = 1.0f;
    c.wet = 0.0f;
    const std::vector<float> inL = noise(5000, 3), inR = noise(5000, 4);
    std::vector<float> outL, outR;
    run(r, c, inL, inR, outL, outR, 333);
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);
}

// The combs take the mono mix (L + R) / 2, so left-only input reverberates on both sides. Until
// the shortest left comb length has passed, every comb still reads zeros, so only the dry left
// signal appears.
TEST(OstrelReverb, LeftInputReverberatesOnBothSidesWhileDryStaysLeft) {
    OstrelReverb r;
    ASSERT_TRUE(r.open(48000.0f, 0.5f));
    Controls c;
    c.dry = 1.0f;
    const int n = 8000;
    const std::vector<float> inL = noise(n, 5), inR(n, 0.0f);
    std::vector<float> outL, outR;
    run(r, c, inL, inR, outL, outR, 256);
    // Nothing comes back before the shortest comb delay: only the dry signal, on its own side.
    const int firstEcho = r.comb(kL, 0).length;
    for (int j = 0; j < firstEcho; ++j) {
        ASSERT_EQ(outL[j], inL[j]) << j;
        ASSERT_EQ(outR[j], 0.0f) << j;
    }
    double wetL = 0, wetR = 0;
    for (int j = firstEcho; j < n; ++j) {
        wetL += std::abs(outL[j] - inL[j]);
        wetR += std::abs(outR[j]);
    }
    EXPECT_GT(wetL, 1.0);
    EXPECT_GT(wetR, 1.0);
}

// Checking the bit pattern requires +0.0; a -0.0 or a denormal anywhere would fail, even at the
// largest room size.
TEST(OstrelReverb, SilenceStaysExactlyZero) {
    for (float rate : {44100.0f, 48000.0f}) {
        OstrelReverb r;
        ASSERT_TRUE(r.open(rate, 1.0f));
        Controls c;
        c.dry = 1.0f;
        c.roomSize = 1.0f;
        const std::vector<float> zero(20000, 0.0f);
        std::vector<float> outL, outR;
        run(r, c, zero, zero, outL, outR, 1000);
        for (size_t j = 0; j < zero.size(); ++j) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(outL[j]), 0u) << j;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(outR[j]), 0u) << j;
        }
    }
}

// flushDenormal returns +0 for any value whose exponent bits are all zero: ±0 and every subnormal.
// FLT_MIN is the smallest value it keeps.
TEST(OstrelReverb, ZeroAndDenormalSamplesAreFlushed) {
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {
        {0.0f, 0.0f},           {-0.0f, 0.0f},      {FLT_TRUE_MIN, 0.0f}, {-FLT_TRUE_MIN, 0.0f},
        {FLT_MIN / 2.0f, 0.0f}, {FLT_MIN, FLT_MIN}, {-1.5f, -1.5f},       {1.0e30f, 1.0e30f},
    };
    for (const Case& c : cases) {
        const float got = ostrel::flushDenormal(c.in);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.out)) << c.in;
    }
    // A denormal read back from a comb neither reaches the output nor its store.
    float buffer[2] = {FLT_MIN / 4.0f, 0.0f};
    // In the comb step, the denormal at buffer[0] reads out as 0. The store becomes 0.5 × FLT_MIN
    // + 0.5 × 0 = FLT_MIN / 2, a denormal, so it flushes to 0. The write-back is 0 × 0.9 + 0.25 =
    // 0.25.
    ostrel::CombFilter comb;
    comb.buffer = buffer;
    comb.length = 2;
    comb.feedback = 0.9f;
    comb.damp1 = 0.5f;
    comb.damp2 = 0.5f;
    comb.store = FLT_MIN; // decays into the denormal range in this step
    EXPECT_EQ(comb.process(0.25f), 0.0f);
    EXPECT_EQ(comb.store, 0.0f);
    EXPECT_EQ(buffer[0], 0.25f);
}

// The block-wise processing must give exactly the per-sample arithmetic of the design. This model
// follows it one sample at a time, with nothing shared with the code under test.
namespace {
// Each stage has its own buffer and circular index. Lengths come from the 48 kHz table scaled as
// in OstrelReverb, and the starting width is 120/128.
struct ModelReverb {
    struct Stage {
        std::vector<float> buf;
        size_t idx = 0;
        float store = 0;
    };
    Stage comb[2][8], ap[2][4];
    float roomFb = 0, width = 0, damp = 0, density = 0, wet1 = 0, wet2 = 0;

    // Zero exponent bits mean zero or subnormal, and both become +0.
    static float flush(float x) {
        std::uint32_t b;
        std::memcpy(&b, &x, 4);
        return (b & 0x7F800000u) ? x : 0.0f;
    }
    explicit ModelReverb(float sr, float room) {
        const int tc[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617}, ta[4] = {556, 441, 341, 225};
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < 8; ++i)
                comb[ch][i].buf.assign(size_t(double(sr) * (tc[i] + 50 * ch) / 48000), 0);
            for (int i = 0; i < 4; ++i)
                ap[ch][i].buf.assign(size_t(double(sr) * (ta[i] + 50 * ch) / 48000), 0);
        }
        density = 50;
        roomFb = (room * 40 / 128) * 0.48f + 0.81f;
        width = 120.0f / 128;
        update();
    }
    // Wet gains are derived from width and must be recomputed whenever width changes.
    void update() {
        wet1 = (width / 2 + 0.5f) / 10;
        wet2 = ((1 - width) / 2) / 10;
    }
    // The delayed sample is read and flushed, run through the one-pole low-pass in store, and
    // written back as store × roomFb plus the input. The index then advances and wraps.
    float combStep(Stage& s, float x) {
        const float out = flush(s.buf[s.idx]);
        s.store = flush(damp * s.store + (1 - damp) * out);
        s.buf[s.idx] = s.store * roomFb + x;
        s.idx = (s.idx + 1) % s.buf.size();
        return out;
    }
    // The all-pass outputs the delayed sample minus the input, and stores the input plus the
    // delayed sample × fb.
    float apStep(Stage& s, float x, float fb) {
        const float b = flush(s.buf[s.idx]);
        const float result = b - x;
        s.buf[s.idx] = x + b * fb;
        s.idx = (s.idx + 1) % s.buf.size();
        return result;
    }
    // The all-pass feedback in force for this block is the density stored before it.
    void block(const Controls& c, float apFb, const float* inL, const float* inR, float* outL, float* outR,
               int n) {
        // Per sample: the two inputs are averaged, each channel's eight combs are summed in order,
        // and the four all-passes run in series. Each output then mixes its own channel by wet1
        // and the other by wet2, scaled by wet/2, plus its dry input × dry.
        for (int j = 0; j < n; ++j) {
            const float in = (inR[j] + inL[j]) / 2;
            float s[2] = {0, 0};
            for (int ch = 0; ch < 2; ++ch) {
                for (auto& st : comb[ch]) s[ch] += combStep(st, in);
                for (auto& st : ap[ch]) s[ch] = apStep(st, s[ch], apFb);
            }
            outL[j] = (wet1 * s[0] + wet2 * s[1]) * (c.wet / 2) + inL[j] * c.dry;
            outR[j] = (wet1 * s[1] + wet2 * s[0]) * (c.wet / 2) + inR[j] * c.dry;
        }
    }
};
} // namespace

// Controls are drawn at random each block. 12000 samples in blocks of 7 or 1024 end with a short
// block. The rng is seeded by block size, so each run is repeatable.
TEST(OstrelReverb, BlockProcessingMatchesThePerSampleDesignExactly) {
    const int blocks[] = {1, 7, 256, 300, 1024, 4096};
    const float rates[] = {44100.0f, 48000.0f};
    for (float rate : rates) {
        for (int block : blocks) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
            OstrelReverb r;
            ASSERT_TRUE(r.open(rate, 0.7f));
            ModelReverb m(rate, 0.7f);
            const int n = 12000;
            const std::vector<float> inL = noise(n, 10), inR = noise(n, 11);
            std::vector<float> gotL(n), gotR(n), wantL(n), wantR(n);
            std::mt19937 rng(block);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            for (int pos = 0, k = 0; pos < n; pos += block, ++k) {
                const int count = std::min(block, n - pos);
                // Controls move every few blocks, over their normal ranges.
                Controls c;
                c.roomSize = unit(rng);
                c.width = unit(rng);
                c.absorption = unit(rng);
                c.density = 60.0f * unit(rng);
                c.dry = unit(rng);
                c.wet = unit(rng);
                // apFb is taken from the density stored by the previous block, before m.density is
                // replaced; this is the one-block lag seen in the module test. Damping is
                // absorption × 0.4.
                const float apFb = m.density / 70 + 0.1f;
                m.roomFb = (c.roomSize * 40 / 128) * 0.48f + 0.81f;
                m.width = c.width * 120 / 128;
                m.damp = (c.absorption * 128 / 128) * 0.4f;
                m.update();
                m.density = c.density;
                m.block(c, apFb, &inL[pos], &inR[pos], &wantL[pos], &wantR[pos], count);

                r.setRoomSize(c.roomSize);
                r.setWidth(c.width);
                r.setAbsorption(c.absorption);
                r.setDensity(c.density);
                r.process(&inL[pos], &inR[pos], &gotL[pos], &gotR[pos], count, c.dry, c.wet);
            }
            ASSERT_EQ(gotL, wantL);
            ASSERT_EQ(gotR, wantR);
        }
    }
}

// Pin values are not limited, but loop gains are: out-of-range controls that the plain design turns
// into growing recursions give bounded output here.
TEST(OstrelReverb, ExtremeControlsCannotMakeTheOutputGrowWithoutBound) {
    // Feedback is 0.81 + 0.15 × room, which reaches 1 at room 0.19 / 0.15. All-pass feedback
    // reaches 1 at density 63, since 63/70 + 0.1 = 1. The cases sit at those points, far past
    // them, below range, and at NaN and infinity.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float roomSize, absorption, density;
    };
    const Case cases[] = {
        {"room at threshold", 0.19f / 0.15f, 0.0f, 50.0f},
        {"room far above", 10.0f, 0.0f, 50.0f},
        {"room far below", -20.0f, 0.0f, 50.0f},
        {"density at threshold", 0.5f, 0.5f, 63.0f},
        {"density far above", 0.5f, 0.5f, 1000.0f},
        {"density far below", 0.5f, 0.5f, -1000.0f},
        {"absorption above", 1.0f, 5.0f, 50.0f},
        {"absorption below", 1.0f, -2.0f, 50.0f},
        {"absorption slightly below", 1.0f, -0.1f, 50.0f},
        {"all at once", 100.0f, -100.0f, 100.0f},
        {"not numbers", nan, nan, nan},
        {"infinite", inf, -inf, inf},
    };
    const std::vector<float> in = noise(48000, 20);
    auto peakOf = [](const std::vector<float>& l, const std::vector<float>& r) {
        float peak = 0.0f;
        for (size_t j = 0; j < l.size(); ++j) {
            if (!std::isfinite(l[j]) || !std::isfinite(r[j])) return std::numeric_limits<float>::infinity();
            peak = std::max({peak, std::abs(l[j]), std::abs(r[j])});
        }
        return peak;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OstrelReverb r;
        ASSERT_TRUE(r.open(48000.0f, c.roomSize));
        Controls controls{c.roomSize, 1.0f, c.absorption, c.density, 0.0f, 1.0f};
        std::vector<float> outL, outR;
        float peaks[3];
        // The same reverb runs three passes of the same second of noise, so any growth builds up
        // across the passes.
        for (float& peak : peaks) {
            run(r, controls, in, in, outL, outR, 512);
            peak = peakOf(outL, outR);
        }

        // The comb's low-pass gain peaks at 1 for damp1 ≥ 0 and at (1 − d)/(1 + d) for negative d.
        // Feedback times that peak must stay under 1, and all-pass feedback magnitude must stay
        // under 1.
        const ostrel::CombFilter& comb = r.comb(kL, 0);
        ASSERT_LT(std::abs(comb.damp1), 1.0f);
        const float peak = comb.damp1 >= 0 ? 1.0f : (1 - comb.damp1) / (1 + comb.damp1);
        EXPECT_LT(std::abs(comb.feedback) * peak, 1.0f);
        EXPECT_LT(std::abs(r.allpass(kL, 0).feedback), 1.0f);
        // The plain design overflows to infinity within the first second for the "far" cases. Near the
        // thresholds the level may get very high (all-pass gain peaks at g / (1 - g)) but stays finite.
        for (float p : peaks) EXPECT_TRUE(std::isfinite(p));
    }
}

// In-range controls must keep the plain formulas, unclamped. This includes room 1.26, just under
// the 1.2667 threshold, and density 62.9, just under 63.
TEST(OstrelReverb, NormalControlsAreNotLimited) {
    struct Case {
        float roomSize, absorption, density;
    };
    for (const Case& c : {Case{0.0f, 0.0f, 0.0f}, Case{1.0f, 1.0f, 62.9f}, Case{1.26f, 0.5f, 50.0f}}) {
        OstrelReverb r;
        ASSERT_TRUE(r.open(48000.0f, 0.0f));
        r.setDensity(c.density);
        r.setRoomSize(c.roomSize);
        r.setAbsorption(c.absorption);
        EXPECT_EQ(r.comb(kR, 7).feedback, (c.roomSize * 40.0f / 128.0f) * 0.48f + 0.81f);
        EXPECT_EQ(r.comb(kR, 7).damp1, c.absorption * 0.4f);
        EXPECT_EQ(r.comb(kR, 7).damp2, 1.0f - c.absorption * 0.4f);
        EXPECT_EQ(r.allpass(kR, 3).feedback, c.density / 70.0f + 0.1f);
    }
}

TEST(OstrelReverb, ABlockThatIsNotAudioLeavesNoTrace) {
    // One block of NaN, infinity or an absurd level once left the reverb NaN for good. It may
    // still come out of the combs within one comb length; after that the output is again what
    // the reverb makes of the input.
    const float cases[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f};
    // A bad block of 480 samples goes into both channels at one second. settled = 48000 + 480 + 2
    // × 1667 = 51814, past the block plus twice the longest comb, the right comb 7. The peak over
    // the last second must stay within a factor of two of the clean run.
    const int rate = 48000, block = 480;
    const Controls c;
    const auto inL = noise(3 * rate, 41), inR = noise(3 * rate, 42);
    auto tailPeak = [&](const std::vector<float>& v) {
        float m = 0.0f;
        for (size_t i = 2 * rate; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
        return m;
    };
    OstrelReverb clean;
    ASSERT_TRUE(clean.open(rate, c.roomSize));
    std::vector<float> cleanL, cleanR;
    run(clean, c, inL, inR, cleanL, cleanR, block);
    for (float bad : cases) {
        OstrelReverb r;
        ASSERT_TRUE(r.open(rate, c.roomSize));
        auto hitL = inL, hitR = inR;
        std::fill_n(hitL.begin() + rate, block, bad);
        std::fill_n(hitR.begin() + rate, block, bad);
        std::vector<float> outL, outR;
        run(r, c, hitL, hitR, outL, outR, block);
        const int settled = rate + block + 2 * OstrelReverb::stageLength(rate, 1617 + 50);
        for (size_t i = settled; i < outL.size(); ++i)
            ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << bad << " at " << i;
        EXPECT_LT(tailPeak(outL), 2.0f * tailPeak(cleanL)) << bad;
        EXPECT_GT(tailPeak(outL), 0.5f * tailPeak(cleanL)) << bad;
    }
}
