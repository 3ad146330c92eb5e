// Varnel's sound as a host hears it: dry/wet, adding versus replacing, stereo spread,
// silence, and processing at any point of the host's set-up sequence.
#include "varnel_fixture.h"

#include <cmath>
#include <random>

namespace {

// Uniform white noise in -0.5..0.5 from a fixed seed, so the same seed gives the same input to
// every effect compared.
std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(frames);
    for (auto& x : v) x = d(rng);
    return v;
}

// Sum of squares from sample from to the end, accumulated in double.
double energy(const std::vector<float>& v, std::size_t from = 0) {
    double e = 0;
    for (std::size_t i = from; i < v.size(); ++i) e += double(v[i]) * v[i];
    return e;
}

// Largest absolute sample; 0 for an empty vector.
float peak(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

// With Mix at 0, each output sample must equal (input + 1e-18) times the Level gain, compared
// exactly.
TEST_F(VarnelTest, MixZeroIsTheDrySignalTimesTheLevel) {
    setRate(48000);
    dispatch(effMainsChanged, 0, 1);
    for (float level : {1.0f, 5.0f / 6.0f, 0.0f}) {
        record->setParameter(record, 0, 0.0f);
        record->setParameter(record, 4, level);
        // The gain for the Level in dB is ten to the power (3 - 18 * (1 - level)) / 20: level 1 is
        // +3 dB, 5/6 is 0 dB and a gain of 1, and 0 is -15 dB.
        const double gain = std::pow(10.0, 0.15 - 0.9 * (1.0 - level));
        auto inL = noise(4096, 1), inR = noise(4096, 2);
        std::vector<float> outL(4096), outR(4096);
        run(inL, inR, outL, outR);
        int wrong = 0;
        for (std::size_t i = 0; i < inL.size(); ++i) {
            wrong += outL[i] != static_cast<float>((inL[i] + 1e-18) * gain);
            wrong += outR[i] != static_cast<float>((inR[i] + 1e-18) * gain);
        }
        EXPECT_EQ(wrong, 0) << level;
    }
}

// With Mix at 1 the output is wet only, and an impulse on the left must reach both outputs after
// the predelay. From sample 33075 on, 0.75 s at 44.1 kHz, the last quarter second must hold under
// a tenth of the left side's energy.
TEST_F(VarnelTest, MixOneIsReverbOnlyAndAnImpulseReachesBothSides) {
    setRate(44100);
    dispatch(effMainsChanged, 0, 1);
    record->setParameter(record, 0, 1.0f);
    const std::int32_t predelay = effect->network().coefficients().predelay; // 1455 samples
    std::vector<float> inL(44100), inR(44100), outL(44100), outR(44100);
    // The right input stays silent, so any sound on the right came through the mono sum.
    inL[0] = 1.0f; // left only
    run(inL, inR, outL, outR);
    // Nothing of the dry impulse, and no wet sound before the predelay has passed.
    for (std::int32_t i = 0; i < predelay; ++i) {
        ASSERT_LT(std::fabs(outL[i]), 1e-15f) << i;
        ASSERT_LT(std::fabs(outR[i]), 1e-15f) << i;
    }
    // The mono sum feeds both sides, through different taps.
    EXPECT_GT(energy(outL), 1e-3);
    EXPECT_GT(energy(outR), 1e-3);
    EXPECT_NE(outL, outR);
    // A decaying tail, not a ringing or growing one.
    EXPECT_LT(energy(outL, 33075), 0.1 * energy(outL));
}

TEST_F(VarnelTest, ProcessAddsWhereProcessReplacingOverwrites) {
    // A second effect with the same rate and resume as record, so both start from the same state
    // and the same input gives the same reverb.
    AEffect* twin = createVarnel(answeringHost);
    ASSERT_NE(twin, nullptr);
    for (AEffect* e : {record, twin}) {
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    auto inL = noise(3000, 3), inR = noise(3000, 4);
    const auto bedL = noise(3000, 5), bedR = noise(3000, 6);
    // Both outputs start from the same bed: processReplacing must overwrite it and process must
    // add to it, so the added result has to equal bed plus replaced, sample for sample.
    std::vector<float> replacedL = bedL, replacedR = bedR, addedL = bedL, addedR = bedR;
    run(inL, inR, replacedL, replacedR);
    float* in[] = {inL.data(), inR.data()};
    float* out[] = {addedL.data(), addedR.data()};
    twin->process(twin, in, out, 3000);
    int wrong = 0;
    for (std::size_t i = 0; i < inL.size(); ++i) {
        wrong += addedL[i] != bedL[i] + replacedL[i];
        wrong += addedR[i] != bedR[i] + replacedR[i];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(replacedL, bedL);
    twin->dispatcher(twin, effClose, 0, 0, nullptr, 0.0f);
}

// Fills the lines with a second of noise and checks that there is a tail, then pauses and resumes;
// a second of silence after that must stay below 1e-15 on both sides.
TEST_F(VarnelTest, SilenceAfterResumeStaysAtTheGuardLevel) {
    setRate(48000);
    dispatch(effSetProgram, 0, 13); // the longest tail
    auto inL = noise(48000, 7), inR = noise(48000, 8);
    std::vector<float> outL(48000), outR(48000);
    run(inL, inR, outL, outR);
    ASSERT_GT(peak(outL), 0.01f);

    dispatch(effMainsChanged, 0, 0);
    dispatch(effMainsChanged, 0, 1);
    std::vector<float> zeros(48000, 0.0f);
    run(zeros, zeros, outL, outR);
    // Nothing of the old tail: no stale filter state writes it back into the emptied lines.
    EXPECT_LT(peak(outL), 1e-15f);
    EXPECT_LT(peak(outR), 1e-15f);
}

TEST_F(VarnelTest, ProcessesBeforeTheHostSetsARate) {
    auto inL = noise(20000, 9), inR = noise(20000, 10);
    // The outputs start as NaN, so a sample the effect leaves unwritten shows up as a non-finite
    // energy.
    std::vector<float> outL(20000, NAN), outR(20000, NAN);
    run(inL, inR, outL, outR);
    EXPECT_EQ(effect->network().length(), 11135);
    EXPECT_TRUE(std::isfinite(energy(outL)) && std::isfinite(energy(outR)));
    // Past the first 2000 samples the right side must carry sound, even though no rate was ever
    // set.
    EXPECT_GT(energy(outR, 2000), 1.0);
}

TEST_F(VarnelTest, ShrinkingTheMemoryKeepsTheWritePositionInside) {
    setRate(96000);
    auto inL = noise(20000, 11), inR = noise(20000, 12);
    std::vector<float> outL(20000), outR(20000);
    run(inL, inR, outL, outR); // the position is now past what 44.1 kHz needs
    ASSERT_GT(effect->network().position(), 11135);
    setRate(44100); // no resume in between
    EXPECT_LT(effect->network().position(), effect->network().length());
    run(inL, inR, outL, outR);
    EXPECT_TRUE(std::isfinite(energy(outL)));
}

TEST(TeomaNetworkWithoutMemory, IsSilent) {
    TeomaNetwork net; // as after a failed allocation
    ASSERT_FALSE(net.ready());
    std::vector<float> in(64, 0.5f), outL(64, 0.25f), outR(64, 0.25f);
    // With no memory, run<true> leaves the output as it was and run<false> writes zeros; the input
    // reaches neither side.
    net.run<true>(in.data(), in.data(), outL.data(), outR.data(), 64);
    EXPECT_EQ(outL, std::vector<float>(64, 0.25f));
    net.run<false>(in.data(), in.data(), outL.data(), outR.data(), 64);
    EXPECT_EQ(outL, std::vector<float>(64, 0.0f));
    EXPECT_EQ(outR, std::vector<float>(64, 0.0f));
}

} // namespace

TEST_F(VarnelTest, ABlockThatIsNotAudioLeavesNoTrace) {
    // One block of NaN, infinity or an absurd level once left the reverb NaN for good; from
    // the next block on the output is again what the reverb makes of the input.
    const float cases[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f};
    const std::size_t rate = 44100, block = 441;
    // Resumes the effect, then runs three seconds of noise in 441-sample blocks. When bad is
    // non-zero, the block that starts at one second is replaced by bad; 0 gives the reference run.
    auto runAll = [&](float bad, std::vector<float>& outL, std::vector<float>& outR) {
        dispatch(effMainsChanged, 0, 1);
        auto inL = noise(3 * rate, 7), inR = noise(3 * rate, 8);
        if (bad != 0.0f) {
            std::fill_n(inL.begin() + rate, block, bad);
            std::fill_n(inR.begin() + rate, block, bad);
        }
        outL.assign(inL.size(), 0.0f);
        outR.assign(inR.size(), 0.0f);
        for (std::size_t at = 0; at < inL.size(); at += block) {
            float* in[] = {inL.data() + at, inR.data() + at};
            float* out[] = {outL.data() + at, outR.data() + at};
            record->processReplacing(record, in, out, static_cast<VstInt32>(block));
        }
    };
    std::vector<float> cleanL, cleanR;
    runAll(0.0f, cleanL, cleanR);
    const std::vector<float> cleanTail(cleanL.begin() + 2 * rate, cleanL.end());
    for (float bad : cases) {
        std::vector<float> outL, outR;
        runAll(bad, outL, outR);
        // From the block after the bad one on, every sample must be finite.
        for (std::size_t i = rate + block; i < outL.size(); ++i)
            ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << bad << " at " << i;
        // The last second must peak within a factor of two either way of the reference run's last
        // second.
        const std::vector<float> tail(outL.begin() + 2 * rate, outL.end());
        EXPECT_LT(peak(tail), 2.0f * peak(cleanTail)) << bad;
        EXPECT_GT(peak(tail), 0.5f * peak(cleanTail)) << bad;
    }
}

TEST_F(VarnelTest, AutomationKeepsTheLevelOfTheSettings) {
    // Random in-range changes between host blocks, as Kessa is tested: the peak stays within
    // twice the loudest of the settings visited, each held still on a fresh effect.
    const std::size_t block = 480, blocks = 400, every = 10;
    // Sets 48 kHz, resumes, then renders frames of the input in 480-sample blocks and returns the
    // peak of both outputs. With values null, it changes one random parameter to a random value
    // every tenth block from block 10 on and records all five settings at each of those points.
    // With values given, the settings are already on the effect and the rng goes unused.
    auto render = [&](AEffect* e, const float* values, std::vector<float>& inL, std::vector<float>& inR,
                      std::size_t frames, unsigned seed) {
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::vector<float> outL(frames), outR(frames);
        std::vector<std::vector<float>> visited;
        float top = 0.0f;
        for (std::size_t b = 0; b * block < frames; ++b) {
            if (!values && b % every == 0) {
                if (b > 0) e->setParameter(e, static_cast<VstInt32>(rng() % 5), value(rng));
                visited.push_back({});
                for (VstInt32 i = 0; i < 5; ++i) visited.back().push_back(e->getParameter(e, i));
            }
            float* in[] = {inL.data() + b * block, inR.data() + b * block};
            float* out[] = {outL.data() + b * block, outR.data() + b * block};
            e->processReplacing(e, in, out, static_cast<VstInt32>(block));
        }
        top = std::max(peak(outL), peak(outR));
        return std::pair{top, visited};
    };
    // 400 blocks of 480 frames make 4 s at 48 kHz, so each automated run records 40 settings, one
    // per 0.1 s.
    auto inL = noise(block * blocks, 5), inR = noise(block * blocks, 6);
    for (unsigned seed : {1u, 4u, 5u}) {
        AEffect* automated = createVarnel(answeringHost);
        ASSERT_NE(automated, nullptr);
        const auto [top, visited] = render(automated, nullptr, inL, inR, inL.size(), seed);
        automated->dispatcher(automated, effClose, 0, 0, nullptr, 0.0f);
        float still = 0.0f;
        // Each recorded setting gets a fresh effect held still for one second; still is the
        // loudest of these.
        for (const auto& v : visited) {
            AEffect* e = createVarnel(answeringHost);
            for (VstInt32 i = 0; i < 5; ++i) e->setParameter(e, i, v[static_cast<std::size_t>(i)]);
            still = std::max(still, render(e, v.data(), inL, inR, 48000, seed).first);
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
        // The automated peak may be at most twice the loudest still setting.
        EXPECT_LE(top, 2.0f * still) << seed;
    }
}
