// tavictl as users run it: a real process, real WAV files.
#include "in_process_host.h"
#include "private_home.h"
#include "shell.h"
#include "test_audio.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Third-party plug-ins run here: their settings in a home of this program's own.
TAVI_PRIVATE_HOME();

namespace {

ShellResult Tavictl(const std::string& arguments) {
    return Shell(std::string(TAVICTL) + " " + arguments);
}

std::string Fixture(const char* kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}
std::string LoadFixture(const char* kind) {
    return Fixture(kind); // the loading misfits live beside the other fixtures
}

void WriteWav(const fs::path& path, int rate, int channels, const std::vector<short>& samples,
              int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    ASSERT_TRUE(testaudio::WriteWav(path, rate, channels, samples, format)) << path;
}

using testaudio::ReadWav;

// Every 16-bit value once, in a stereo file whose length is not a multiple of the block.
std::vector<short> AllValues() {
    std::vector<short> s;
    for (int v = -32768; v <= 32767; ++v) s.push_back(static_cast<short>(v));
    s.push_back(0);
    s.push_back(0); // 32769 frames
    return s;
}

class TavictlTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("tavictl_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string P(const char* name) const { return (dir / name).string(); }
    // Describes the simulated devices, one a line, in devices.txt of the test's folder.
    void WriteDevices(std::initializer_list<std::string> devices) const {
        std::ofstream file(dir / "devices.txt");
        for (const std::string& device : devices) file << device << '\n';
    }
    fs::path dir;
};

} // namespace

TEST_F(TavictlTest, RenderAtUnityIsBitExactAndHandlesPartialBlocks) {
    WriteWav(P("in.wav"), 48000, 2, AllValues());
    auto r =
        Tavictl("render --plugin " + Fixture("gain") + " --block 480 " + P("in.wav") + " " + P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    SF_INFO info{};
    EXPECT_EQ(ReadWav(P("out.wav"), &info), AllValues());
    EXPECT_EQ(info.channels, 2);
}

TEST_F(TavictlTest, RenderProgramVolumeAndMonoInput) {
    WriteWav(P("mono.wav"), 48000, 1, std::vector<short>(1000, 1000));
    // Program "Half" by name, then the stream's volume: 1000 -> 500 -> 500 * 80 / 100.
    auto r = Tavictl("render --plugin " + Fixture("gain") + " --program Half --volume 80 " + P("mono.wav") +
                     " " + P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    auto out = ReadWav(P("out.wav"));
    ASSERT_EQ(out.size(), 2000u); // mono duplicated to both channels
    EXPECT_EQ(out.front(), 400);
    EXPECT_EQ(out.back(), 400);
    r = Tavictl("render --plugin " + Fixture("gain") + " --program 2 --tail 0.5 " + P("mono.wav") + " " +
                P("tail.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    out = ReadWav(P("tail.wav"));
    ASSERT_EQ(out.size(), 2u * (1000 + 24000));
    EXPECT_EQ(out[0], 2000);
    EXPECT_EQ(out.back(), 0);
}

// A plug-in that fails on every block has rendered nothing: the run fails and writes no file.
TEST_F(TavictlTest, PluginsThatFailOnEveryBlockFailTheRender) {
    std::vector<short> samples(2 * 2000, -1234);
    WriteWav(P("in.wav"), 48000, 2, samples);
    struct Case {
        std::string kind, says;
    } cases[] = {
        {"crash", "passed through unprocessed"},
        {"divzero", "passed through unprocessed"},
        {"throw", "passed through unprocessed"},
        {"abort", "passed through unprocessed"},
        // Infinities out of the plug-in are its failure, not a full-scale square wave.
        {"inf", "failed in 5 blocks"},
    };
    for (const Case& c : cases) {
        auto r = Tavictl("render --plugin " + Fixture(c.kind.c_str()) + " " + P("in.wav") + " " + P("out.wav"));
        EXPECT_NE(r.status, 0) << c.kind << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.kind << ": " << r.output;
        EXPECT_NE(r.output.find("no block was processed, no output written"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(P("out.wav"))) << c.kind;
    }
}

TEST_F(TavictlTest, BadInputGivesOneLineErrorAndNoOutput) {
    WriteWav(P("ok.wav"), 48000, 2, std::vector<short>(200, 1));
    WriteWav(P("44k.wav"), 44100, 2, std::vector<short>(200, 1));
    WriteWav(P("quad.wav"), 48000, 4, std::vector<short>(400, 1));
    WriteWav(P("aiff.wav"), 48000, 2, std::vector<short>(200, 1), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    {
        std::FILE* f = std::fopen(P("text.wav").c_str(), "w");
        std::fputs("hello", f);
        std::fclose(f);
    }
    const std::string gain = " --plugin " + Fixture("gain") + " ";
    struct Case {
        std::string args, message;
    } cases[] = {
        {gain + P("missing.wav") + " OUT", "cannot read"},
        {gain + P("text.wav") + " OUT", "cannot read"},
        {gain + P("aiff.wav") + " OUT", "is not a WAV file"},
        {gain + P("44k.wav") + " OUT", "44100 Hz; only 48000 Hz"},
        {gain + P("quad.wav") + " OUT", "4 channels"},
        {" --plugin " + Fixture("null") + " " + P("ok.wav") + " OUT",
         "cannot load plug-in " + Fixture("null") + ": the entry point returned a null effect"},
        {" --plugin " + P("nothing.so") + " " + P("ok.wav") + " OUT",
         "cannot load plug-in " + P("nothing.so") + ": " + P("nothing.so") +
             ": cannot open shared object file"},
        {gain + "--program Cathedral " + P("ok.wav") + " OUT", "unknown program 'Cathedral'"},
        {gain + "--program 3 " + P("ok.wav") + " OUT", "unknown program '3'"},
        {gain + "--block 0 " + P("ok.wav") + " OUT", "--block"},
        {gain + "--volume 101 " + P("ok.wav") + " OUT", "--volume"},
        {gain + P("ok.wav"), "an input and an output"},
        {" " + P("ok.wav") + " OUT", "needs --plugin"},
        {gain + "--frobnicate " + P("ok.wav") + " OUT", "unknown option"},
        {gain + P("ok.wav") + " " + P("no/such/dir/out.wav"), "cannot write"},
    };
    for (auto c : cases) {
        auto pos = c.args.find("OUT");
        if (pos != std::string::npos) c.args.replace(pos, 3, P("out.wav"));
        auto r = Tavictl("render" + c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_FALSE(fs::exists(P("out.wav"))) << c.args;
        EXPECT_FALSE(fs::exists(P("out.wav.partial"))) << c.args;
    }
}

TEST_F(TavictlTest, PluginsListsWhatLoads) {
    fs::create_directories(dir / "Plugins" / "sub");
    fs::copy_file(Fixture("gain"), dir / "Plugins" / "Gain.so");
    fs::copy_file(Fixture("repeat"), dir / "Plugins" / "sub" / "Rooms.so");
    fs::copy_file(Fixture("null"), dir / "Plugins" / "Broken.so");
    auto r = Tavictl("plugins " + P("Plugins"));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text :
         {"Gain  [", "Unity", "Double", "Rooms  [", "Hall", "2 plug-ins, 1 file skipped",
          "Broken.so\n  (does not load as a VST 2 effect: the entry point returned a null effect)"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    EXPECT_NE(Tavictl("plugins " + P("nowhere")).status, 0);
}

TEST_F(TavictlTest, PluginsListsTheLv2BundlesOfTheFolderAndWithLv2TheInstalledOnes) {
    fs::create_directories(dir / "Plugins");
    fs::create_directories(dir / "lv2");
    for (const char* bundle : {"gain.lv2", "needs_feature.lv2"})
        fs::copy(fs::path(TAVI_LV2_FIXTURE_DIR) / bundle, dir / "Plugins" / bundle, fs::copy_options::recursive);
    fs::copy(fs::path(TAVI_LV2_FIXTURE_DIR) / "mono.lv2", dir / "lv2" / "mono.lv2", fs::copy_options::recursive);
    const std::string env = "env LV2_PATH=" + P("lv2") + " XDG_CACHE_HOME=" + P("cache") + " " + TAVICTL;
    auto r = Shell(env + " plugins " + P("Plugins"));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"Fixture gain  [urn:tavi:fixture:gain]\n    0  默认设置\n    1  Loud\n    2  Quiet\n",
                             "Fixture needs_feature  [urn:tavi:fixture:needs_feature]\n  (refused: ",
                             "urn:tavi:fixture:unheard-of", "1 plug-in, 1 LV2 plug-in refused"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    EXPECT_EQ(r.output.find("mono"), std::string::npos) << "LV2_PATH's only with --lv2\n" << r.output;
    // Twice: the second from the cache, the same; and a third by another program (a copy of
    // this one, as tavi is another), which finds the cache as it was instead of writing its own.
    fs::create_directories(dir / "other");
    for (const char* helper : {"tavictl", "tavi_probe", "tavi_plughost"})
        fs::copy_file(fs::path(TAVICTL).parent_path() / helper, dir / "other" / helper);
    const fs::path cache = dir / "cache" / "tavi" / "lv2-catalog";
    std::string cached;
    fs::file_time_type written;
    for (int run = 0; run < 3; ++run) {
        const std::string program = run < 2 ? std::string(TAVICTL) : P("other/tavictl");
        auto all = Shell("env LV2_PATH=" + P("lv2") + " XDG_CACHE_HOME=" + P("cache") + " " + program + " plugins " +
                         P("Plugins") + " --lv2");
        ASSERT_EQ(all.status, 0) << all.output;
        EXPECT_NE(all.output.find("Fixture mono  [urn:tavi:fixture:mono]"), std::string::npos) << all.output;
        EXPECT_NE(all.output.find("2 plug-ins, 1 LV2 plug-in refused"), std::string::npos) << all.output;
        ASSERT_EQ(fs::exists(cache), true);
        std::ifstream in(cache);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (run == 0) {
            cached = text;
            written = fs::last_write_time(cache);
        } else {
            EXPECT_EQ(text, cached) << "run " << run;
            EXPECT_EQ(fs::last_write_time(cache), written) << "run " << run << " scanned again";
        }
    }
}

TEST_F(TavictlTest, PluginsSurvivesPluginsThatMisbehaveWhileLoading) {
    fs::create_directories(dir / "Plugins");
    struct Case {
        std::string file, fixture, line; // the line the listing must hold for the file
    } cases[] = {
        {"A.so", Fixture("gain"), "A  ["},
        {"Crash.so", LoadFixture("load_crash"), "Crash.so\n  (crashed while loading (signal 11))"},
        {"Exit.so", LoadFixture("load_exit"), "Exit.so\n  (its probe ended early (status 0))"},
        {"Noisy.so", LoadFixture("noisy"), "Noisy  ["},
        {"Long.so", LoadFixture("long_names"), "    0  " + std::string(127, 'x') + "\n"},
        {"Z.so", Fixture("gain"), "Z  ["},
    };
    for (const Case& c : cases) fs::copy_file(c.fixture, dir / "Plugins" / c.file);
    auto r = Tavictl("plugins " + P("Plugins"));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const Case& c : cases) EXPECT_NE(r.output.find(c.line), std::string::npos) << c.file << "\n" << r.output;
    EXPECT_NE(r.output.find("4 plug-ins, 2 files skipped"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("TAVIPROBE"), std::string::npos) << "a plug-in's chatter is not the listing";
}

TEST_F(TavictlTest, BenchComparesPlugins) {
    auto r = Tavictl("bench --plugin " + Fixture("gain") + " --plugin " + Fixture("mono") +
                     " --seconds 1 --rounds 2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("gain"), std::string::npos);
    EXPECT_NE(r.output.find("1.000"), std::string::npos) << r.output;
    EXPECT_NE(Tavictl("bench").status, 0);
    EXPECT_NE(Tavictl("bench --program 1").status, 0);
    // A chain measured as one, in this process and isolated, side by side.
    r = Tavictl("bench --chain --plugin " + Fixture("gain") + " --program Half --plugin " + Fixture("mono") +
                " --seconds 1 --rounds 2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("gain#Half>mono (in process)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("gain#Half>mono (isolated)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("per effect"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("INVALID"), std::string::npos) << r.output;
}

TEST(TavictlUsage, UnknownCommand) {
    auto r = Tavictl("frobnicate");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("unknown command"), std::string::npos);
    EXPECT_EQ(Tavictl("--help").status, 0);
}

// Every command answers --help and --version, wherever they stand, and does nothing else.
TEST(TavictlUsage, HelpAndVersionAnswerForEveryCommand) {
    struct Case {
        std::string args, says;
    } cases[] = {
        {"--help", "usage: tavictl"},
        {"--version", "tavictl " TAVI_VERSION "\n"},
        {"stream --help", "usage: tavictl stream"},
        {"stream --seconds 1 -h", "usage: tavictl stream"},
        {"render --help", "usage: tavictl render --plugin PLUGIN"},
        {"plugins --help", "usage: tavictl plugins"},
        {"devices --help", "usage: tavictl devices"},
        {"bench --plugin x.so --help", "an LV2 plug-in's URI"},
        {"stream --version", "tavictl " TAVI_VERSION "\n"},
    };
    for (const Case& c : cases) {
        auto r = Tavictl(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
    }
}

namespace {

// tavictl with only simulated devices, described in a file of the test's folder.
std::string WithDevices(const fs::path& config) {
    return "TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES=" + config.string() + " " + std::string(TAVICTL);
}

std::string Hostile(const char* kind) {
    return std::string(TAVI_HOSTILE_DIR) + "/" + kind + ".so";
}

// One failed block among good ones: that block passes dry, the rest is the plug-in's, the run succeeds.
TEST_F(TavictlTest, RenderPassesAFailedBlockThroughAndGoesOn) {
    std::vector<short> samples(2 * 12000, 1000);
    samples[2 * 480] = 12345; // the hostile fixture aborts on a block that starts with this frame
    samples[2 * 480 + 1] = -12345;
    WriteWav(P("in.wav"), 48000, 2, samples);
    auto r = Tavictl("render --plugin " + Hostile("good") + " --program Half --block 480 " + P("in.wav") + " " +
                     P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("failed in 1 block"), std::string::npos) << r.output;
    const auto out = ReadWav(P("out.wav"));
    ASSERT_EQ(out.size(), samples.size());
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[2 * 480], 12345); // the failed block, dry
    EXPECT_EQ(out[2 * 480 + 2], 1000);
    EXPECT_EQ(out.back(), 500); // the plug-in again, restarted with its program and faded in
}

// The gain fixture's whole state after its offset (parameter 1) was set, as a file.
void SaveOffsetState(const fs::path& path, float offset) {
    const std::string gain = Fixture("gain");
    auto host = effecthost::CreateInProcess(gain);
    ASSERT_TRUE(host->Load(gain.c_str()));
    host->SetParameter(1, offset);
    std::vector<std::uint8_t> state;
    ASSERT_TRUE(host->GetState(state));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(state.data()),
                                                 static_cast<std::streamsize>(state.size()));
}

// Several --plugin run in the order given, each with the --program or --state after it: a
// gain of 2 before a gain of 1/2 clips in between, the other way round it does not, and an
// offset comes before or after a gain.
TEST_F(TavictlTest, RenderRunsRepeatedPluginsInOrder) {
    WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2 * 1000, 20000));
    SaveOffsetState(dir / "offset.state", 0.25f); // +8192
    const std::string gain = " --plugin " + Fixture("gain");
    const std::string offset = gain + " --state " + P("offset.state");
    struct Case {
        std::string plugins;
        int expected;
    } cases[] = {
        {gain + " --program Double" + gain + " --program Half", 16384}, // 40000 clips to full scale
        {gain + " --program Half" + gain + " --program Double", 20000},
        {offset + gain + " --program Half", (20000 + 8192) / 2},
        {gain + " --program Half" + offset, 20000 / 2 + 8192},
        {" --program Half" + gain, 10000}, // given before any --plugin: the first one's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugins);
        auto r = Tavictl("render" + c.plugins + " " + P("in.wav") + " " + P("out.wav"));
        ASSERT_EQ(r.status, 0) << r.output;
        const auto out = ReadWav(P("out.wav"));
        ASSERT_EQ(out.size(), 2000u);
        EXPECT_NEAR(out.front(), c.expected, 1);
        EXPECT_NEAR(out.back(), c.expected, 1);
    }
    // A state file that is missing or not the plug-in's fails the run before any output.
    std::ofstream(dir / "damaged.state") << "no state of anyone's";
    const struct {
        std::string plugins, says;
    } failures[] = {
        {gain + " --state " + P("missing.state"), "cannot read state file"},
        {gain + " --state " + P("damaged.state"), "refused the state in"},
        {gain + " --program Half --program Double", "--program given twice"},
        {gain + gain + " --state " + P("offset.state") + " --state " + P("offset.state"), "--state given twice"},
    };
    for (const auto& f : failures) {
        auto r = Tavictl("render" + f.plugins + " " + P("in.wav") + " " + P("fail.wav"));
        EXPECT_NE(r.status, 0) << f.plugins;
        EXPECT_NE(r.output.find(f.says), std::string::npos) << f.plugins << "\n" << r.output;
        EXPECT_FALSE(fs::exists(P("fail.wav")));
    }
}

} // namespace

TEST_F(TavictlTest, StreamCarriesTheInputThroughTheEffectToTheOutput) {
    std::vector<short> input;
    for (int i = 0; i < 2 * 48000; ++i) input.push_back(static_cast<short>((i * 13) % 20000 - 10000));
    WriteWav(P("voice.wav"), 48000, 2, input);
    WriteDevices({"capture name=\"Simulated Voice\" source=wav file=" + P("voice.wav") + " pace=none",
                  "render name=\"Simulated File\" sink=wav file=" + P("out.wav") + " pace=none"});
    // One plug-in, two in order (a gain of 2, then one of 1/2), and a voice preset's chain (its
    // plug-ins found by name in LXVST_PATH, the second bypassed from the first block, its volume
    // overridden by --volume); only the gain fixture reports a delay. Two gain fixtures in one
    // process share their program, hence "both" for the second.
    std::ofstream(dir / "half.tavipreset") << "[Preset]\nFormat=1\nName=half\nVolume=100\nEffects=2\n"
                                              "[Effect1]\nPlugin=gain\nProgram=Half\nBypass=0\n"
                                              "[Effect2]\nPlugin=both\nProgram=Double\nBypass=1\n";
    struct Case {
        std::string plugins;
        float gain;
        const char* delay;
    } cases[] = {
        {" --plugin " + Fixture("gain") + " --program Half", 0.5f, "plug-in delay: 64 frames"},
        {" --plugin " + Fixture("gain") + " --program Double --plugin " + Fixture("both") + " --program Half", 1.0f,
         "plug-in delay: 64 frames"},
        {" --preset " + P("half.tavipreset"), 0.5f, "plug-in delay: 64 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugins);
        // In this process: the figures are exact here; a host process may pass a late block dry.
        auto r = Shell("LXVST_PATH=" TAVI_VST_FIXTURE_DIR " " + WithDevices(dir / "devices.txt") + " --in-process stream" + c.plugins +
                       " --volume 50 --buffer 960 --seconds 0.5");
        ASSERT_EQ(r.status, 0) << r.output;
        for (const char* text : {"Streaming \"Simulated Voice\"", "blocks processed:", "xruns: input", "effect:", c.delay})
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        auto out = ReadWav(P("out.wav"));
        ASSERT_GT(out.size(), 480u * 10);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Silence after the file.
            const int processed = i < input.size() ? static_cast<short>(input[i] * c.gain) : 0;
            ASSERT_EQ(out[i], processed * 50 / 100) << i;
        }
    }
}

TEST_F(TavictlTest, StreamMeasuresTheLoopbackRoundTrip) {
    WriteDevices({"render name=\"Simulated Loop Out\" sink=loopback loop=t delay=480 pace=realtime",
                  "capture name=\"Simulated Loop In\" source=loopback loop=t pace=realtime"});
    auto r = Shell(WithDevices(dir / "devices.txt") + " stream --latency --buffer 960 --seconds 1.5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("round trip output->input->output: median"), std::string::npos) << r.output;
}

// A plug-in spliced into the running chain and out again, over and over: the stream plays on and
// tells what the blocks around the changes cost. One that does not load is told once, and the stream
// goes on with the chain it has.
TEST_F(TavictlTest, StreamSplicesAPluginInAndOutWhileStreaming) {
    WriteDevices({"render name=\"Simulated Out\" sink=null pace=realtime",
                  "capture name=\"Simulated In\" source=tone pace=realtime"});
    struct Case {
        std::string plugin, told;
    } cases[] = {
        {Fixture("gain"), "block effect time: around a splice worst"},
        {Fixture("null"), "cannot splice in " + Fixture("null")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        auto r = Shell(WithDevices(dir / "devices.txt") + " --in-process stream --plugin " + Fixture("gain") +
                       " --buffer 960 --seconds 0.8 --splice-every 60 " + c.plugin);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.told), std::string::npos) << r.output;
        const auto at = r.output.find("splices: ");
        if (c.plugin == Fixture("gain")) {
            ASSERT_NE(at, std::string::npos) << r.output;
            EXPECT_GE(std::atoi(r.output.c_str() + at + 9), 2) << r.output; // in and out at least once
        }
        EXPECT_NE(r.output.find("blocks processed:"), std::string::npos) << r.output;
    }
}

TEST_F(TavictlTest, StreamErrors) {
    WriteDevices({"render name=\"Simulated Out\" sink=null", "capture name=\"Simulated In\" source=silence"});
    const std::string tavictl = WithDevices(dir / "devices.txt");
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--input Nowhere", "no input device named \"Nowhere\" (devices: \"Simulated In\")"},
        {"--output Nowhere", "no output device named \"Nowhere\""},
        {"--buffer 100", "--buffer needs a block size"},
        {"--volume -1", "--volume needs a percentage"},
        {"--plugin " + Fixture("null"), "cannot load plug-in"},
        {"--plugin " + Hostile("crash_load"), "it ended while loading (signal 11)"}, // in its own process
        {"--program 1", "--program needs --plugin"},
        {"--plugin " + Fixture("gain") + " --program Nope", "unknown program 'Nope'"},
        {"--splice-every 5 " + Fixture("gain"), "--splice-every needs milliseconds from 10, then a plug-in"},
        {"--splice-every 50", "--splice-every needs a value"},
    };
    for (const auto& c : cases) {
        auto r = Shell(tavictl + " stream --seconds 0.1 " + c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    // Fault injection: a render device with no stereo pin.
    WriteDevices({"render name=\"Simulated Out\" sink=null faults=nostereo",
                  "capture name=\"Simulated In\" source=silence"});
    auto r = Shell(tavictl + " stream --seconds 0.1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("No pins available for rendering"), std::string::npos) << r.output;
}

TEST_F(TavictlTest, DevicesListsBothDirectionsWithFormats) {
    WriteDevices({"render name=\"Simulated Out\" sink=null",
                  "capture name=\"Simulated In\" source=silence channels=1"});
    auto r = Shell(WithDevices(dir / "devices.txt") + " devices");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto render = r.output.find("Render devices:"), capture = r.output.find("Capture devices:");
    ASSERT_NE(render, std::string::npos) << r.output;
    ASSERT_NE(capture, std::string::npos) << r.output;
    EXPECT_GT(r.output.find("Simulated Out"), render);
    EXPECT_LT(r.output.find("Simulated Out"), capture);
    EXPECT_GT(r.output.find("Simulated In"), capture);
    EXPECT_NE(r.output.find("16 bit"), std::string::npos) << r.output;
}

TEST_F(TavictlTest, RenderScalesFloatWavToTheSixteenBitRange) {
    // On the +-1.0 scale; NaN (no sound) is silence, an infinity the rail.
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, short> cases[] = {
        {0.5, 16384}, {-0.25, -8192}, {std::nan(""), 0}, {inf, 32767}, {-inf, -32768}, {1e30, 32767}, {-3.0, -32768},
    };
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | subtype;
        SNDFILE* f = sf_open(P("float.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 100; ++i)
            for (const auto& c : cases) sf_writef_double(f, &c.first, 1);
        sf_close(f);
        auto r = Tavictl("render --plugin " + Fixture("gain") + " " + P("float.wav") + " " + P("out.wav"));
        ASSERT_EQ(r.status, 0) << r.output;
        auto out = ReadWav(P("out.wav"));
        ASSERT_EQ(out.size(), 2 * 100 * std::size(cases));
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], cases[i / 2 % std::size(cases)].second) << i << " subtype " << subtype;
    }
}

TEST_F(TavictlTest, RenderSaysHowMuchOfACutShortInputItRead) {
    WriteWav(P("whole.wav"), 48000, 2, std::vector<short>(2 * 48000, 7));
    fs::copy_file(P("whole.wav"), P("cut.wav"));
    fs::resize_file(P("cut.wav"), fs::file_size(P("whole.wav")) - 4 * 36000); // a quarter is left
    auto r = Tavictl("render --plugin " + Fixture("gain") + " " + P("cut.wav") + " " + P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("cut short: read 12000 of the 48000 frames"), std::string::npos) << r.output;
    EXPECT_EQ(ReadWav(P("out.wav")).size(), 2u * 12000);
    r = Tavictl("render --plugin " + Fixture("gain") + " " + P("whole.wav") + " " + P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "") << "a whole file renders without a word";
}

TEST_F(TavictlTest, RenderLeavesOtherFilesBesideTheOutputAlone) {
    WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2000, 100));
    for (const char* name : {"out.wav.partial", "out.wav.tmp"}) {
        std::FILE* f = std::fopen(P(name).c_str(), "w");
        std::fputs("keep me", f);
        std::fclose(f);
    }
    auto r = Tavictl("render --plugin " + Fixture("gain") + " " + P("in.wav") + " " + P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadWav(P("out.wav")), std::vector<short>(2000, 100));
    for (const char* name : {"out.wav.partial", "out.wav.tmp"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_EQ(fs::file_size(dir / name), 7u) << name;
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 4u); // in, out and the two bystanders: no temporary file is left
}

TEST_F(TavictlTest, RenderReplacesOnlyRegularFilesAndWritesThroughTheRest) {
    WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2000, 100));
    const std::string render = std::string(TAVICTL) + " render --plugin " + Fixture("gain") + " " + P("in.wav") + " ";
    const std::vector<short> expected(2000, 100);

    // A FIFO: its reader gets the whole file; the FIFO stays.
    ASSERT_EQ(mkfifo(P("fifo.wav").c_str(), 0644), 0);
    auto r = Shell("(cat " + P("fifo.wav") + " > " + P("from_fifo.wav") + " & " + render + P("fifo.wav") +
                   "; status=$?; wait; exit $status)");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_fifo(P("fifo.wav")));
    EXPECT_EQ(ReadWav(P("from_fifo.wav")), expected);

    // A link to a device: the device is written (never replaced), the link stays.
    fs::create_symlink("/dev/null", P("null.wav"));
    r = Shell(render + P("null.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(P("null.wav")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A link to a file elsewhere: the target is replaced beside itself, the link stays.
    fs::create_directories(dir / "real");
    WriteWav(dir / "real" / "take.wav", 48000, 2, std::vector<short>(10, 1));
    fs::create_symlink(dir / "real" / "take.wav", P("take.wav"));
    r = Shell(render + P("take.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(P("take.wav")));
    EXPECT_EQ(ReadWav(dir / "real" / "take.wav"), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);

    // An input that is not a regular file is refused rather than waited on.
    r = Shell(render.substr(0, render.size() - P("in.wav").size() - 1) + P("fifo.wav") + " " + P("x.wav"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("not a regular file"), std::string::npos) << r.output;
}

TEST_F(TavictlTest, RenderPathsHoldWhenThePluginChangesFolder) {
    WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2000, 100));
    const std::string name = "tavi_chdir_" + std::to_string(getpid()) + ".wav";
    auto r = Shell("cd " + dir.string() + " && " + TAVICTL + " render --plugin " + Fixture("chdir") + " in.wav " + name);
    const bool strayed = fs::exists(fs::path("/") / name);
    if (strayed) fs::remove(fs::path("/") / name);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(strayed) << "the output followed the plug-in's chdir";
    EXPECT_EQ(ReadWav(dir / name), std::vector<short>(2000, 100));
}

TEST_F(TavictlTest, StreamDeviceFilesHoldWhenThePluginChangesFolder) {
    WriteWav(P("in.wav"), 48000, 2, std::vector<short>(48000, 100));
    const std::string name = "tavi_chdir_" + std::to_string(getpid()) + ".wav";
    WriteDevices({"render name=\"Out\" sink=wav file=" + name + " pace=none",
                  "capture name=\"In\" source=wav file=in.wav pace=none"});
    // In this process, where the plug-in's chdir("/") is Tavi's too; every name relative.
    auto r = Shell("cd " + dir.string() + " && TAVI_KS_DRIVERS=sim TAVI_SIM_DEVICES=devices.txt " + TAVICTL +
                   " --in-process stream --plugin " + Fixture("chdir") + " --seconds 0.3");
    const bool strayed = fs::exists(fs::path("/") / name);
    if (strayed) fs::remove(fs::path("/") / name);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(strayed) << "the recording followed the plug-in's chdir";
    EXPECT_TRUE(fs::exists(dir / name)) << r.output;
    EXPECT_NE(r.output.find("\"Simulated In\""), std::string::npos) << "the device list was read: " << r.output;
}

TEST_F(TavictlTest, RenderEndsOnASignalEvenInsideAHangingPlugin) {
    WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2 * 48000, 100));
    for (const char* sig : {"INT", "TERM"}) {
        auto r = Shell("(timeout -s KILL 20 " + std::string(TAVICTL) + " render --plugin " + Fixture("hang") + " " +
                       P("in.wav") + " " + P("out.wav") + " & pid=$!; sleep 1; kill -" + sig +
                       " $pid; wait $pid; echo status=$?)");
        EXPECT_NE(r.output.find("interrupted"), std::string::npos) << sig << "\n" << r.output;
        EXPECT_EQ(r.output.find("status=137"), std::string::npos) << sig << ": only the time-out ended it";
        EXPECT_EQ(r.output.find("status=0"), std::string::npos) << sig;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << sig << ": no output and no temporary left";
    }
}

TEST_F(TavictlTest, StreamEndsOnTimeWhenThePluginNeverReturns) {
    WriteDevices({"render name=\"Simulated Out\" sink=null", "capture name=\"Simulated In\" source=tone"});
    // In this process: the stream thread is left to the plug-in (in a host process of its own
    // the plug-in's process is ended instead).
    auto r = Shell("(timeout -s KILL 30 env " + WithDevices(dir / "devices.txt") + " --in-process stream --plugin " +
                   Fixture("hang") + " --seconds 0.5; echo status=$?)");
    EXPECT_NE(r.output.find("status=0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("did not return from processing"), std::string::npos) << r.output;
}

// Blocks a slow plug-in was late for are told as late, apart from its faults.
TEST_F(TavictlTest, StreamTellsLateBlocksAsLate) {
    WriteDevices({"render name=\"Simulated Out\" sink=null", "capture name=\"Simulated In\" source=tone"});
    auto r = Shell(WithDevices(dir / "devices.txt") + " stream --plugin " + TAVI_SLOW_PLUGIN + " --seconds 0.5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex("plug-in faults: .*late for [0-9]+ blocks?, passed through "
                                                       "unprocessed")))
        << r.output;
}

TEST_F(TavictlTest, StreamAndBenchReportAFaultingPlugin) {
    WriteDevices({"render name=\"Simulated Out\" sink=null pace=none",
                  "capture name=\"Simulated In\" source=tone pace=none"});
    auto r =
        Shell(WithDevices(dir / "devices.txt") + " stream --plugin " + Fixture("throw") + " --seconds 0.3");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("plug-in faults: "), std::string::npos) << r.output;

    r = Tavictl("bench --plugin " + Fixture("gain") + " --plugin " + Fixture("throw") +
                " --seconds 0.5 --rounds 1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    int invalid = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("gain", 0) == 0) {
            EXPECT_EQ(line.find("INVALID"), std::string::npos) << line;
        }
        if (line.rfind("throw", 0) == 0) invalid += line.find("INVALID: faulted in") != std::string::npos;
    }
    EXPECT_EQ(invalid, 1) << r.output;
}

// An LV2 plug-in named by URI renders as lilv's own lv2apply renders it: equal within the
// rounding of the final float-to-16-bit step (lv2apply rounds, the host truncates toward zero).
// The input's channels differ, so a right channel fed the mix or silence shows; Calf's right
// inputs are optional, LSP's compressor has a side-chain pair that lv2apply is given silent.
TEST_F(TavictlTest, RenderThroughLv2MatchesLv2apply) {
    if (Shell("command -v lv2apply >/dev/null").status != 0) GTEST_SKIP() << "lv2apply (lilv-utils) missing";
    std::vector<short> noise(2 * 24000);
    std::uint32_t state = 7;
    for (auto& s : noise) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<short>(static_cast<std::int32_t>(state >> 16) / 4 - 8192);
    }
    WriteWav(P("noise.wav"), 48000, 2, noise);
    const struct {
        const char* uri;
        int sideChannels; // silent channels after left and right for lv2apply
    } cases[] = {
        {"http://drobilla.net/plugins/mda/Overdrive", 0},
        {"http://drobilla.net/plugins/mda/DubDelay", 0},
        {"http://drobilla.net/plugins/mda/Dynamics", 0},
        {"http://calf.sourceforge.net/plugins/Equalizer5Band", 0},
        {"http://calf.sourceforge.net/plugins/Reverb", 0},
        {"http://lsp-plug.in/plugins/lv2/sc_compressor_stereo", 2},
    };
    for (const auto& c : cases) {
        const std::string uri = c.uri;
        if (Shell("lv2info " + uri + " >/dev/null 2>&1").status != 0) {
            std::cout << uri << " is not installed: skipped\n";
            continue;
        }
        std::vector<short> wide;
        for (std::size_t i = 0; i < noise.size(); i += 2) {
            wide.push_back(noise[i]);
            wide.push_back(noise[i + 1]);
            wide.insert(wide.end(), static_cast<std::size_t>(c.sideChannels), 0);
        }
        WriteWav(P("wide.wav"), 48000, 2 + c.sideChannels, wide);
        auto r = Tavictl("render --plugin " + uri + " " + P("noise.wav") + " " + P("ours.wav"));
        ASSERT_EQ(r.status, 0) << uri << "\n" << r.output;
        auto apply = Shell("lv2apply -i " + P("wide.wav") + " -o " + P("theirs.wav") + " " + uri);
        ASSERT_EQ(apply.status, 0) << uri << "\n" << apply.output;
        const auto ours = ReadWav(P("ours.wav")), theirs = ReadWav(P("theirs.wav"));
        ASSERT_EQ(ours.size(), theirs.size()) << uri;
        int worst = 0;
        double right = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
            if (i % 2) right += std::abs(ours[i]);
        }
        EXPECT_LE(worst, 1) << uri;
        EXPECT_GT(right, 0.0) << uri << ": the right channel is silent";
    }
}

// An LV2 plug-in located with a bundle that no searched folder holds (one installed by hand in
// the dialog) loads in the plug-in's own process, which has never seen that bundle.
TEST_F(TavictlTest, RenderThroughAnLv2BundleOutsideTheSearchedFolders) {
    fs::create_directories(dir / "downloads");
    fs::copy(fs::path(TAVI_LV2_FIXTURE_DIR) / "gain.lv2", dir / "downloads" / "gain.lv2",
             fs::copy_options::recursive);
    WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2000, 1000));
    const std::string tavictl = "env LV2_PATH= XDG_CACHE_HOME=" + P("cache") + " " + TAVICTL;
    const std::string located = "'urn:tavi:fixture:gain " + P("downloads/gain.lv2") + "'";
    auto r = Shell(tavictl + " render --plugin " + located + " --program Loud " + P("in.wav") + " " +
                   P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadWav(P("out.wav")), std::vector<short>(2000, 2000)); // "Loud" doubles

    r = Shell(tavictl + " render --plugin urn:tavi:fixture:gain " + P("in.wav") + " " + P("out.wav"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("no LV2 plug-in urn:tavi:fixture:gain is installed"), std::string::npos)
        << r.output;
    r = Shell(tavictl + " render --plugin 'urn:tavi:fixture:gain " + P("nowhere") + "' " + P("in.wav") + " " +
              P("out.wav"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("is not an LV2 bundle"), std::string::npos) << r.output;
}

// Plug-ins that crash, hang or flood their output while streaming: the stream stays up, every
// block is the input as it came, the effect, or the fade between them, and the user is told.
TEST_F(TavictlTest, StreamSurvivesPlugInsThatCrashHangOrFloodTheirOutput) {
    constexpr int kBlock = 240; // --buffer 960
    std::vector<short> input;
    for (int i = 0; i < 2 * 48000 * 2; ++i) input.push_back(static_cast<short>((i * 7919) % 12000 - 6000));
    // A frame the good fixture aborts on, at the start of a block.
    input[2 * kBlock * 40] = 12345;
    input[2 * kBlock * 40 + 1] = -12345;
    WriteWav(P("voice.wav"), 48000, 2, input);
    WriteDevices({"capture name=\"Simulated Voice\" source=wav file=" + P("voice.wav") + " pace=none",
                  "render name=\"Simulated File\" sink=wav file=" + P("out.wav") + " pace=none"});
    struct Case {
        const char* kind;
        const char* told; // on stderr
        float gain;       // of the effect when it runs
        const char* seconds;
    } cases[] = {
        {"good", "failed (it crashed (signal 6)) and was restarted", 2.0f, "1.5"},
        // A hang is one only after the hang limit: three of them take a while.
        {"hang_process", "the sound passes through unprocessed from now on", 2.0f, "9"},
        {"chatty", "", 2.0f, "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto r = Shell(WithDevices(dir / "devices.txt") + " stream --plugin " + Hostile(c.kind) +
                       " --program 2 --buffer 960 --seconds " + c.seconds);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.told), std::string::npos) << r.output;
        auto out = ReadWav(P("out.wav"));
        ASSERT_GE(out.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            const int dry = input[i];
            const int wet = static_cast<short>(input[i] / 32768.0f * c.gain * 32768.0f);
            ASSERT_TRUE(out[i] >= std::min(dry, wet) && out[i] <= std::max(dry, wet))
                << "sample " << i << ": " << out[i] << " is neither " << dry << " nor " << wet;
        }
    }
}
