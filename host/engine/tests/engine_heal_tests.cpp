// The stream after dropouts, on the real-time paced ALSA loopback: the stream thread is
// stalled as a busy machine would stall it, long enough for the output to run dry (and once
// for the input to overflow), and the round trip must come back to what it was before.
#include "CStreamEngine.h"
#include "LatencyProbe.h"
#include "ks_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class QuietNotifier : public IEngineNotifier {
public:
    void ShowMessage(const char*, const char*) override {}
    void Notice(const char*) override {}
};

// Stalls the stream thread at chosen blocks and measures the round trip meanwhile.
class StallingProbe : public IStreamProbe {
public:
    struct Stall {
        long block;
        int ms;
    };
    explicit StallingProbe(std::vector<Stall> stalls) : stalls_(std::move(stalls)) {}

    void OnCaptured(std::int16_t* block, int frames) override {
        const long n = blocks.load() + 1;
        if (next_ < stalls_.size() && n == stalls_[next_].block)
            std::this_thread::sleep_for(std::chrono::milliseconds(stalls_[next_++].ms));
        latency.OnCaptured(block, frames);
        blocks = n;
    }
    void OnDiscontinuity() override { latency.OnDiscontinuity(); }

    LatencyProbe latency;
    std::atomic<long> blocks{0};

private:
    std::vector<Stall> stalls_;
    std::size_t next_ = 0;
};

long Median(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

class EngineHeal : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("engine_heal_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "asound.conf") << "pcm_type.taviloop { lib \"" TAVI_LOOP_PLUGIN "\" }\n"
                                              "pcm.tavi_out { type taviloop loop \"heal\" delay 0 }\n"
                                              "pcm.tavi_in { type taviloop loop \"heal\" }\n";
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
        setenv("TAVI_ALSA_PCMS", "tavi_out=Loop Out;tavi_in=Loop In", 1);
        ksp::SelectDrivers("alsa");
    }
    void TearDown() override {
        ksp::SelectDrivers("");
        fs::remove_all(dir);
    }
    fs::path dir;
};

} // namespace

TEST_F(EngineHeal, RoundTripAfterStallsEqualsTheRoundTripBefore) {
    const int bytes = 960; // 240 frames, 5 ms
    const long block = bytes / 4;
    // A quarter second apart after 1.5 s, each long enough to empty the output (it holds about
    // two blocks) but not to overflow the input (four blocks), which would shed the surplus.
    StallingProbe probe({{300, 15}, {350, 12}, {400, 15}, {450, 15}});
    QuietNotifier notifier;
    CStreamEngine engine(&notifier);
    ASSERT_TRUE(engine.SelectCaptureDevice("Loop In"));
    ASSERT_TRUE(engine.SelectRenderDevice("Loop Out"));
    ASSERT_TRUE(engine.SetBufferSize(bytes));
    engine.SetProbe(&probe);
    ASSERT_TRUE(engine.Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (probe.blocks < 800 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine.Stop();
    ASSERT_GE(probe.blocks, 800) << "the stream stopped moving";

    std::vector<long> before, after;
    for (const auto& t : probe.latency.Measurements()) {
        if (t.at < 300 * block) before.push_back(t.frames);
        if (t.at > 550 * block) after.push_back(t.frames); // half a second after the last stall
    }
    ASSERT_GE(before.size(), 3u);
    ASSERT_GE(after.size(), 3u);
    const long was = Median(before), is = Median(after);
    std::printf("round trip %ld frames before the stalls, %ld after; %llu restarts, %llu blocks dropped\n",
                was, is, static_cast<unsigned long long>(engine.Stats().restarts.load()),
                static_cast<unsigned long long>(engine.Stats().droppedBlocks.load()));
    EXPECT_GE(engine.Stats().restarts, 1u); // the stalls did empty the output
    // Each stall left two or more blocks of surplus when nothing healed it.
    EXPECT_LT(std::abs(is - was), block) << "before " << was << ", after " << is;
    EXPECT_LE(is, 3 * block); // the floor is two blocks
}
