#include "CLv2Host.h"
#include "Lv2World.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::string Bundle(const std::string& kind) {
    return std::string(TAVI_LV2_FIXTURE_DIR) + "/" + kind + ".lv2";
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

TEST(CLv2HostLoad, RefusalsNameTheirReason) {
    const struct {
        std::string location;
        const char* reason;
    } cases[] = {
        {Bundle("needs_feature"), "urn:tavi:fixture:unheard-of"},
        {Bundle("crash_instantiate"), "crashed while instantiating"},
        {"urn:tavi:fixture:not-installed", "no LV2 plug-in urn:tavi:fixture:not-installed"},
        {TAVI_LV2_FIXTURE_DIR, "holds no LV2 plug-in"},
        {"", "no plug-in given"},
    };
    for (const auto& c : cases) {
        CLv2Host host;
        EXPECT_FALSE(host.Load(c.location.c_str())) << c.location;
        EXPECT_FALSE(host.IsLoaded());
        EXPECT_NE(host.LoadFailure().find(c.reason), std::string::npos) << host.LoadFailure();
        // Nothing loaded: the stream passes through.
        host.Setup(48000, 16);
        auto block = Block(16, 100, -100);
        host.Process(block.data());
        EXPECT_EQ(block, Block(16, 100, -100));
    }
}

TEST(CLv2HostProcess, SixteenBitConversionAndChannelMapping) {
    const struct {
        const char* kind;
        float gain;
        std::int16_t left, right;
        std::int16_t outLeft, outRight;
    } cases[] = {
        {"gain", 0.5f, 1000, -2000, 500, -1000},
        {"gain", 2.0f, 30000, -30000, 32767, -32768}, // saturates instead of wrapping
        {"gain", 1.0f, -32768, 32767, -32768, 32767},
        {"mono", 1.0f, 1000, 3000, 2000, 2000},       // the mix on both channels
        {"mono", 0.5f, -4000, 0, -1000, -1000},
    };
    for (const auto& c : cases) {
        CLv2Host host;
        ASSERT_TRUE(host.Load(Bundle(c.kind).c_str())) << host.LoadFailure();
        host.SetParameter(0, c.gain);
        host.Setup(48000, 32);
        auto block = Block(32, c.left, c.right);
        host.Process(block.data());
        EXPECT_EQ(block, Block(32, c.outLeft, c.outRight)) << c.kind << " gain " << c.gain;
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

TEST(CLv2HostProcess, SetupItCannotHonourPassesThrough) {
    for (auto [rate, size] : {std::pair{44100u, 64}, {48000u, 0}, {48000u, IEffectHost::kMaxBlockSize + 1}}) {
        CLv2Host host;
        ASSERT_TRUE(host.Load(Bundle("gain").c_str()));
        host.Setup(rate, size);
        auto block = Block(16, 1000, 1000);
        host.Process(block.data());
        EXPECT_EQ(block, Block(16, 1000, 1000)) << rate << " " << size;
    }
}

TEST(CLv2HostProcess, CrashInRunCostsTheBlockOnly) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("crash_run").c_str())) << host.LoadFailure();
    host.Setup(48000, 64);
    for (int round = 1; round <= 2; ++round) {
        auto block = Block(64, 1234, -4321);
        host.Process(block.data());
        EXPECT_EQ(block, Block(64, 1234, -4321));
        EXPECT_EQ(host.FaultCount(), static_cast<std::uint64_t>(round));
    }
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

TEST(CLv2HostPresets, PresetsAreProgramsInLabelOrder) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("gain").c_str()));
    ASSERT_EQ(host.Programs(), 2);
    EXPECT_EQ(host.ProgramName(0), "Loud");
    EXPECT_EQ(host.ProgramName(1), "Quiet");
    EXPECT_EQ(host.ProgramName(2), "");
    EXPECT_EQ(host.SetProgram(1), 1);
    EXPECT_FLOAT_EQ(host.GetParameter(0), 0.25f);
    EXPECT_EQ(host.SetProgram(0), 0);
    EXPECT_FLOAT_EQ(host.GetParameter(0), 2.0f);
    EXPECT_EQ(host.SetProgram(2), -1);
    EXPECT_FLOAT_EQ(host.GetParameter(0), 2.0f);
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
    for (int i = 0; i < 200; ++i) host.SetProgram(i % 2);
    stop = true;
    stream.join();
}

TEST(CLv2HostState, StateRoundTripAndForeignState) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("gain").c_str()));
    host.SetParameter(0, 1.5f);
    std::vector<std::uint8_t> state;
    ASSERT_TRUE(host.GetState(state));
    host.SetParameter(0, 0.1f);
    ASSERT_TRUE(host.SetState(state));
    EXPECT_FLOAT_EQ(host.GetParameter(0), 1.5f);

    CLv2Host other;
    ASSERT_TRUE(other.Load(Bundle("mono").c_str()));
    EXPECT_FALSE(other.SetState(state)); // another plug-in's state
    EXPECT_FALSE(other.SetState({'n', 'o', 't', ' ', 't', 't', 'l'}));
    EXPECT_FLOAT_EQ(other.GetParameter(0), 0.5f);
}
