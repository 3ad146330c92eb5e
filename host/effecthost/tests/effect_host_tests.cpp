// The effect-host contract (IEffectHost.h), held by every host: a VST 2 and an LV2 plug-in, each
// in this process and in a plug-in process of its own, and a chain of one isolated effect. The fixtures of both formats behave
// alike: parameter 0 is a linear gain, the gain fixture reports a delay of 64 frames.
#include "CEffectChain.h"
#include "CIsolatedHost.h"
#include "PluginProcess.h"
#include "effect_host_factory.h"
#include "lv2_state_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Block = std::vector<std::int16_t>;

struct Program {
    std::string name;
    float gain;
};

// What a format's fixtures are and what they answer.
struct Format {
    std::string gain, crash, inf;
    // Locations that do not load, with a part of the reason each gives.
    std::vector<std::pair<std::string, std::string>> refused;
    std::vector<Program> programs;
    std::string gainName; // parameter 0's name
};

const Format& Vst2() {
    static const Format format = {
        TAVI_VST_FIXTURE_DIR "/gain.so",
        TAVI_VST_FIXTURE_DIR "/crash.so",
        TAVI_VST_FIXTURE_DIR "/inf.so",
        {{TAVI_VST_FIXTURE_DIR "/null.so", "null effect"},
         {TAVI_VST_FIXTURE_DIR "/no_entry.so", "no entry point"},
         {"/nonexistent/does_not_exist.so", "does_not_exist.so: cannot open"}}, // the loader's words
        {{"Unity", 1.0f}, {"Half", 0.5f}, {"Double", 2.0f}},
        "", // the fixture names no parameter
    };
    return format;
}

const Format& Lv2() {
    static const Format format = {
        TAVI_LV2_FIXTURE_DIR "/gain.lv2",
        TAVI_LV2_FIXTURE_DIR "/crash_run.lv2",
        TAVI_LV2_INF_BUNDLE,
        {{TAVI_LV2_FIXTURE_DIR "/needs_feature.lv2", "urn:tavi:fixture:unheard-of"},
         {TAVI_LV2_FIXTURE_DIR "/crash_instantiate.lv2", "crashed while instantiating"},
         {"urn:tavi:fixture:not-installed", "no LV2 plug-in urn:tavi:fixture:not-installed"},
         {TAVI_LV2_FIXTURE_DIR, "holds no LV2 plug-in"}},
        {{"默认设置", 0.5f}, {"Loud", 2.0f}, {"Quiet", 0.25f}}, // the plug-in's defaults first
        "Gain",
    };
    return format;
}

struct HostKind {
    const char* name;
    bool lv2;
    bool isolated;
    bool chained = false; // the host in a chain of one
};

// Noise well inside 16 bits, so a gain of 2 never clips.
Block Noise(int frames, std::uint32_t& seed) {
    Block b(2 * static_cast<std::size_t>(frames));
    for (auto& s : b) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 8000 + 1);
    }
    return b;
}

Block Scaled(const Block& in, float gain) {
    Block out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<int>(in[i] / 32768.0f * gain * 32768.0f));
    return out;
}

class EffectHostContract : public testing::TestWithParam<HostKind> {
protected:
    void SetUp() override { isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST); }

    const Format& Fixtures() const { return GetParam().lv2 ? Lv2() : Vst2(); }

    std::unique_ptr<IEffectHost> Make(const std::string& location) const {
        const bool isolated = GetParam().isolated;
        auto make = [isolated](const std::string& where) {
            effecthost::HostOptions options;
            options.isolated = isolated;
            auto host = effecthost::Create(where, options);
            // These tests are about what happens, not how fast: a block may wait for the process.
            if (isolated) static_cast<CIsolatedHost&>(*host).SetBlockWait(std::chrono::seconds(2));
            return host;
        };
        if (GetParam().chained) return std::make_unique<CEffectChain>(make);
        return make(location);
    }

    std::unique_ptr<IEffectHost> Loaded(const std::string& location) const {
        auto host = Make(location);
        EXPECT_TRUE(host->Load(location.c_str())) << location << ": " << host->LoadFailure();
        host->Setup(48000, kFrames);
        return host;
    }

    // The block the host makes of noise.
    static Block Processed(IEffectHost& host, const Block& in) {
        Block out = in;
        host.Process(out.data());
        return out;
    }

    static constexpr int kFrames = 480;
    std::uint32_t m_seed = 7;
};

TEST_P(EffectHostContract, APlugInThatDoesNotLoadSaysWhyAndTheSoundPassesThrough) {
    for (const auto& [location, reason] : Fixtures().refused) {
        SCOPED_TRACE(location);
        auto host = Make(location);
        EXPECT_FALSE(host->Load(location.c_str()));
        EXPECT_FALSE(host->IsLoaded());
        EXPECT_EQ(host->Programs(), 0);
        EXPECT_NE(host->LoadFailure().find(reason), std::string::npos) << host->LoadFailure();
        host->Setup(48000, kFrames);
        const Block in = Noise(kFrames, m_seed);
        EXPECT_EQ(Processed(*host, in), in);
        // A good load forgets the failure.
        ASSERT_TRUE(host->Load(Fixtures().gain.c_str())) << host->LoadFailure();
        EXPECT_EQ(host->LoadFailure(), "");
    }
}

TEST_P(EffectHostContract, NothingLoadedAnswersEmpty) {
    auto host = Make(Fixtures().gain);
    std::vector<std::uint8_t> state;
    int w = 0, h = 0;
    EXPECT_FALSE(host->IsLoaded());
    EXPECT_FALSE(host->GetState(state));
    EXPECT_FALSE(host->HasEditor());
    EXPECT_FALSE(host->EditorSize(w, h));
    EXPECT_FALSE(host->OpenEditor(1));
    EXPECT_EQ(host->ParameterCount(), 0);
    EXPECT_EQ(host->LatencyFrames(), 0);
    EXPECT_EQ(host->Programs(), 0);
    EXPECT_EQ(host->ProgramName(0), "");
    EXPECT_EQ(host->SetProgram(0), -1);
    host->Setup(48000, kFrames);
    const Block in = Noise(kFrames, m_seed);
    EXPECT_EQ(Processed(*host, in), in);
    EXPECT_EQ(host->FaultCount(), 0u);
}

TEST_P(EffectHostContract, ASetUpItCannotHonourPassesBlocksThroughUntilOneItCan) {
    for (int size : {0, -5, IEffectHost::kMaxBlockSize + 1}) {
        SCOPED_TRACE(size);
        auto host = Loaded(Fixtures().gain);
        host->SetParameter(0, 0.5f);
        host->Setup(48000, size);
        const Block in = Noise(kFrames, m_seed);
        EXPECT_EQ(Processed(*host, in), in);
        host->Setup(48000, kFrames);
        const Block next = Noise(kFrames, m_seed);
        EXPECT_EQ(Processed(*host, next), Scaled(next, 0.5f));
    }
}

TEST_P(EffectHostContract, NonFiniteOutputIsPlayedAsSilenceAndCountedAsSuch) {
    auto host = Loaded(Fixtures().inf);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(Processed(*host, Noise(kFrames, m_seed)), Block(2 * kFrames, 0)) << "block " << k;
        EXPECT_EQ(host->FaultCount(), static_cast<std::uint64_t>(k));
        EXPECT_EQ(host->SilencedCount(), static_cast<std::uint64_t>(k));
    }
    // The counts are the loaded plug-in's; a crashed block keeps its input: not silenced.
    ASSERT_TRUE(host->Load(Fixtures().crash.c_str())) << host->LoadFailure();
    host->Setup(48000, kFrames);
    const Block in = Noise(kFrames, m_seed);
    EXPECT_EQ(Processed(*host, in), in);
    EXPECT_EQ(host->FaultCount(), 1u);
    EXPECT_EQ(host->SilencedCount(), 0u);
}

TEST_P(EffectHostContract, ACrashInProcessingCostsItsBlockOnly) {
    auto host = Loaded(Fixtures().crash);
    for (int k = 1; k <= 3; ++k) {
        const Block in = Noise(kFrames, m_seed);
        EXPECT_EQ(Processed(*host, in), in) << "block " << k;
        EXPECT_EQ(host->FaultCount(), static_cast<std::uint64_t>(k));
    }
    // Left in a clean state: a healthy plug-in works afterwards.
    ASSERT_TRUE(host->Load(Fixtures().gain.c_str())) << host->LoadFailure();
    host->Setup(48000, kFrames);
    host->SetParameter(0, 0.5f);
    const Block in = Noise(kFrames, m_seed);
    EXPECT_EQ(Processed(*host, in), Scaled(in, 0.5f));
    EXPECT_EQ(host->FaultCount(), 0u);
}

TEST_P(EffectHostContract, ProgramsAreSelectedByNumberWithinTheirCountOnly) {
    const auto& programs = Fixtures().programs;
    const int count = static_cast<int>(programs.size());
    auto host = Loaded(Fixtures().gain);
    ASSERT_EQ(host->Programs(), count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(host->ProgramName(i), programs[i].name);
    EXPECT_EQ(host->ProgramName(count), "");
    for (int i = count - 1; i >= 0; --i) {
        SCOPED_TRACE(programs[i].name);
        EXPECT_EQ(host->SetProgram(i), i);
        EXPECT_FLOAT_EQ(host->GetParameter(0), programs[i].gain);
        const Block in = Noise(kFrames, m_seed);
        EXPECT_EQ(Processed(*host, in), Scaled(in, programs[i].gain));
    }
    // Out of range: nothing selected, nothing grows.
    for (int index : {count, count + 5, -1}) {
        EXPECT_EQ(host->SetProgram(index), -1) << index;
        EXPECT_EQ(host->Programs(), count);
        EXPECT_FLOAT_EQ(host->GetParameter(0), programs[0].gain);
    }
    // Reading a name does not change the program.
    ASSERT_EQ(host->SetProgram(1), 1);
    EXPECT_EQ(host->ProgramName(0), programs[0].name);
    EXPECT_FLOAT_EQ(host->GetParameter(0), programs[1].gain);
}

TEST_P(EffectHostContract, ParametersAreReadAndWrittenInTheirOwnRange) {
    auto host = Loaded(Fixtures().gain);
    ASSERT_GE(host->ParameterCount(), 1);
    EXPECT_EQ(host->ParameterInfo(0).name, Fixtures().gainName);
    host->SetParameter(0, 0.25f);
    EXPECT_FLOAT_EQ(host->GetParameter(0), 0.25f);
    std::vector<float> values;
    ASSERT_TRUE(host->GetParameters(values));
    ASSERT_EQ(values.size(), static_cast<std::size_t>(host->ParameterCount()));
    EXPECT_FLOAT_EQ(values[0], 0.25f);
    const Block in = Noise(kFrames, m_seed);
    EXPECT_EQ(Processed(*host, in), Scaled(in, 0.25f));
}

TEST_P(EffectHostContract, StateRoundTripsAndABlobNotItsOwnChangesNothing) {
    auto host = Loaded(Fixtures().gain);
    ASSERT_EQ(host->SetProgram(1), 1);
    host->SetParameter(0, 0.75f);
    std::vector<std::uint8_t> state;
    ASSERT_TRUE(host->GetState(state));

    ASSERT_EQ(host->SetProgram(0), 0);
    host->SetParameter(0, 0.1f);
    ASSERT_TRUE(host->SetState(state));
    EXPECT_FLOAT_EQ(host->GetParameter(0), 0.75f);
    const Block in = Noise(kFrames, m_seed);
    EXPECT_EQ(Processed(*host, in), Scaled(in, 0.75f));

    for (const std::vector<std::uint8_t>& blob : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'<', 'u', 'r', 'n', '>'}}) {
        EXPECT_FALSE(host->SetState(blob));
        EXPECT_FLOAT_EQ(host->GetParameter(0), 0.75f);
    }
}

TEST_P(EffectHostContract, TheDelayThePlugInAddsIsReported) {
    auto host = Loaded(Fixtures().gain);
    Processed(*host, Noise(kFrames, m_seed)); // an LV2 plug-in reports it from a run on
    EXPECT_EQ(host->LatencyFrames(), 64);
}

INSTANTIATE_TEST_SUITE_P(EveryHost, EffectHostContract,
                         testing::Values(HostKind{"Vst2InProcess", false, false}, HostKind{"Lv2InProcess", true, false},
                                         HostKind{"Vst2Isolated", false, true}, HostKind{"Lv2Isolated", true, true},
                                         HostKind{"Vst2ChainOfOne", false, true, true},
                                         HostKind{"Lv2ChainOfOne", true, true, true}),
                         [](const testing::TestParamInfo<HostKind>& info) { return std::string(info.param.name); });

// An LV2 state whose plug-in saved a file keeps the file: the folder the plug-in made it in is
// gone with the plug-in, and a new one (in this process or another) hears the file's gain again.
// A blob whose files would land outside their folder, or that is damaged, is refused before
// anything is written, and the plug-in stays at its defaults.
class Lv2FileState : public EffectHostContract {
protected:
    std::vector<std::uint8_t> Saved(float gain) const {
        auto host = Loaded(TAVI_LV2_FILE_STATE_BUNDLE);
        host->SetParameter(0, gain);
        std::vector<std::uint8_t> state;
        EXPECT_TRUE(host->GetState(state));
        EXPECT_TRUE(lv2state::HasFiles(state));
        return state;
    }
};

TEST_P(Lv2FileState, TheFilesItsStateSavedComeBackInANewHost) {
    std::vector<std::uint8_t> state = Saved(1.5f);
    for (int generation = 0; generation < 2; ++generation) { // and saved again from the restored files
        auto host = Loaded(TAVI_LV2_FILE_STATE_BUNDLE);
        ASSERT_TRUE(host->SetState(state));
        host->SetParameter(0, 0.25f); // once restored, the fixture plays the gain its file holds
        const Block in = Noise(kFrames, m_seed);
        EXPECT_EQ(Processed(*host, in), Scaled(in, 1.5f)) << generation;
        ASSERT_TRUE(host->GetState(state));
        // Only the file the state names, not those of the state restored before it.
        std::vector<std::uint8_t> turtle;
        std::vector<lv2state::File> files;
        ASSERT_TRUE(lv2state::Unpack(state, turtle, files));
        EXPECT_EQ(files.size(), 1u) << generation;
    }
}

// A file the plug-in keeps from elsewhere (one the user chose) is not copied into the state: the
// state names the file where it is, and a new host reads it there.
TEST_P(Lv2FileState, AFileFromElsewhereIsKeptWhereItIs) {
    const std::string chosen = testing::TempDir() + "lv2_file_state_gain.txt";
    {
        std::ofstream(chosen) << "0.75\n";
    }
    std::vector<std::uint8_t> state;
    {
        setenv("TAVI_FIXTURE_GAIN_FILE", chosen.c_str(), 1);
        auto host = Loaded(TAVI_LV2_FILE_STATE_BUNDLE); // an isolated one inherits the variable
        const bool saved = host->GetState(state);
        unsetenv("TAVI_FIXTURE_GAIN_FILE");
        ASSERT_TRUE(saved);
    }
    auto host = Loaded(TAVI_LV2_FILE_STATE_BUNDLE);
    ASSERT_TRUE(host->SetState(state));
    const Block in = Noise(kFrames, m_seed);
    EXPECT_EQ(Processed(*host, in), Scaled(in, 0.75f));
    std::remove(chosen.c_str());
}

TEST_P(Lv2FileState, AHostileOrDamagedBlobIsRefused) {
    const std::vector<std::uint8_t> good = Saved(1.5f);
    std::vector<std::uint8_t> turtle;
    std::vector<lv2state::File> files;
    ASSERT_TRUE(lv2state::Unpack(good, turtle, files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "level/gain.txt");
    auto renamed = [&](const std::string& name) {
        std::vector<lv2state::File> hostile = files;
        hostile[0].name = name;
        std::vector<std::uint8_t> blob;
        EXPECT_TRUE(lv2state::Pack(turtle, hostile, blob));
        return blob;
    };
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> absurd = good; // the Turtle's size, just after the mark
    absurd[21] = absurd[22] = absurd[23] = absurd[24] = 0xff;
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"climbs out", renamed("../x")},     {"climbs out further in", renamed("level/../../x")},
        {"absolute", renamed("/tmp/x")},     {"empty part", renamed("level//gain.txt")},
        {"truncated", truncated},            {"absurd size", absurd},
    };
    for (const auto& [what, blob] : cases) {
        auto host = Loaded(TAVI_LV2_FILE_STATE_BUNDLE);
        EXPECT_FALSE(host->SetState(blob)) << what;
        const Block in = Noise(kFrames, m_seed);
        EXPECT_EQ(Processed(*host, in), Scaled(in, 0.5f)) << what; // its default gain
    }
}

INSTANTIATE_TEST_SUITE_P(Lv2Hosts, Lv2FileState,
                         testing::Values(HostKind{"InProcess", true, false}, HostKind{"Isolated", true, true},
                                         HostKind{"ChainOfOne", true, true, true}),
                         [](const testing::TestParamInfo<HostKind>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A real plug-in that names a file in its state through the state extension's path mapping: x42's
// preset convolver, whose impulse response is a file. Its state names the file where it is (not in
// the plug-in's scratch folder), and a new host restoring that state reads the same file and plays
// its response; saved again, it still names it. Skipped when the plug-in is not installed.
class Lv2InstalledFileState : public EffectHostContract {
protected:
    static constexpr const char* kConvolver = "http://gareus.org/oss/lv2/zeroconvolv#Stereo";
    static constexpr const char* kBundle = "/usr/lib/lv2/zeroconvo.lv2";

    // A stereo 16-bit WAV file of one impulse of `level` on both channels, then silence.
    static void WriteImpulse(const std::string& path, std::int16_t level) {
        std::vector<std::int16_t> samples(2 * 64, 0);
        samples[0] = samples[1] = level;
        const auto u32 = [](std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [](std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        std::ofstream f(path, std::ios::binary);
        const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
        f.write("RIFF", 4), u32(f, 36 + bytes), f.write("WAVEfmt ", 8), u32(f, 16), u16(f, 1), u16(f, 2);
        u32(f, 48000), u32(f, 48000 * 4), u16(f, 4), u16(f, 16), f.write("data", 4), u32(f, bytes);
        f.write(reinterpret_cast<const char*>(samples.data()), bytes);
    }

    // Plays noise until a block comes back as the noise scaled by `gain`, at some delay up to 2048
    // frames (the convolver delays by its partition without reporting it); the response loads in
    // the plug-in's worker and may fade in. False when it never does within two seconds of blocks.
    bool Plays(IEffectHost& host, float gain) {
        Block played; // every sample given, to line the output up with
        for (int block = 0; block < 200; ++block) {
            const Block in = Noise(kFrames, m_seed);
            played.insert(played.end(), in.begin(), in.end());
            const Block out = Processed(host, in);
            const std::size_t first = played.size() - out.size();
            for (std::size_t delay = 0; delay <= std::min<std::size_t>(first, 2 * 2048); delay += 2) {
                bool near = true;
                for (std::size_t i = 0; i < out.size() && near; ++i)
                    near = std::abs(out[i] - played[first + i - delay] * gain) <= 2.0f;
                if (near) return true;
            }
        }
        return false;
    }
};

TEST_P(Lv2InstalledFileState, TheResponseFileItsStateNamesIsReadAgainInANewHost) {
    if (!std::ifstream(std::string(kBundle) + "/manifest.ttl")) GTEST_SKIP() << kBundle << " is not installed";
    // Its own preset names the bundle's file: the state says where that file is.
    auto first = Loaded(kConvolver);
    ASSERT_GE(first->Programs(), 2) << "no preset";
    first->SetProgram(1);
    ASSERT_TRUE(Plays(*first, 1.0f)); // a unit impulse
    std::vector<std::uint8_t> state;
    ASSERT_TRUE(first->GetState(state));
    std::string turtle(state.begin(), state.end());
    const std::string bundled = std::string(kBundle) + "/ir/delta-48k.wav";
    const auto at = turtle.find(bundled);
    ASSERT_NE(at, std::string::npos) << turtle;
    EXPECT_FALSE(lv2state::HasFiles(state)); // a file outside the plug-in's folder is not packed

    // The same state naming a file of ours: read in a new host, and named again when saved there.
    const std::string mine = testing::TempDir() + "half-impulse-" + GetParam().name + ".wav";
    WriteImpulse(mine, 16384);
    turtle.replace(at, bundled.size(), mine);
    state.assign(turtle.begin(), turtle.end());
    for (int generation = 0; generation < 2; ++generation) {
        SCOPED_TRACE(generation);
        auto host = Loaded(kConvolver);
        ASSERT_TRUE(host->SetState(state));
        EXPECT_TRUE(Plays(*host, 0.5f));
        ASSERT_TRUE(host->GetState(state));
        EXPECT_NE(std::string(state.begin(), state.end()).find(mine), std::string::npos);
    }
    std::remove(mine.c_str());
}

INSTANTIATE_TEST_SUITE_P(Lv2Hosts, Lv2InstalledFileState,
                         testing::Values(HostKind{"InProcess", true, false}, HostKind{"Isolated", true, true}),
                         [](const testing::TestParamInfo<HostKind>& info) { return std::string(info.param.name); });

} // namespace
