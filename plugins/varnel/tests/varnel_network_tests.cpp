// The reverb network: its sizes and coefficients against worked figures, and its audio loop
// against a plain textbook formulation with one history per all-pass input and output.
#include "TeomaNetwork.h"
#include "TeomaReverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Normalized Decay of the default program, which the LCD test shows as 1200.
constexpr double kDefaultDecay = 0.422211;

// Default settings with only Decay replaced, in the order mix, predelay, decay, LP cut, level.
TeomaValues valuesWithDecay(double decay) {
    return {0.5, 0.128514, decay, 0.864386, 5.0 / 6.0};
}

// The lengths depend on the rate alone: the 48 kHz row is the 44.1 kHz one scaled by 48000/44100
// and rounded, e.g. 11135 → 12119.7 → 12120 and 210 → 228.6 → 229.
TEST(TeomaNetworkSizes, FixedLengthsPerRate) {
    struct Case {
        double fs;
        std::int32_t n, d1, d2, k1, k2, j1, j2;
    } cases[] = {
        {44100, 11135, 210, 562, 1191, 1367, 1147, 1345},
        {48000, 12120, 229, 611, 1296, 1488, 1248, 1464},
    };
    for (const auto& c : cases) {
        TeomaNetwork net;
        ASSERT_TRUE(net.setSampleRate(c.fs));
        const auto& f = net.fixedLengths();
        // length() also sets the size of every history in ReferenceNetwork below.
        EXPECT_EQ(net.length(), c.n) << c.fs;
        EXPECT_EQ(f.d1, c.d1) << c.fs;
        EXPECT_EQ(f.d2, c.d2) << c.fs;
        EXPECT_EQ(f.k1, c.k1) << c.fs;
        EXPECT_EQ(f.k2, c.k2) << c.fs;
        EXPECT_EQ(f.j1, c.j1) << c.fs;
        EXPECT_EQ(f.j2, c.j2) << c.fs;
    }
}

TEST(TeomaCoefficients, DecayDrivesLinesDiffusionAndGains) {
    using Lines = std::array<std::int32_t, 8>;
    struct Case {
        double fs, decay;
        Lines lines;
        // g1 and g2 are NaN where the gains are not checked, and the effective decay gets a looser
        // tolerance away from Decay 0.
        double effectiveDecay, tolerance, g1, g2;
    } cases[] = {
        {44100, 0.0, {949, 778, 683, 602, 554, 513, 451, 405}, 270.736, 5e-4, 0.70426, 0.39225},
        {44100, 1.0, {8288, 6797, 5963, 5256, 4840, 4483, 3943, 3538}, 24405.3, 0.05, 0.83920, 0.625},
        {44100, kDefaultDecay, {2369, 1943, 1704, 1502, 1384, 1281, 1127, 1011}, 1310.5, 0.05, NAN, NAN},
        {48000, kDefaultDecay, {2579, 2115, 1855, 1635, 1506, 1395, 1227, 1101}, 1310.5, 0.05, NAN, NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fs " << c.fs << " decay " << c.decay);
        const TeomaCoefficients k = computeTeomaCoefficients(valuesWithDecay(c.decay), c.fs);
        // std::to_array turns the C array lineLength into a std::array so that it compares with
        // Lines.
        EXPECT_EQ(Lines(std::to_array(k.lineLength)), c.lines);
        EXPECT_NEAR(k.effectiveDecayMs, c.effectiveDecay, c.tolerance);
        if (!std::isnan(c.g1)) {
            EXPECT_NEAR(k.g1, c.g1, 5e-6);
            EXPECT_NEAR(k.g2, c.g2, 5e-6);
        }
        // The output all-passes share the second diffuser's gain exactly.
        EXPECT_EQ(k.g3, k.g2);
        EXPECT_EQ(k.g4, k.g2);
        // The eight line weights must sum to 1 within 1e-12.
        double weights = 0;
        for (double w : k.w) weights += w;
        EXPECT_NEAR(weights, 1.0, 1e-12);
    }
    // The nominal figures behind the table: diffusion 94 ms at Decay 0, decay 8 s at Decay 1,
    // where the second diffuser's gain (0.6263) is held at its limit.
    EXPECT_DOUBLE_EQ(computeTeomaCoefficients(valuesWithDecay(0), 44100).diffusionMs, 94.0);
    EXPECT_NEAR(computeTeomaCoefficients(valuesWithDecay(1), 44100).decayMs, 8000.0, 1e-9);
    EXPECT_NEAR(std::pow(10.0, -3.0 * 12.735 / 188.0), 0.6263, 5e-5);
}

// Worked figures at 44.1 kHz: Predelay 0 gives 44 samples (about 1 ms), 1 gives 11025 (250 ms) and
// the default gives 1455 (33 ms, or 1584 at 48 kHz); Level 1, 0 and 5/6 give gains 1.41254,
// 0.177828 and 1.0, that is +3 dB, −15 dB and 0 dB.
TEST(TeomaCoefficients, PredelayAndLevel) {
    struct Case {
        double fs, predelay, level;
        std::int32_t samples;
        double gain;
    } cases[] = {
        {44100, 0.128514, 5.0 / 6.0, 1455, 1.0},
        {44100, 0.0, 1.0, 44, 1.41254},
        {44100, 1.0, 0.0, 11025, 0.177828},
        {48000, 0.128514, 5.0 / 6.0, 1584, 1.0},
    };
    for (const auto& c : cases) {
        TeomaValues v = valuesWithDecay(kDefaultDecay);
        v.predelay = c.predelay;
        v.level = c.level;
        const TeomaCoefficients k = computeTeomaCoefficients(v, c.fs);
        EXPECT_EQ(k.predelay, c.samples) << c.fs << " " << c.predelay;
        EXPECT_NEAR(k.gain, c.gain, 5e-6) << c.level;
    }
}

// The cutoff's top is 10 kHz at 22050 Hz and 16 kHz at 48 kHz, and its bottom is 500 Hz.
TEST(TeomaCoefficients, CutoffFollowsTheRateCeiling) {
    TeomaValues v = valuesWithDecay(kDefaultDecay);
    v.lpCut = 1.0;
    EXPECT_NEAR(computeTeomaCoefficients(v, 22050).cutoffHz, 10000.0, 1e-6);
    EXPECT_NEAR(computeTeomaCoefficients(v, 48000).cutoffHz, 16000.0, 1e-6);
    v.lpCut = 0.0;
    const TeomaCoefficients k = computeTeomaCoefficients(v, 44100);
    EXPECT_DOUBLE_EQ(k.cutoffHz, 500.0);
    // Unity gain at DC: a0·2 / (1 − k) = 0.4.
    EXPECT_NEAR(2.0 * k.a0 / (1.0 - k.k), 0.4, 1e-12);
}

// The network as written out plainly: 21 histories, indices wrapped by modulo.
class ReferenceNetwork {
public:
    // Takes the lengths from a TeomaNetwork so both agree; each of the 21 histories, 13 named ones
    // plus 8 lines, holds n_ samples, so any delay up to n_ can be read.
    explicit ReferenceNetwork(double fs) {
        TeomaNetwork sizes;
        sizes.setSampleRate(fs);
        n_ = sizes.length();
        f_ = sizes.fixedLengths();
        for (auto& b : buf_) b.assign(n_, 0.0);
    }
    void set(const TeomaCoefficients& c) { c_ = c; }

    // Every delayed value is read before anything is written at pos_, so a delay of d returns what
    // was written d frames earlier.
    std::pair<float, float> frame(float inL, float inR) {
        enum { Pre, A1x, A1y, A2x, A2y, OL1x, OL1y, OL2x, OL2y, OR1x, OR1y, OR2x, OR2y, Line0 };
        auto at = [&](int b, int d) { return buf_[b][(pos_ - d + n_) % n_]; };
        // The tiny offset on both inputs is part of the formulation being matched, and the dry
        // path below uses L and R with it.
        const double L = inL + 1e-18, R = inR + 1e-18;
        const double x = L + R;
        // First-order low-pass on the mono sum; at DC, x and e settle so that e(1 − k) = 2·a0·x, a
        // gain of 2·a0/(1 − k).
        const double e = c_.a0 * (x + x1_) + c_.k * e1_;
        x1_ = x;
        e1_ = e;
        // The Pre history holds the filtered e, so the predelay reads filtered input.
        const double pre = at(Pre, c_.predelay);
        // All-pass with separate histories for its input (x) and output (y): u = g·(y[n−d] − in) +
        // x[n−d].
        const double u1 = c_.g1 * (at(A1y, f_.d1) - pre) + at(A1x, f_.d1);
        const double u2 = c_.g2 * (at(A2y, f_.d2) - u1) + at(A2x, f_.d2);
        double l[8], y[8];
        for (int i = 0; i < 8; ++i) {
            l[i] = at(Line0 + i, c_.lineLength[i]);
            y[i] = c_.w[i] * l[i];
        }
        const double QL = y[0] + y[1] + y[2] + y[3] + y[4] - y[5] + y[6] - y[7];
        const double QR = y[0] - y[1] + y[2] - y[3] + y[4] + y[5] + y[6] + y[7];
        const double left1 = c_.g3 * (at(OL1y, f_.k1) - QL) + at(OL1x, f_.k1);
        const double left2 = c_.g4 * (at(OL2y, f_.k2) - left1) + at(OL2x, f_.k2);
        const double right1 = c_.g3 * (at(OR1y, f_.j1) - QR) + at(OR1x, f_.j1);
        const double right2 = c_.g4 * (at(OR2y, f_.j2) - right1) + at(OR2x, f_.j2);
        // Written in enum order, Pre to OR2y: each all-pass gets its input into its x history and
        // its result into its y history, and one stage's result is the next stage's input.
        const double writes[] = {e, pre, u1, u1, u2, QL, left1, left1, left2, QR, right1, right1, right2};
        for (int b = 0; b < Line0; ++b) buf_[b][pos_] = writes[b];
        // Per-line one-pole damping, s = d·s + c·l, updated after the lines were read.
        for (int i = 0; i < 8; ++i) s_[i] = c_.d[i] * s_[i] + c_.c[i] * l[i];
        // A term shared by all lines: the diffused input u2 minus a quarter of the weighted line
        // sum. Each line is written back as its damped output plus G.
        const double G = u2 - 0.25 * (y[0] + y[1] + y[2] + y[3] + y[4] + y[5] + y[6] + y[7]);
        for (int i = 0; i < 8; ++i) buf_[Line0 + i][pos_] = s_[i] + G;
        pos_ = (pos_ + 1) % n_;
        // Output = (mix·wet + dry·input)·gain on each side, rounded to float only at the end.
        return {static_cast<float>((c_.mix * left2 + c_.dry * L) * c_.gain),
                static_cast<float>((c_.mix * right2 + c_.dry * R) * c_.gain)};
    }

private:
    int n_ = 0, pos_ = 0;
    TeomaNetwork::FixedLengths f_;
    TeomaCoefficients c_;
    std::array<std::vector<double>, 21> buf_;
    // State of the input low-pass (the previous x and e) and of the eight damping filters.
    double x1_ = 0, e1_ = 0, s_[8] = {};
};

// Bit for bit, across blocks of odd sizes, the wrap of the write position and parameter
// changes between blocks (a Decay change moves every line at once).
TEST(TeomaNetworkAudio, MatchesThePlainFormulationExactly) {
    for (double fs : {44100.0, 48000.0}) {
        SCOPED_TRACE(fs);
        TeomaNetwork net;
        ASSERT_TRUE(net.setSampleRate(fs));
        ReferenceNetwork ref(fs);
        // A fixed seed makes the input the same on every run.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        const TeomaValues settings[] = {
            {0.5, 0.128514, kDefaultDecay, 0.864386, 5.0 / 6.0},
            {0.8, 0.0, 1.0, 1.0, 1.0},
            {0.3, 1.0, 0.0, 0.0, 0.2},
            {1.0, 0.5, 0.7, 0.5, 5.0 / 6.0},
        };
        std::vector<float> inL(5000), inR(5000), outL(5000), outR(5000);
        int total = 0, mismatches = 0;
        // Runs until three buffer lengths have passed, so the write position wraps at least three
        // times.
        for (int block = 0; total < 3 * net.length(); ++block) {
            // The settings change every third block, cycling through all four.
            const TeomaValues& v = settings[(block / 3) % 4];
            net.update(v);
            // The reference takes the network's own coefficients, so only the audio loop is
            // compared.
            ref.set(net.coefficients());
            // Block sizes run from 1 to 4999, within the 5000-sample buffers: block 0 has 1 frame,
            // block 1 has 978, and block 6 has 864.
            const int frames = 1 + (block * 977) % 4999;
            for (int i = 0; i < frames; ++i)
                inL[i] = sample(rng), inR[i] = block % 5 == 4 ? 0.0f : sample(rng);
            net.run<false>(inL.data(), inR.data(), outL.data(), outR.data(), frames);
            for (int i = 0; i < frames; ++i) {
                const auto [l, r] = ref.frame(inL[i], inR[i]);
                // Floats are compared exactly, so any difference in rounding counts as a mismatch.
                if (l != outL[i] || r != outR[i]) ++mismatches;
            }
            total += frames;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
