// The chain of effects: order, bypass, summed delays and faults with small stand-in hosts and
// with fixture plug-ins in processes of their own (a crash in the middle one), and changes
// made while another thread streams blocks through it (run under ThreadSanitizer too).
#include "CEffectChain.h"
#include "CIsolatedHost.h"
#include "PluginProcess.h"
#include "in_process_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Block = std::vector<std::int16_t>;

// A host that scales and offsets every sample and reports a delay: enough to see order,
// fades and sums without a plug-in.
class AffineHost : public IEffectHost {
public:
    AffineHost(float gain, int offset, int latency = 0) : m_gain(gain), m_offset(offset), m_latency(latency) {}
    bool Load(const char*) override { return true; }
    void Unload() override {}
    bool IsLoaded() const override { return true; }
    std::string LoadFailure() const override { return {}; }
    std::string Name() const override { return "x" + std::to_string(m_gain) + "+" + std::to_string(m_offset); }
    void Setup(std::uint32_t, std::int32_t blockSize) override { m_frames = blockSize; }
    void Process(std::int16_t* samples) override {
        for (int i = 0; i < 2 * m_frames; ++i)
            samples[i] = static_cast<std::int16_t>(std::clamp(samples[i] * m_gain + static_cast<float>(m_offset), -32768.0f, 32767.0f));
    }
    std::uint64_t FaultCount() const override { return static_cast<std::uint64_t>(m_latency); }
    std::uint64_t SilencedCount() const override { return static_cast<std::uint64_t>(m_latency) / 2; }
    std::uint64_t LateCount() const override { return static_cast<std::uint64_t>(m_latency) / 4; }
    int LatencyFrames() const override { return m_latency; }
    int Programs() const override { return 0; }
    std::string ProgramName(int) override { return {}; }
    std::int32_t SetProgram(std::int32_t) override { return 0; }
    int ParameterCount() const override { return 0; }
    EffectParameterInfo ParameterInfo(int) override { return {}; }
    float GetParameter(int) override { return 0; }
    void SetParameter(int, float) override {}
    std::string ParameterDisplay(int) override { return {}; }
    bool GetState(std::vector<std::uint8_t>&) override { return false; }
    bool SetState(const std::vector<std::uint8_t>&) override { return false; }
    bool HasEditor() const override { return false; }
    bool EditorSize(int&, int&) override { return false; }
    bool OpenEditor(unsigned long) override { return false; }
    void IdleEditor() override {}
    void CloseEditor() override {}
    void SetBlockDeadline(std::chrono::steady_clock::time_point deadline) override { lastDeadline = deadline; }

    std::chrono::steady_clock::time_point lastDeadline{};

private:
    float m_gain;
    int m_offset;
    int m_latency;
    int m_frames = 0;
};

std::unique_ptr<IEffectHost> Affine(float gain, int offset, int latency = 0) {
    return std::make_unique<AffineHost>(gain, offset, latency);
}

constexpr int kFrames = 64;

// One block (of the frames the chain was set up for) on a constant input; its first sample.
int OneBlock(CEffectChain& chain, std::int16_t level = 1000, int frames = kFrames) {
    Block block(2 * static_cast<std::size_t>(frames), level);
    chain.Process(block.data());
    return block[0];
}

std::string Fixture(const char* kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}

// Fixture plug-ins each in a process of their own, blocks waiting long for them: these tests are
// about what happens, not how fast.
CEffectChain::Maker IsolatedMaker() {
    return [](const std::string&) {
        auto host = std::make_unique<CIsolatedHost>();
        host->SetBlockWait(2s);
        host->SetLoadTimeout(5000);
        return std::unique_ptr<IEffectHost>(std::move(host));
    };
}

} // namespace

TEST(EffectChainTest, EntriesRunInOrderAndBypassedOnesPassTheirInput) {
    struct Case {
        const char* what;
        std::vector<bool> bypass;
        int expected; // of 1000 through x2, then +500, then x3
    };
    const Case cases[] = {
        {"all", {false, false, false}, (1000 * 2 + 500) * 3},
        {"first bypassed", {true, false, false}, (1000 + 500) * 3},
        {"middle bypassed", {false, true, false}, 1000 * 2 * 3},
        {"all bypassed", {true, true, true}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEffectChain chain;
        ASSERT_TRUE(chain.Insert(0, Affine(2, 0), "x2"));
        ASSERT_TRUE(chain.Insert(1, Affine(3, 0), "x3"));
        ASSERT_TRUE(chain.Insert(1, Affine(1, 500), "+500")); // between the two
        EXPECT_EQ(chain.Location(1), "+500");
        chain.Setup(48000, kFrames);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(chain.SetBypassed(i, c.bypass[static_cast<std::size_t>(i)]));
        OneBlock(chain); // the block that fades
        EXPECT_EQ(OneBlock(chain), c.expected);
    }
}

TEST(EffectChainTest, MovingAnEntryChangesTheOrder) {
    CEffectChain chain;
    ASSERT_TRUE(chain.Insert(0, Affine(2, 0), "x2"));
    ASSERT_TRUE(chain.Insert(1, Affine(1, 500), "+500"));
    chain.Setup(48000, kFrames);
    EXPECT_EQ(OneBlock(chain), 2500);
    ASSERT_TRUE(chain.Move(1, 0));
    EXPECT_EQ(chain.Location(0), "+500");
    OneBlock(chain); // the block that fades
    EXPECT_EQ(OneBlock(chain), 3000);
    EXPECT_FALSE(chain.Move(0, 2));
    EXPECT_FALSE(chain.Move(-1, 0));
}

TEST(EffectChainTest, DelaysAndFaultsAreSummedOverTheEntries) {
    CEffectChain chain;
    ASSERT_TRUE(chain.Insert(0, Affine(1, 0, 64), "a"));
    ASSERT_TRUE(chain.Insert(1, Affine(1, 0, 100), "b"));
    ASSERT_TRUE(chain.Insert(2, Affine(1, 0, 7), "c"));
    EXPECT_EQ(chain.LatencyFrames(), 171);
    ASSERT_TRUE(chain.SetBypassed(1, true));
    EXPECT_EQ(chain.LatencyFrames(), 71); // a bypassed entry adds no delay
    EXPECT_EQ(chain.FaultCount(), 171u);
    EXPECT_EQ(chain.SilencedCount(), 32u + 50u + 3u);
    EXPECT_EQ(chain.LateCount(), 16u + 25u + 1u);
    ASSERT_TRUE(chain.Remove(0));
    EXPECT_EQ(chain.FaultCount(), 171u); // a removed entry's faults stay counted
    EXPECT_EQ(chain.SilencedCount(), 85u);
    EXPECT_EQ(chain.LateCount(), 42u);
    EXPECT_EQ(chain.Size(), 2);
}

// The entries of a block share one deadline: the one the chain is given (the engine's, from what
// the output has queued), else half the block, what one host has. An entry that waits for a
// stuck plug-in leaves the others their time.
TEST(EffectChainTest, TheEntriesOfABlockShareOneDeadline) {
    CEffectChain chain;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(chain.Insert(i, Affine(1, 0), "x1"));
    chain.Setup(48000, 480); // 10 ms
    const auto before = std::chrono::steady_clock::now();
    OneBlock(chain, 1000, 480);
    const auto after = std::chrono::steady_clock::now();
    auto deadline = [&](int i) { return static_cast<AffineHost*>(chain.Host(i))->lastDeadline; };
    EXPECT_EQ(deadline(1), deadline(0));
    EXPECT_EQ(deadline(2), deadline(0));
    EXPECT_GE(deadline(0), before + 5ms);
    EXPECT_LE(deadline(0), after + 5ms);
    // One given to the chain is its entries', nearer (a chain inside another) or farther (an
    // output with blocks queued) than half the block.
    for (const auto given : {before, after + 30ms}) {
        chain.SetBlockDeadline(given);
        OneBlock(chain, 1000, 480);
        EXPECT_EQ(deadline(0), given);
        EXPECT_EQ(deadline(2), given);
    }
    // It holds for one block only.
    OneBlock(chain, 1000, 480);
    EXPECT_LE(deadline(0), std::chrono::steady_clock::now() + 5ms);
}

TEST(EffectChainTest, HoldsAtLeastEightEntriesAndRefusesBeyondItsSize) {
    CEffectChain chain;
    for (int i = 0; i < CEffectChain::kMaxEntries; ++i) ASSERT_TRUE(chain.Insert(i, Affine(1, 1), "+1"));
    EXPECT_GE(chain.Size(), 8);
    EXPECT_FALSE(chain.Insert(0, Affine(1, 1), "+1"));
    EXPECT_FALSE(chain.Insert(chain.Size() + 1, Affine(1, 1), "+1"));
    EXPECT_FALSE(chain.Add("anything")); // no maker
    EXPECT_FALSE(chain.LoadFailure().empty());
    chain.Setup(48000, kFrames);
    EXPECT_EQ(OneBlock(chain, 0), CEffectChain::kMaxEntries);
}

// A chain of one is the host it holds: the same samples, name, programs and parameters.
TEST(EffectChainTest, AChainOfOneIsTheSingleHost) {
    const std::string gain = Fixture("gain");
    CEffectChain chain([](const std::string& location) { return effecthost::CreateInProcess(location); });
    ASSERT_TRUE(chain.Load(gain.c_str())) << chain.LoadFailure();
    auto single = effecthost::CreateInProcess(gain);
    ASSERT_TRUE(single->Load(gain.c_str()));
    EXPECT_EQ(chain.Name(), single->Name());
    EXPECT_EQ(chain.Programs(), single->Programs());
    EXPECT_EQ(chain.ParameterCount(), single->ParameterCount());
    EXPECT_EQ(chain.SetProgram(1), single->SetProgram(1));
    chain.Setup(48000, 256);
    single->Setup(48000, 256);
    std::uint32_t seed = 11;
    for (int k = 0; k < 10; ++k) {
        Block a(512);
        for (auto& s : a) s = static_cast<std::int16_t>((seed = seed * 1664525u + 1013904223u) >> 16);
        Block b = a;
        chain.Process(a.data());
        single->Process(b.data());
        ASSERT_EQ(a, b) << "block " << k;
    }
    EXPECT_FALSE(chain.Load("/no/such/plugin.so"));
    EXPECT_FALSE(chain.LoadFailure().empty());
    EXPECT_FALSE(chain.IsLoaded());
}

class IsolatedChainTest : public testing::Test {
protected:
    void SetUp() override { isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST); }
};

// Two fixtures whose order changes the sound, each in its own process: the same plug-in
// twice, once scaling and once offsetting.
TEST_F(IsolatedChainTest, TheSamePlugInTwiceInEitherOrder) {
    for (bool scaleFirst : {true, false}) {
        SCOPED_TRACE(scaleFirst ? "scale, offset" : "offset, scale");
        CEffectChain chain(IsolatedMaker());
        ASSERT_TRUE(chain.Add(Fixture("gain"))) << chain.LoadFailure();
        ASSERT_TRUE(chain.Add(Fixture("gain"))) << chain.LoadFailure();
        chain.Host(scaleFirst ? 0 : 1)->SetProgram(2); // "Double"
        chain.Host(scaleFirst ? 1 : 0)->SetParameter(1, 0.25f); // a quarter of full scale
        chain.Setup(48000, kFrames);
        const int expected = scaleFirst ? 2000 + 8192 : 2 * (1000 + 8192);
        EXPECT_NEAR(OneBlock(chain), expected, 2);
        EXPECT_EQ(chain.LatencyFrames(), 2 * 64); // each reports 64 frames
    }
}

// A crash in the middle entry of three (its plug-in aborts on a block that starts with
// 12345, -12345): that block passes the middle one dry while the others process it, the
// middle one's process is restarted with its program and comes back.
TEST_F(IsolatedChainTest, ACrashInTheMiddleEntryLeavesTheOthersWorking) {
    CEffectChain chain(IsolatedMaker());
    ASSERT_TRUE(chain.Add(Fixture("gain")));
    ASSERT_TRUE(chain.Add(std::string(TAVI_HOSTILE_DIR) + "/good.so"));
    ASSERT_TRUE(chain.Add(Fixture("gain")));
    chain.Host(0)->SetParameter(1, 0.25f); // +8192
    chain.Host(1)->SetProgram(2);          // x2, kept in its state across the restart
    chain.Host(2)->SetProgram(1);          // x0.5
    chain.Setup(48000, kFrames);
    EXPECT_NEAR(OneBlock(chain), 9192, 2);
    auto* middle = dynamic_cast<CIsolatedHost*>(chain.Host(1));
    ASSERT_NE(middle, nullptr);
    const pid_t first = middle->ProcessId();

    Block poison(2 * kFrames, 1000);
    poison[0] = 12345 - 8192;
    poison[1] = -12345 - 8192;
    chain.Process(poison.data());
    EXPECT_NEAR(poison[0], 12345 / 2, 2);  // the first and last entries worked, the middle passed
    EXPECT_NEAR(poison[1], -12345 / 2, 2); // it dry
    EXPECT_NEAR(poison[2], (1000 + 8192) / 2, 2);

    int level = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (level != 9192 && std::chrono::steady_clock::now() < deadline) {
        level = OneBlock(chain);
        ASSERT_TRUE(level >= 4594 && level <= 9194) << level; // dry, fading in, or back
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(level, 9192);
    EXPECT_EQ(middle->Statistics().restarts.load(), 1u);
    EXPECT_NE(middle->ProcessId(), first);
    EXPECT_GE(chain.FaultCount(), 1u);
    EXPECT_EQ(chain.Host(0)->FaultCount() + chain.Host(2)->FaultCount(), 0u);
}

// Another thread streams a constant level through the chain while entries are added, moved,
// bypassed and removed: every change lands between blocks and fades over one block, so no
// step between two samples is larger than a fade's share of the change.
TEST(EffectChainStreamTest, ChangesWhileStreamingFadeOverOneBlock) {
    constexpr int kBlocks = 20000;
    constexpr std::int16_t kLevel = 1000;
    CEffectChain chain;
    ASSERT_TRUE(chain.Insert(0, Affine(1, 3200), "+3200"));
    std::vector<std::int16_t> played(static_cast<std::size_t>(kBlocks) * kFrames); // left channel
    std::atomic<int> blocks{0};
    std::thread stream([&] {
        chain.Setup(48000, kFrames);
        Block block(2 * kFrames);
        for (int b = 0; b < kBlocks; ++b) {
            std::fill(block.begin(), block.end(), kLevel);
            chain.Process(block.data());
            for (int j = 0; j < kFrames; ++j) played[static_cast<std::size_t>(b * kFrames + j)] = block[2 * static_cast<std::size_t>(j)];
            blocks.store(b + 1);
            std::this_thread::sleep_for(100us);
        }
    });
    auto waitBlocks = [&](int n) {
        const int until = blocks.load() + n;
        while (blocks.load() < until && blocks.load() < kBlocks) std::this_thread::sleep_for(1ms);
    };
    waitBlocks(50);
    EXPECT_TRUE(chain.Insert(1, Affine(2, 0), "x2")); // 4200 -> 8400
    waitBlocks(50);
    EXPECT_TRUE(chain.Move(1, 0)); // 2000 + 3200 = 5200, through the input level
    waitBlocks(50);
    EXPECT_TRUE(chain.SetBypassed(0, true)); // 4200
    waitBlocks(50);
    EXPECT_TRUE(chain.SetBypassed(0, false)); // 5200
    waitBlocks(50);
    EXPECT_TRUE(chain.Remove(1)); // 2000
    waitBlocks(50);
    EXPECT_TRUE(chain.Remove(0)); // 1000
    waitBlocks(50);
    const int done = blocks.load();
    stream.join();
    ASSERT_LT(done, kBlocks) << "the stream ended before the changes did";
    // The largest change is 4200 -> 1000 or so; a fade spreads it over kFrames samples.
    int largestStep = 0;
    for (std::size_t i = 1; i < played.size(); ++i) largestStep = std::max(largestStep, std::abs(played[i] - played[i - 1]));
    EXPECT_LE(largestStep, 8400 / kFrames + 2);
    const std::vector<int> plateaus = {4200, 8400, 5200, 4200, 5200, 2000, 1000};
    std::vector<int> seen; // levels that held for a whole block, in order
    for (int b = 0; b < kBlocks; ++b) {
        const auto* s = &played[static_cast<std::size_t>(b * kFrames)];
        if (std::all_of(s, s + kFrames, [&](std::int16_t v) { return v == s[0]; }) && (seen.empty() || seen.back() != s[0]))
            seen.push_back(s[0]);
    }
    // A moved entry fades out where it was, then in where it goes: the level between the two
    // may hold for a block or more.
    std::vector<int> throughMove = plateaus;
    throughMove.insert(throughMove.begin() + 2, 4200);
    EXPECT_TRUE(seen == plateaus || seen == throughMove) << testing::PrintToString(seen);
}

// Blocks that arrive after a set-up the chain refused pass untouched, and a change made
// meanwhile still lands: the controlling thread is not left waiting for a block to take it.
TEST(EffectChainStreamTest, ChangesLandWhileARefusedSetUpPassesBlocks) {
    CEffectChain chain;
    ASSERT_TRUE(chain.Insert(0, Affine(1, 100), "+100"));
    std::atomic<bool> stop{false};
    std::atomic<int> last{0};
    std::thread stream([&] {
        chain.Setup(48000, kFrames);
        OneBlock(chain);
        chain.Setup(48000, 0);
        while (!stop.load()) {
            last.store(OneBlock(chain));
            std::this_thread::sleep_for(100us);
        }
    });
    while (last.load() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(chain.Insert(1, Affine(2, 0), "x2")); // returns: the change was taken
    EXPECT_TRUE(chain.Remove(0));
    stop.store(true);
    stream.join();
    EXPECT_EQ(last.load(), 1000);
    EXPECT_EQ(chain.Location(0), "x2");
}
