#include "CLv2Host.h"
#include "Lv2State.h"
#include "Lv2World.h"
#include "lv2_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string Bundle(const std::string& kind) {
    return std::string(TAVI_LV2_FIXTURE_DIR) + "/" + kind + ".lv2";
}

std::string Layout(const std::string& kind) {
    return std::string(TAVI_LV2_LAYOUT_FIXTURE_DIR) + "/" + kind + ".lv2";
}

std::vector<std::int16_t> Block(int frames, std::int16_t left, std::int16_t right) {
    std::vector<std::int16_t> block(2 * frames);
    for (int i = 0; i < frames; ++i) block[2 * i] = left, block[2 * i + 1] = right;
    return block;
}

} // namespace

TEST(CLv2HostLoad, ByBundleOrUriWithControlsAtTheirDefaults) {
    CLv2Host byPath;
    ASSERT_TRUE(byPath.Load(Bundle("gain").c_str())) << byPath.LoadFailure();
    EXPECT_EQ(byPath.Uri(), "urn:tavi:fixture:gain");
    EXPECT_EQ(byPath.Name(), "Fixture gain");
    ASSERT_EQ(byPath.ParameterCount(), 1);
    const EffectParameterInfo info = byPath.ParameterInfo(0);
    EXPECT_EQ(info.name, "Gain");
    EXPECT_EQ(info.unit, "dB");
    EXPECT_FLOAT_EQ(info.minimum, 0.0f);
    EXPECT_FLOAT_EQ(info.maximum, 2.0f);
    EXPECT_FLOAT_EQ(byPath.GetParameter(0), 0.5f);
    EXPECT_EQ(byPath.ParameterDisplay(0), "0.5 dB");

    CLv2Host byUri; // the bundle is known to the world now
    ASSERT_TRUE(byUri.Load("urn:tavi:fixture:gain")) << byUri.LoadFailure();
    EXPECT_FALSE(byUri.HasEditor());
}

// Unloading a plug-in's library would take along the libraries it brought, with the heap they
// keep and never free: every load and unload cycle grew the process. The library stays, one
// copy however often the plug-in comes and goes.
TEST(CLv2HostLoad, ThePlugInsLibraryStaysLoadedAcrossLoadAndUnload) {
    const std::string library = Layout("right_first") + "/right_first.so";
    void* first = nullptr;
    for (int cycle = 0; cycle < 3; ++cycle) {
        CLv2Host host;
        ASSERT_TRUE(host.Load(Layout("right_first").c_str())) << host.LoadFailure();
        host.Unload();
        void* loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(loaded, nullptr) << "cycle " << cycle << ": the library was unloaded";
        dlclose(loaded);
        if (cycle == 0) first = loaded;
        EXPECT_EQ(loaded, first) << "cycle " << cycle << ": the library was loaded anew";
    }
}

// The refusals of plug-ins are the contract's (effect_host_tests); here, no location at all.
TEST(CLv2HostLoad, NothingNamedIsRefused) {
    CLv2Host host;
    EXPECT_FALSE(host.Load(""));
    EXPECT_FALSE(host.IsLoaded());
    EXPECT_EQ(host.LoadFailure(), "no plug-in given");
}

TEST(CLv2HostProcess, SixteenBitConversionAndChannelMapping) {
    // The layout fixtures add every input beyond their outputs to each output: a side-chain or
    // extra input fed anything but silence shows.
    const struct {
        std::string bundle;
        float gain;
        std::int16_t left, right;
        std::int16_t outLeft, outRight;
    } cases[] = {
        {Bundle("gain"), 0.5f, 1000, -2000, 500, -1000},
        {Bundle("gain"), 2.0f, 30000, -30000, 32767, -32768}, // saturates instead of wrapping
        {Bundle("gain"), 1.0f, -32768, 32767, -32768, 32767},
        {Bundle("mono"), 1.0f, 1000, 3000, 2000, 2000},       // the mix on both channels
        {Bundle("mono"), 0.5f, -4000, 0, -1000, -1000},
        {Layout("mono_to_stereo"), 1.0f, 1000, 3000, 2000, 2000},
        {Layout("optional_right"), 1.0f, 1000, -2000, 1000, -2000}, // optional is no side-chain
        {Layout("three_inputs"), 1.0f, 1000, -2000, 1000, -2000},   // the third hears silence
        {Layout("side_chain"), 1.0f, 1000, -2000, 1000, -2000},     // the side-chain group too
        // Right designated before left, both ways; its second output (index 3, left) doubles.
        {Layout("right_first"), 1.0f, 1000, -2000, 2000, -2000},
    };
    for (const auto& c : cases) {
        CLv2Host host;
        ASSERT_TRUE(host.Load(c.bundle.c_str())) << host.LoadFailure();
        host.SetParameter(0, c.gain);
        host.Setup(48000, 32);
        auto block = Block(32, c.left, c.right);
        host.Process(block.data());
        EXPECT_EQ(block, Block(32, c.outLeft, c.outRight)) << c.bundle << " gain " << c.gain;
        EXPECT_EQ(host.LatencyFrames(), 64); // read from the plug-in's latency port after a run
    }
}

TEST(CLv2HostProcess, BlocksLongerThanOneRunGoInPieces) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("gain").c_str()));
    const int frames = CLv2Host::kMaxRunFrames * 2 + 17;
    host.Setup(48000, frames);
    auto block = Block(frames, 800, -800);
    host.Process(block.data());
    EXPECT_EQ(block, Block(frames, 400, -400));
}

// Refused block sizes are the contract's (effect_host_tests); a rate other than the one the
// plug-in was instantiated at is refused too.
TEST(CLv2HostProcess, AnotherRatePassesThrough) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("gain").c_str()));
    host.Setup(44100, 64);
    auto block = Block(16, 1000, 1000);
    host.Process(block.data());
    EXPECT_EQ(block, Block(16, 1000, 1000));
}

TEST(CLv2HostWorker, AnswersArriveBeforeALaterRun) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("worker").c_str())) << host.LoadFailure();
    host.SetParameter(0, 1.0f);
    host.Setup(48000, 64);
    auto block = Block(64, 1000, 1000);
    host.Process(block.data()); // schedules the work; no answer can be there yet
    EXPECT_EQ(block, Block(64, 0, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        block = Block(64, 1000, 1000);
        host.Process(block.data());
    } while (block[0] == 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(block, Block(64, 1000, 1000));
}

// The schedule feature given to state restore does the work on the restoring thread: its answer
// is there for the very next block (work scheduled from run() would come later).
TEST(CLv2HostWorker, WorkScheduledWhileRestoringIsAnsweredByTheNextRun) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("worker").c_str())) << host.LoadFailure();
    host.SetParameter(0, 1.0f);
    host.Setup(48000, 64);
    std::vector<std::uint8_t> state;
    ASSERT_TRUE(host.GetState(state));
    ASSERT_TRUE(host.SetState(state));
    auto block = Block(64, 1000, 1000);
    host.Process(block.data());
    EXPECT_EQ(block, Block(64, 1000, 1000));
}

TEST(CLv2HostPresets, RestoringWhileStreamingNeverOverlapsARun) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("gain").c_str()));
    host.Setup(48000, 64);
    std::atomic<bool> stop{false};
    std::thread stream([&] {
        auto block = Block(64, 1000, 1000);
        while (!stop) {
            block = Block(64, 1000, 1000);
            host.Process(block.data());
            // Dry (restoring), or one of the gains: never anything half-way.
            EXPECT_TRUE(block[0] == 1000 || block[0] == 500 || block[0] == 250 || block[0] == 2000) << block[0];
        }
    });
    for (int i = 0; i < 200; ++i) host.SetProgram(1 + i % 2); // the presets, after the defaults
    stop = true;
    stream.join();
}

// The round trip is the contract's (effect_host_tests); another plug-in's state, in the same
// form, is refused.
TEST(CLv2HostState, AnotherPlugInsStateIsRefused) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("gain").c_str()));
    host.SetParameter(0, 1.5f);
    std::vector<std::uint8_t> state;
    ASSERT_TRUE(host.GetState(state));

    CLv2Host other;
    ASSERT_TRUE(other.Load(Bundle("mono").c_str()));
    EXPECT_FALSE(other.SetState(state));
    EXPECT_FALSE(other.SetState({'n', 'o', 't', ' ', 't', 't', 'l'}));
    EXPECT_FLOAT_EQ(other.GetParameter(0), 0.5f);
}

// Scratch folders are named with their process's id: those of ended processes are removed, as
// are those of earlier versions (no id) untouched for a day; anything else stays.
TEST(Lv2StateScratch, StaleFoldersOfEndedProcessesAreRemoved) {
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path() / ("tavi_stale_" + std::to_string(getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string mine = std::to_string(getpid()), gone = std::to_string(ended);
    const struct {
        std::string name;
        bool old; // untouched for two days
        bool removed;
    } cases[] = {
        {"tavi-lv2-" + gone + "-a1B2c3", false, true},
        {"tavi-lv2-" + mine + "-a1B2c3", true, false}, // its process runs
        {"tavi-lv2-q7W8e9", true, true},
        {"tavi-lv2-q7W8e0", false, false},
        {"tavi-lv2-" + gone + "x-a1B2c3", true, false}, // not a scratch folder's name
        {"tavi-lv2-catalog", true, false},
        {"other-" + gone + "-a1B2c3", true, false},
    };
    for (const auto& c : cases) {
        fs::create_directories(tmp / c.name / "inside");
        if (c.old) fs::last_write_time(tmp / c.name, fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    Lv2State::RemoveStaleScratch();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;

    // Tavi, starting, lists its plug-ins (maybe from the cache alone): that removes them too.
    const char* path = std::getenv("LV2_PATH");
    const std::string savedPath = path ? path : "";
    setenv("LV2_PATH", "", 1);
    fs::create_directories(tmp / cases[0].name);
    lv2catalog::List({}, (tmp / "lv2-catalog").string());
    EXPECT_FALSE(fs::exists(tmp / cases[0].name));
    if (path) setenv("LV2_PATH", savedPath.c_str(), 1);
    else unsetenv("LV2_PATH");
    if (before) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(tmp);
}
