#include "kessa_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

using namespace kessa;
using namespace kessa_test;

namespace {
VstIntPtr Dispatch(AEffect* e, VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0) {
    return e->dispatcher(e, op, index, value, ptr, opt);
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Answers the pin-connection request: input pin 1 unconnected.
VstIntPtr MonoInputHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == kAudioMasterPinConnected) return index == 1 ? 1 : 0;
    return 0;
}

VstIntPtr NoVersionHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) {
    return 0;
}
} // namespace

TEST(Effect, RecordAndAnswers) {
    auto owner = MakeEffect(0);
    AEffect* e = owner->getAeffect();
    EXPECT_EQ(e->uniqueID, VstFourCC('K', 'S', 'v', '1'));
    EXPECT_EQ(e->numPrograms, 48);
    EXPECT_EQ(e->numParams, 27);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->flags, effFlagsHasVu | effFlagsCanMono | effFlagsCanReplacing); // no editor yet
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->initialDelay, 0);
    char text[256] = {};
    struct Case {
        VstInt32 op;
        VstIntPtr want;
    } cases[] = {{effGetVstVersion, 2300},
                 {effGetPlugCategory, 0},
                 {effGetNumProgramCategories, 1},
                 {effCanBeAutomated, 1},
                 {effGetTailSize, 0},
                 {effGetVendorVersion, 0},
                 {effGetEffectName, 0},
                 {effGetProductString, 0},
                 {effSetBypass, 0},
                 {effGetVendorString, 1},
                 {effIdentify, kEffectIdentify},
                 {effGetProgram, 0}};
    for (const auto& c : cases) EXPECT_EQ(Dispatch(e, c.op, 0, 0, text), c.want) << "opcode " << c.op;
    Dispatch(e, effGetVendorString, 0, 0, text);
    EXPECT_STREQ(text, "Tavi");
    std::strcpy(text, "untouched");
    Dispatch(e, effGetParamLabel, 5, 0, text);
    Dispatch(e, effGetParamDisplay, 5, 0, text);
    EXPECT_STREQ(text, "untouched");
}

TEST(Effect, EntryNeedsAHostVersion) {
    EXPECT_EQ(kessa::CreateEffect(NoVersionHost), nullptr);
    EXPECT_EQ(kessa::CreateEffect(nullptr), nullptr);
    AEffect* e = kessa::CreateEffect(QuietHost);
    ASSERT_NE(e, nullptr);
    char name[64] = {};
    Dispatch(e, effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Send - Natural Hall");
    Dispatch(e, effClose); // ends the effect
}

TEST(Effect, ProgramTableAndNames) {
    auto e = MakeEffect(0);
    struct Case {
        int program;
        const char* name;
        int param;
        float value;
    } cases[] = {
        {0, "Send - Natural Hall", kParamEarlySize, 0.54f},
        {16, "Send - Barrel", kParamStereoImage, 0.715f},
        {17, "Insert - Natural Hall", kParamWet, 0.775f},
        {31, "Insert - Resonance", kParamLateEQFreq2, 1.0f}, // 1.0067 in the table, limited on load
        {41, "FX - Dron (Move Room Size)", kParamReverbTime, 0.97f},
        {46, "FX - xDrums (Move Room Size)", kParamEarlyEQFreq1, -0.0477f},
        {47, "FX - zDrums (Move ER Size)", kParamWallEQGain2, 0.4945f},
    };
    char text[128];
    for (const auto& c : cases) {
        EXPECT_TRUE(e->getProgramNameIndexed(0, c.program, text));
        EXPECT_STREQ(text, c.name);
        Dispatch(e->getAeffect(), effSetProgram, 0, c.program);
        e->getProgramName(text);
        EXPECT_STREQ(text, c.name);
        EXPECT_FLOAT_EQ(e->getParameter(c.param), c.value) << c.name;
        EXPECT_EQ(e->getParameter(0), 0.0f);
        EXPECT_EQ(e->getParameter(kParamBypass), 0.0f);
    }
    std::strcpy(text, "untouched");
    EXPECT_TRUE(e->getProgramNameIndexed(0, 48, text)); // answers true, writes nothing
    EXPECT_STREQ(text, "untouched");
    Dispatch(e->getAeffect(), effSetProgram, 0, 48); // ignored: the host's count stops at 48
    EXPECT_EQ(e->getProgram(), 47);

    const char* names[] = {"Bypass",          "Early Size",      "Reverb Time",
                           "Room Size",       "Stereo Width",    "Wet",
                           "Input Mix",       "Late Level",      "EarlyLevel",
                           "Diffusion",       "Pre Delay",       "Gate",
                           "Stereo Image",    "Early EQ Freq 1", "Early EQ Gain 1",
                           "Early EQ Freq 2", "Early EQ Gain 2", "Late EQ Freq 1",
                           "Late EQ Gain 1",  "Late EQ Freq 2",  "Late EQ Gain 2",
                           "Wall EQ Freq 1",  "Wall EQ Gain 1",  "Wall EQ Freq 2",
                           "Wall EQ Gain 2"};
    for (int i = 2; i < kNumParams; ++i) {
        Dispatch(e->getAeffect(), effGetParamName, i, 0, text);
        EXPECT_STREQ(text, names[i - 2]);
    }
    for (int i : {0, 1}) {
        std::strcpy(text, "untouched");
        e->getParameterName(i, text);
        EXPECT_STREQ(text, "untouched");
    }
}

TEST(Effect, ParameterLimitsAndWriteBack) {
    auto e = MakeEffect(0);
    struct Case {
        int index;
        float value, stored;
    } cases[] = {
        {kParamRoomSize, 1.7f, 1.0f},    {kParamRoomSize, -0.2f, 0.0f},  {kParamWallEQGain1, 0.8f, 0.5f},
        {kParamWallEQGain2, 0.9f, 0.5f}, {kParamWallEQGain1, 0.3f, 0.3f}, {kParamLateEQGain1, 0.8f, 0.8f},
        {kParamGate, 0.25f, 0.25f},
    };
    for (const auto& c : cases) {
        e->setParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(e->getParameter(c.index), c.stored) << c.index << " " << c.value;
    }
    EXPECT_EQ(e->getParameter(27), 0.0f);
    EXPECT_EQ(e->getParameter(-1), 0.0f);
    e->setParameter(27, 0.5f); // out of range: nothing stored anywhere
    e->setParameter(kParamRoomSize, std::nanf(""));
    EXPECT_FLOAT_EQ(e->getParameter(kParamRoomSize), 0.0f);

    char longName[64];
    std::strcpy(longName, "0123456789012345678901234567890123456789"); // 40 characters
    e->setProgramName(longName);
    char back[64];
    e->getProgramName(back);
    EXPECT_EQ(std::string(back), std::string(longName, 31));
}

TEST(Effect, BypassFromParameterTwoSurvivesProgramChanges) {
    auto e = MakeEffect(0);
    e->setParameter(kParamBypass, 0.5f);
    EXPECT_FALSE(e->Bypassed); // strictly above one half
    e->setParameter(kParamBypass, 0.6f);
    EXPECT_TRUE(e->Bypassed);
    e->setProgram(5);
    EXPECT_TRUE(e->Bypassed);

    auto in = Block(Noise(700, 1), Noise(700, 2));
    Block replaced(700, 9.0f);
    e->processReplacing(in.p, replaced.p, 700);
    EXPECT_TRUE(SameBits(replaced.l, in.l));
    EXPECT_TRUE(SameBits(replaced.r, in.r));
    Block added(700, 0.25f);
    e->process(in.p, added.p, 700);
    for (int i = 0; i < 700; ++i) {
        ASSERT_EQ(added.l[i], 0.25f + in.l[i]);
        ASSERT_EQ(added.r[i], 0.25f + in.r[i]);
    }
}

TEST(Effect, OutputDoesNotDependOnHowTheHostCutsBlocks) {
    // 5000 frames in one call run as chunks of 4096 and 904; smaller host blocks must give
    // the same samples. Program 8 has the gate, 28 a long pre-delay.
    for (int program : {0, 8, 28, 39}) {
        auto in = Block(Noise(15000, 3), Noise(15000, 4));
        Block reference(0);
        for (std::int32_t block : {5000, 480, 4096, 1, 333}) {
            auto e = MakeEffect(program);
            Block out = Render(*e, in, block);
            if (reference.l.empty()) {
                reference = out;
                continue;
            }
            EXPECT_TRUE(SameBits(out.l, reference.l)) << "program " << program << " block " << block;
            EXPECT_TRUE(SameBits(out.r, reference.r)) << "program " << program << " block " << block;
        }
    }
}

TEST(Effect, ProcessAddsWhatProcessReplacingWrites) {
    auto a = MakeEffect(0), b = MakeEffect(0);
    auto in = Block(Noise(5000, 5), Noise(5000, 6));
    Block replaced(5000, 3.0f), added(5000, 0.5f);
    a->processReplacing(in.p, replaced.p, 5000);
    b->process(in.p, added.p, 5000);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(added.l[i], 0.5f + replaced.l[i]);
}

TEST(Effect, ZeroFramesWriteNothing) {
    auto e = MakeEffect(0);
    Block in(16, 0.5f), out(16, 7.0f);
    e->processReplacing(in.p, out.p, 0);
    e->process(in.p, out.p, 0);
    for (float v : out.l) EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(e->InLevelL, 0.0f);
}

TEST(Effect, UnconnectedRightInputTakesTheLeft) {
    auto mono = std::make_unique<AParametricEQ>(MonoInputHost);
    mono->setSampleRate(48000);
    mono->resume();
    auto stereo = MakeEffect(0);
    auto left = Noise(3000, 8);
    Block in(left, std::vector<float>(3000, 0.0f)), both(left, left);
    Block a = Render(*mono, in, 480), b = Render(*stereo, both, 480);
    EXPECT_TRUE(SameBits(a.l, b.l));
    EXPECT_TRUE(SameBits(a.r, b.r));
}

TEST(Effect, MetersClipLampsAndVu) {
    auto e = MakeEffect(17); // an insert program: dry signal in the output
    Block loud(480, 1.0f);
    Render(*e, loud, 480);
    EXPECT_TRUE(e->InClipL);
    EXPECT_TRUE(e->InClipR);
    EXPECT_FLOAT_EQ(e->InLevelL, 1.0f);
    Block quiet(48000, 0.0f);
    Render(*e, quiet, 480);
    EXPECT_TRUE(e->InClipL);       // sticky until the editor clears it
    EXPECT_LT(e->InLevelL, 0.45f); // 0.4 per second
    EXPECT_GT(e->InLevelL, 0.35f);
    const float vu = (e->OutLevelL + e->OutLevelR) * 0.5f;
    EXPECT_EQ(e->getVu(), vu);
    EXPECT_EQ(Dispatch(e->getAeffect(), effGetVu), std::lround(vu * 32767.0f));
}

TEST(Effect, GoniometerKeeps512FramesOfEvery2048) {
    auto e = MakeEffect(0);
    e->setParameter(kParamWet, 0.7937005f); // dry at unity
    e->setParameter(kParamLateLevel, 0.0f);
    e->setParameter(kParamEarlyLevel, 0.0f);
    std::vector<float> ramp(3000);
    for (int i = 0; i < 3000; ++i) ramp[i] = static_cast<float>(i) * 1e-4f;
    Block first(std::vector<float>(ramp.begin(), ramp.begin() + 2000),
                std::vector<float>(ramp.begin(), ramp.begin() + 2000));
    Render(*e, first, 2000);
    // Frame i lands at index (i + 1) mod 2048 when that is below 512.
    EXPECT_NEAR(e->GonioBuffer.left.data[1], ramp[0], 1e-6f);
    EXPECT_NEAR(e->GonioBuffer.left.data[511], ramp[510], 1e-6f);
    EXPECT_EQ(e->GonioBuffer.left.data[0], 0.0f);
    Block rest(std::vector<float>(ramp.begin() + 2000, ramp.end()),
               std::vector<float>(ramp.begin() + 2000, ramp.end()));
    Render(*e, rest, 1000);
    EXPECT_NEAR(e->GonioBuffer.left.data[0], ramp[2047], 1e-6f);
    EXPECT_NEAR(e->GonioBuffer.right.data[100], ramp[2147], 1e-6f);
    EXPECT_EQ(e->GonioIndex, 3000 % 2048);
}

// The scope repaints when the counter moves: only blocks that store frames move it.
TEST(Effect, GoniometerCounterMovesOnlyForBlocksThatStoreFrames) {
    auto e = MakeEffect(0);
    struct Case {
        int frames; // the next block; the index starts at 0
        bool stores;
    };
    // Frames land at indices 1..600, 601..1600, 1601..2047 and 0..52, 53..1052, 1053..2047 and 0.
    for (Case c : {Case{600, true}, {1000, false}, {500, true}, {1000, true}, {996, true}}) {
        const std::uint32_t before = e->GonioSequence.load();
        Block in(Noise(c.frames, 3), Noise(c.frames, 4));
        Render(*e, in, c.frames);
        EXPECT_EQ(e->GonioSequence.load() != before, c.stores) << c.frames << " at " << e->GonioIndex;
        EXPECT_EQ(e->GonioSequence.load() % 2, 0u);
    }
    EXPECT_EQ(e->GonioIndex, (600 + 1000 + 500 + 1000 + 996) % 2048);
}

TEST(Effect, LatePathOffLeavesDryAndEarly) {
    auto e = MakeEffect(17);
    e->setParameter(kParamLateLevel, 0.0f);
    e->setParameter(kParamEarlyLevel, 0.0f);
    e->setParameter(kParamWet, 1.0f);
    auto in = Block(Noise(2000, 9), Noise(2000, 10));
    Block out = Render(*e, in, 500);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(out.l[i], 2.0f * in.l[i]); // +6 dB dry only
}

TEST(Effect, SilenceDecaysToExactZero) {
    // Feedback tails are flushed instead of sinking into denormals: after the tail has died
    // the output is exactly zero and stays free of denormals all the way.
    auto e = MakeEffect(1); // the large hall
    auto in = Block(Noise(48000, 13), Noise(48000, 14));
    Render(*e, in, 480);
    Block silence(48000);
    bool denormal = false;
    float last = 1;
    for (int second = 0; second < 40 && last != 0.0f; ++second) {
        Block out = Render(*e, silence, 480);
        for (float v : out.l) denormal = denormal || std::fpclassify(v) == FP_SUBNORMAL;
        last = std::max(GetMaxAbs32({48000, out.l.data(), 0}), GetMaxAbs32({48000, out.r.data(), 0}));
    }
    EXPECT_FALSE(denormal);
    EXPECT_EQ(last, 0.0f);
}

TEST(Effect, EachChunkTakesOneConsistentSet) {
    auto e = MakeEffect(0);
    e->setParameter(kParamRoomSize, 1.0f);
    EXPECT_EQ(e->Reverb.lengths[kAllPasses], 1175); // not yet: the audio thread takes it
    Block b(16);
    Render(*e, b, 16);
    EXPECT_EQ(e->Reverb.lengths[kAllPasses], 4700);
    // Many changes between two chunks: the newest wins.
    for (float v : {0.1f, 0.2f, 0.5f}) e->setParameter(kParamRoomSize, v);
    Render(*e, b, 16);
    EXPECT_EQ(e->Reverb.lengths[kAllPasses], 1175);
}

TEST(Effect, HostValuesBelowZeroAreStoredAsZero) {
    // Each bad value once gave peaks of 5e5, 47 or NaN that even a program change kept.
    struct Case {
        int index;
        float value;
    } cases[] = {{kParamEarlyEQFreq2, -1.0f}, {kParamLateEQFreq2, -0.25f}, {kParamWet, -1e30f},
                 {kParamReverbTime, -0.3f},  {kParamPreDelay, -0.3f},    {kParamRoomSize, -0.3f}};
    const auto in = Block(Noise(9600, 15), Noise(9600, 16));
    for (const auto& c : cases) {
        auto bad = MakeEffect(0), zero = MakeEffect(0);
        bad->setParameter(c.index, c.value);
        zero->setParameter(c.index, 0.0f);
        EXPECT_EQ(bad->getParameter(c.index), 0.0f) << c.index;
        EXPECT_EQ(bad->Programs[0].params[c.index], 0.0f) << c.index;
        // Away to another program and back: the stored program is what a 0 would have made.
        for (auto* e : {bad.get(), zero.get()}) {
            e->setProgram(1);
            e->setProgram(0);
            e->resume();
        }
        const Block a = Render(*bad, in, 480), b = Render(*zero, in, 480);
        ASSERT_EQ(a.l, b.l) << c.index;
        ASSERT_EQ(a.r, b.r) << c.index;
        for (float v : a.l) ASSERT_TRUE(std::isfinite(v)) << c.index;
    }
}

TEST(Effect, BuiltInValuesBelowZeroStayAsStored) {
    // Some built-in programs hold EQ corners a little below 0; their sound depends on them.
    auto e = MakeEffect(0);
    for (int program = 0; program < kNumPrograms; ++program) {
        e->setProgram(program);
        for (int i = 2; i < kNumParams; ++i)
            EXPECT_EQ(e->getParameter(i), std::min(kBuiltInPrograms[program].params[i], 1.0f))
                << program << " " << i;
    }
}

TEST(Effect, ChunkRunsTheStagesInTheirOrder) {
    // The chain written stage by stage on a twin effect's processors: meters aside, the
    // effect's output must be the same, bit for bit, whatever it runs side by side.
    for (int program : {0, 8, 17, 28, 41}) {
        auto e = MakeEffect(program), twin = MakeEffect(program);
        auto in = Block(Noise(3 * 4096, 17), Noise(3 * 4096, 18));
        Block got = Render(*e, in, 4096);
        Block want(in.l.size());
        for (int c = 0; c < 3; ++c) {
            twin->TakeSettings();
            const float* p = twin->CurrentSettings().params;
            Block chunk(std::vector<float>(in.l.begin() + 4096 * c, in.l.begin() + 4096 * (c + 1)),
                        std::vector<float>(in.r.begin() + 4096 * c, in.r.begin() + 4096 * (c + 1)));
            Block out = chunk, early = chunk;
            TStereoSample32 o = out.desc(), x = chunk.desc(), er = early.desc();
            if (p[kParamEarlyLevel] > 0) twin->Early.ProcessStereoWetOnly(er);
            if (p[kParamLateLevel] > 0) {
                twin->Reverb.diffusion = p[kParamDiffusion];
                twin->Reverb.stereoOffset = RoundHalfEven(p[kParamStereoWidth] * 100.0);
                twin->Reverb.inputMix = p[kParamInputMix];
                twin->PreDelay.delay = RoundHalfEven(p[kParamPreDelay] * 48000.0 * 0.1);
                twin->PreDelay.ProcessStereo(o);
                twin->Reverb.ProcessWithWetOnly(o);
            } else {
                o.Clear();
            }
            if (p[kParamGate] > 0) {
                twin->Gate.attack = 0.05f;
                twin->Gate.release = 0.5f;
                twin->Gate.threshold = (p[kParamGate] - 1.1f) * 60.0f;
                twin->Gate.depth = 1.0f;
                twin->Gate.Process(o);
            }
            if (p[kParamStereoImage] != 0.5f) ScaleStereoImage(o, 2.0f * p[kParamStereoImage]);
            MixInStereo32(o, x, 2.0f * p[kParamWet] * p[kParamWet] * p[kParamWet]);
            if (p[kParamEarlyLevel] > 0)
                MixInStereo32(o, er, 2.0f * p[kParamEarlyLevel] * p[kParamEarlyLevel] * p[kParamEarlyLevel]);
            std::copy(out.l.begin(), out.l.end(), want.l.begin() + 4096 * c);
            std::copy(out.r.begin(), out.r.end(), want.r.begin() + 4096 * c);
        }
        EXPECT_TRUE(SameBits(got.l, want.l)) << "program " << program;
        EXPECT_TRUE(SameBits(got.r, want.r)) << "program " << program;
    }
}

TEST(Effect, ParameterChangesWhileTheAudioThreadRuns) {
    // The interface thread derives and publishes sets while the audio thread takes them at
    // chunk starts; nothing is shared beyond the published sets and atomics (run under
    // ThreadSanitizer to see it), and the audio stays finite throughout.
    auto e = MakeEffect(0);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        unsigned seed = 5;
        for (int i = 0; i < 3000 && !stop; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int index = 3 + static_cast<int>(seed % 24);
            e->setParameter(index, static_cast<float>(seed >> 8) / (1 << 24));
            if (i % 500 == 0) e->setProgram(static_cast<int>(seed % kNumPrograms));
        }
    });
    auto in = Block(Noise(480, 23), Noise(480, 24));
    Block out(480);
    bool finite = true;
    for (int b = 0; b < 400; ++b) {
        e->processReplacing(in.p, out.p, 480);
        for (float v : out.l) finite = finite && std::isfinite(v);
    }
    stop = true;
    ui.join();
    EXPECT_TRUE(finite);
}

TEST(Effect, ResumeClearsTheTailButNotTheMeters) {
    // After a reset nothing from before it may sound again: the pre-delay, early ring, comb
    // lines, diffusers and filter histories are cleared; the meters and the gate carry on.
    for (int program : {0, 1, 8, 17}) {
        auto e = MakeEffect(program);
        auto noise = Block(Noise(9600, 25), Noise(9600, 26));
        Render(*e, noise, 480);
        const float level = e->OutLevelL;
        EXPECT_GT(level, 0.0f);
        Dispatch(e->getAeffect(), effMainsChanged, 0, 0); // suspend
        Dispatch(e->getAeffect(), effMainsChanged, 0, 1); // resume
        EXPECT_EQ(e->OutLevelL, level);
        Block silence(9600);
        Block out = Render(*e, silence, 480);
        EXPECT_EQ(GetMaxAbs32({9600, out.l.data(), 0}), 0.0f) << "program " << program;
        EXPECT_EQ(GetMaxAbs32({9600, out.r.data(), 0}), 0.0f) << "program " << program;
    }
}

TEST(Effect, ABlockThatIsNotAudioLeavesNoTrace) {
    // One host block of NaN, infinity or an absurd level once left the reverb NaN (or at 1e14)
    // for good; from the next block on the output is again what the reverb makes of the input.
    const float cases[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f};
    const std::int32_t rate = 48000, block = 480;
    const auto in = Block(Noise(4 * rate, 31), Noise(4 * rate, 32));
    auto reference = MakeEffect(0);
    const Block clean = Render(*reference, in, block);
    auto peak = [](const Block& b, std::int32_t from) {
        float m = 0.0f;
        for (std::size_t i = from; i < b.l.size(); ++i) m = std::max({m, std::fabs(b.l[i]), std::fabs(b.r[i])});
        return m;
    };
    for (float bad : cases) {
        Block hit = in;
        std::fill_n(hit.l.begin() + rate, block, bad);
        std::fill_n(hit.r.begin() + rate, block, bad);
        auto e = MakeEffect(0);
        const Block out = Render(*e, hit, block);
        for (std::size_t i = rate + block; i < out.l.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << bad << " at " << i;
        // Two seconds on, the level is the clean run's again (same input, a different tail).
        const float late = peak(out, 2 * rate), expected = peak(clean, 2 * rate);
        EXPECT_LT(late, 2.0f * expected) << bad;
        EXPECT_GT(late, 0.5f * expected) << bad;
        EXPECT_TRUE(std::isfinite(e->InLevelL.load()) && std::isfinite(e->OutLevelL.load())) << bad;
    }
}

TEST(Effect, AutomationStaysWithinWhatItsSettingsMakeHeldStill) {
    // Parameters or programs changed between host blocks once peaked at many times what any
    // of the settings visited gives held still (EQ sections went on from the histories of
    // their old designs). Each row: a seed for the changes, and whether whole programs change.
    struct Case {
        unsigned seed;
        bool programs;
    } cases[] = {{1, false}, {4, false}, {5, false}, {1, true}, {2, true}};
    constexpr std::int32_t kRate = 48000, kBlock = 480, kBlocks = 400, kEvery = 10;
    const auto in = Block(Noise(kBlocks * kBlock, 5), Noise(kBlocks * kBlock, 6));
    const Block second(std::vector<float>(in.l.begin(), in.l.begin() + kRate),
                       std::vector<float>(in.r.begin(), in.r.begin() + kRate));
    auto peak = [](const Block& b) {
        float m = 0.0f;
        for (std::size_t i = 0; i < b.l.size(); ++i) m = std::max({m, std::fabs(b.l[i]), std::fabs(b.r[i])});
        return m;
    };
    for (const Case& c : cases) {
        unsigned rng = c.seed;
        auto next = [&rng] { return rng = rng * 1664525u + 1013904223u; };
        auto e = MakeEffect(0);
        std::vector<std::vector<float>> visited;
        float automated = 0.0f;
        Block out(kBlock);
        for (int b = 0; b < kBlocks; ++b) {
            if (b % kEvery == 0) {
                if (b > 0 && c.programs)
                    e->setProgram(static_cast<int>(next() >> 8) % kNumPrograms);
                else if (b > 0)
                    e->setParameter(3 + static_cast<int>(next() >> 8) % (kNumParams - 3),
                                    static_cast<float>(next() >> 8) / (1 << 24));
                const float* p = e->Programs[e->getProgram()].params;
                visited.emplace_back(p, p + kNumParams);
            }
            float* ins[2] = {const_cast<float*>(in.l.data()) + b * kBlock, const_cast<float*>(in.r.data()) + b * kBlock};
            float* outs[2] = {out.l.data(), out.r.data()};
            e->processReplacing(ins, outs, kBlock);
            automated = std::max(automated, peak(out));
        }
        float still = 0.0f;
        for (const auto& p : visited) {
            auto f = MakeEffect(0);
            ++f->ProgramLoadDepth; // the values as stored, built-in ones below 0 included
            for (int i = 2; i < kNumParams; ++i) f->setParameter(i, p[i]);
            --f->ProgramLoadDepth;
            f->resume();
            still = std::max(still, peak(Render(*f, second, kBlock)));
        }
        EXPECT_LE(automated, 2.0f * still) << "seed " << c.seed << (c.programs ? " programs" : " parameters");
    }
}

TEST(Filters, SectionsSwitchedWhileRunningGoOnFromTheirState) {
    // A high shelf dropped to 20 Hz mid-stream once rang its old outputs up a hundredfold.
    // Carried over, the switched section continues as the new design would from the old
    // one's state: for one design into itself nothing changes, and a switch stays bounded.
    // From a flat shelf or one a parameter step off flat (its outputs are its inputs up to
    // rounding) nothing is read back: the rounding once came back as a state 1e8 times the signal.
    auto shelf = [](float hz, float db) {
        TIIRStereoFilter f;
        f.SetSampleRate(48000);
        f.SetFrequency(hz);
        f.SetdbGain(db);
        f.SetSlope(0.4f);
        f.left.InitHighShelf();
        f.right.InitHighShelf();
        return f;
    };
    struct Case {
        float fromHz, fromDb, toHz, toDb;
    } cases[] = {{5000, 24, 20, 24},
                 {20000, -24, 20, -24},
                 {20, 24, 20, -24},
                 {300, 0, 25, 12},
                 {28.5f, 48.0f / (1 << 24), 5800, 13.6f},
                 {1000, 6, 1000, 6}};
    for (const Case& c : cases) {
        TIIRStereoFilter f = shelf(c.fromHz, c.fromDb);
        f.InitBuffers();
        auto x = Block(Noise(4800, 21), Noise(4800, 22));
        f.Process(x.desc());
        const TIIRFilter before = f.left;
        f.AdoptDesign(shelf(c.toHz, c.toDb));
        if (c.fromHz == c.toHz && c.fromDb == c.toDb) {
            EXPECT_EQ(std::memcmp(before.yHist, f.left.yHist, sizeof before.yHist), 0);
            EXPECT_EQ(std::memcmp(before.vecState, f.left.vecState, sizeof before.vecState), 0);
        }
        auto y = Block(Noise(48000, 23), Noise(48000, 24));
        f.Process(y.desc());
        float m = 0.0f;
        for (float v : y.l) m = std::max(m, std::fabs(v));
        // The new design's own gain on noise of 0.5 is at most 16 (24 dB); a ringing
        // mismatch went far past it.
        EXPECT_LT(m, 16.0f) << c.fromHz << " -> " << c.toHz;
    }
}
