// The engine on simulated devices: deterministic content checks with unpaced devices that
// read and write WAV files, and fault injection for the failure paths.
#include "CEffectChain.h"
#include "CStreamEngine.h"
#include "CVstHost.h"
#include "ks_test_util.h"
#include "test_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

class RecordingNotifier : public IEngineNotifier {
public:
    void ShowMessage(const char* title, const char* text) override {
        messages.push_back(std::string(title) + "|" + text);
    }
    void Notice(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        notices += std::string(text) + "\n";
    }
    std::string Notices() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }
    std::vector<std::string> messages;
    std::mutex mutex; // notices may come from the stream thread
    std::string notices;
};

// Polls until the condition holds; generous, so a loaded machine only makes it slower.
template <class F> bool WaitUntil(F condition, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<short> ReadWav(const fs::path& path) {
    return testaudio::ReadWav(path);
}

void WriteWav(const fs::path& path, int channels, const std::vector<short>& s) {
    ASSERT_TRUE(testaudio::WriteWav(path, 48000, channels, s)) << path;
}

class EngineTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("engine_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A ramp that never repeats within the test, as stereo frames (left even, right odd).
        for (int i = 0; i < 2 * 96000; ++i) ramp.push_back(static_cast<short>((i * 7) % 60000 - 30000));
        WriteWav(In(), 2, ramp);
    }
    void TearDown() override {
        fs::remove_all(dir);
        ksp::SetSimulatedDevices("");
        ksp::SelectDrivers("");
    }
    fs::path In() const { return dir / "in.wav"; }
    fs::path Out() const { return dir / "out.wav"; }

    // A file-to-file pair of unpaced devices, with optional faults on each side.
    void Devices(const std::string& captureFaults = "", const std::string& renderFaults = "",
                 const std::string& source = "") {
        std::string capture = "capture name=\"Simulated Mic\" pace=none " +
                              (source.empty() ? "source=wav file=" + In().string() : source);
        if (!captureFaults.empty()) capture += " faults=" + captureFaults;
        std::string render = "render name=\"Simulated Out\" sink=wav file=" + Out().string() + " pace=none";
        if (!renderFaults.empty()) render += " faults=" + renderFaults;
        UseSimulated(capture + "\n" + render + "\n");
    }

    // Runs until the render device has played at least `blocks` blocks, then stops (writes
    // still queued at the stop are dropped by the device).
    void Stream(CStreamEngine& engine, std::uint64_t blocks) {
        ASSERT_TRUE(engine.Start());
        const std::uint64_t frames = blocks * static_cast<std::uint64_t>(engine.BufferSize() / 4);
        EXPECT_TRUE(WaitUntil([&] {
            ksp::PinDiagnostics d;
            return ksp::GetPinDiagnostics(engine.RenderPin()->GetHandle(), &d) && d.frames >= frames;
        }));
        engine.Stop();
    }

    fs::path dir;
    std::vector<short> ramp;
    RecordingNotifier notifier;
};

} // namespace

TEST_F(EngineTest, ListsDevicesAndSelectsByName) {
    UseSimulated("render name=\"Simulated A\" sink=null\nrender name=\"Simulated B\" sink=null\n"
                 "capture name=\"Simulated Mic\" source=silence\n");
    CStreamEngine engine(&notifier);
    ASSERT_EQ(engine.RenderDeviceNames(), (std::vector<std::string>{"Simulated A", "Simulated B"}));
    ASSERT_EQ(engine.CaptureDeviceNames(), (std::vector<std::string>{"Simulated Mic"}));
    EXPECT_TRUE(engine.SelectRenderDevice("simulated b")); // case-insensitive
    EXPECT_EQ(engine.RenderDeviceIndex(), 1);
    EXPECT_FALSE(engine.SelectRenderDevice("Nothing Like It"));
    EXPECT_EQ(engine.RenderDeviceIndex(), 1); // the previous selection stays
    EXPECT_FALSE(engine.SelectRenderDeviceByIndex(5));
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(EngineTest, TheRenderDeviceForACaptureDeviceIsOnItsCardOrTheCurrentOne) {
    UseSimulated("capture name=\"USB Headset\" source=silence\n"
                 "capture name=\"Mic\" source=silence card=laptop\n"
                 "capture name=\"Line In\" source=silence card=desk\n"
                 "capture name=\"Loop In\" source=loopback loop=a\n"
                 "render name=\"Elsewhere\" sink=null\n"
                 "render name=\"Speakers\" sink=null card=laptop\n"
                 "render name=\"HDMI\" sink=null card=laptop\n"
                 "render name=\"USB Headset\" sink=null\n"
                 "render name=\"Loop Out\" sink=loopback loop=a\n");
    CStreamEngine engine(&notifier);
    const struct {
        const char* capture;
        const char* current;
        const char* expected;
    } cases[] = {
        {"Simulated USB Headset", "Simulated Elsewhere", "Simulated USB Headset"}, // the other side of it
        {"Simulated Mic", "Simulated Elsewhere", "Simulated Speakers"},            // its card's first
        {"Simulated Mic", "Simulated HDMI", "Simulated HDMI"},                     // on its card already
        {"Simulated Line In", "Simulated HDMI", "Simulated HDMI"},                 // its card plays nothing
        {"Simulated Loop In", "Simulated Speakers", "Simulated Loop Out"},
        {"Simulated Gone", "Simulated Speakers", "Simulated Speakers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine.RenderDeviceFor(c.capture, c.current), c.expected) << c.capture;
}

TEST_F(EngineTest, BufferSizeBoundsAndRefusalWhileRunning) {
    Devices();
    CStreamEngine engine(&notifier);
    EXPECT_EQ(engine.BufferSize(), 1024);
    struct Case {
        int bytes;
        bool accepted;
    } cases[] = {{127, false}, {128, true}, {24000, true}, {24001, false}, {-480, false}, {960, true}};
    for (const auto& c : cases) EXPECT_EQ(engine.SetBufferSize(c.bytes), c.accepted) << c.bytes;
    EXPECT_EQ(engine.BufferSize(), 960);
    ASSERT_TRUE(engine.Start());
    EXPECT_FALSE(engine.SetBufferSize(480));
    EXPECT_FALSE(engine.Start()); // start while running changes nothing
    EXPECT_FALSE(engine.SelectRenderDeviceByIndex(0));
    engine.Stop();
    EXPECT_EQ(engine.BufferSize(), 960);
    engine.Stop(); // stop while stopped does nothing
    EXPECT_FALSE(engine.IsRunning());
}

TEST_F(EngineTest, EffectHostChangesOnlyWhileStopped) {
    Devices();
    CVstHost first, second;
    CStreamEngine engine(&notifier);
    EXPECT_EQ(engine.EffectHost(), nullptr);
    EXPECT_TRUE(engine.SetEffectHost(&first));
    ASSERT_TRUE(engine.Start());
    // The stream thread runs the host it started with: neither a swap nor a removal reaches it.
    EXPECT_FALSE(engine.SetEffectHost(&second));
    EXPECT_FALSE(engine.SetEffectHost(nullptr));
    EXPECT_EQ(engine.EffectHost(), &first);
    engine.Stop();
    EXPECT_TRUE(engine.SetEffectHost(nullptr));
    EXPECT_EQ(engine.EffectHost(), nullptr);
}

TEST_F(EngineTest, PassThroughEqualsInputTimesVolume) {
    struct Case {
        int volume;
        int bufferSize;
    } cases[] = {{100, 960}, {80, 960}, {0, 480}, {80, 130}}; // 130: a partial frame is never moved
    for (const auto& c : cases) {
        Devices();
        CStreamEngine engine(&notifier);
        engine.SetVolume(c.volume);
        ASSERT_TRUE(engine.SetBufferSize(c.bufferSize));
        Stream(engine, 20);
        const int frames = c.bufferSize / 4;
        auto out = ReadWav(Out());
        ASSERT_GE(out.size(), static_cast<std::size_t>(20 * frames * 2)) << c.volume;
        // The devices are unpaced: on a busy machine the stream may outrun the input file before
        // the stop, and the simulated capture reads silence past its end.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const int expected = i < ramp.size() ? ramp[i] * c.volume / 100 : 0;
            ASSERT_EQ(out[i], expected)
                << "sample " << i << " volume " << c.volume << " size " << c.bufferSize;
        }
        EXPECT_EQ(engine.Stats().droppedBlocks, 0u);
    }
}

TEST_F(EngineTest, EffectRunsOnEveryBlockWithTheStreamBlockSize) {
    Devices();
    CVstHost host;
    ASSERT_TRUE(host.Load((std::string(TAVI_VST_FIXTURE_DIR) + "/gain.so").c_str()));
    host.SetProgram(1); // "Half"
    CStreamEngine engine(&notifier);
    engine.SetEffectHost(&host);
    engine.SetBufferSize(960);
    Stream(engine, 10);
    EXPECT_EQ(host.BlockSize(), 240);
    EXPECT_EQ(host.SampleRate(), 48000.0f);
    auto out = ReadWav(Out());
    ASSERT_GE(out.size(), 10u * 480);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<short>(ramp[i] * 0.5f)) << i;
}

// The effect gets each block with a deadline as far off as the output's queue allows, never
// nearer than half a block: a render device that plays in real time behind a capture that
// delivers at once keeps its packets queued, one that takes blocks at once keeps none.
TEST_F(EngineTest, TheEffectsDeadlineFollowsTheQueuedOutput) {
    class DeadlineHost : public CVstHost {
    public:
        void SetBlockDeadline(std::chrono::steady_clock::time_point deadline) override {
            const int n = count.load();
            if (n < static_cast<int>(spans.size())) spans[static_cast<std::size_t>(n)] = deadline - std::chrono::steady_clock::now();
            count.store(n + 1);
        }
        std::array<std::chrono::steady_clock::duration, 400> spans{};
        std::atomic<int> count{0};
    };
    using namespace std::chrono_literals;
    constexpr int kFrames = 480; // 10 ms
    const std::chrono::microseconds half = 5ms, deepest = 17500us; // two blocks queued beyond the one playing, less the margin
    struct Case {
        const char* capturePace;
        const char* renderPace;
        bool deep; // the output's queue is full before each block
    } cases[] = {{"none", "realtime", true}, {"realtime", "none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("capture ") + c.capturePace + ", render " + c.renderPace);
        UseSimulated("capture name=\"Simulated Mic\" source=wav file=" + In().string() + " pace=" + c.capturePace +
                     "\nrender name=\"Simulated Out\" sink=null pace=" + c.renderPace + "\n");
        DeadlineHost host;
        ASSERT_TRUE(host.Load((std::string(TAVI_VST_FIXTURE_DIR) + "/gain.so").c_str()));
        CStreamEngine engine(&notifier);
        engine.SetEffectHost(&host);
        ASSERT_TRUE(engine.SetBufferSize(kFrames * 4));
        ASSERT_TRUE(engine.Start());
        EXPECT_TRUE(WaitUntil([&] { return host.count.load() >= 30; }));
        engine.Stop();
        const int n = std::min<int>(host.count.load(), static_cast<int>(host.spans.size()));
        auto longest = std::chrono::steady_clock::duration::zero();
        for (int i = 0; i < n; ++i) {
            const auto span = host.spans[static_cast<std::size_t>(i)];
            // Measured after the engine's own reading of the clock: a little under what it gave.
            EXPECT_GE(span, half - 2ms) << "block " << i;
            EXPECT_LE(span, deepest) << "block " << i;
            longest = std::max(longest, span);
        }
        if (c.deep)
            EXPECT_GE(longest, deepest - 2ms);
        else
            EXPECT_LE(longest, half);
    }
}

// The engine's effect is a chain changed while the stream runs: an effect spliced in, another
// removed, each change landing between blocks and fading over one block, no block dropped.
TEST_F(EngineTest, AChainChangesWhileStreamingWithoutAClickOrADroppedBlock) {
    constexpr short kLevel = 8000;
    constexpr int kFrames = 120; // 2.5 ms
    WriteWav(In(), 2, std::vector<short>(2 * 48000 * 10, kLevel));
    UseSimulated("capture name=\"Simulated Mic\" source=wav file=" + In().string() + " pace=realtime\n" +
                 "render name=\"Simulated Out\" sink=wav file=" + Out().string() + " pace=none\n");
    auto loaded = [](const char* kind, int program) {
        auto host = std::make_unique<CVstHost>();
        EXPECT_TRUE(host->Load((std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so").c_str()));
        host->SetProgram(program);
        return host;
    };
    CEffectChain chain;
    ASSERT_TRUE(chain.Insert(0, loaded("gain", 1), "gain")); // x0.5: 4000
    CStreamEngine engine(&notifier);
    ASSERT_TRUE(engine.SetEffectHost(&chain));
    ASSERT_TRUE(engine.SetBufferSize(kFrames * 4));
    ASSERT_TRUE(engine.Start());
    auto blocksFromNow = [&](std::uint64_t n) {
        const std::uint64_t until = engine.Stats().blocks + n;
        EXPECT_TRUE(WaitUntil([&] { return engine.Stats().blocks >= until; }));
    };
    blocksFromNow(40);
    ASSERT_TRUE(chain.Insert(1, loaded("both", 2), "both")); // then x2: 8000
    blocksFromNow(40);
    ASSERT_TRUE(chain.Remove(0)); // x2 alone: 16000
    blocksFromNow(40);
    engine.Stop();
    EXPECT_EQ(engine.Stats().droppedBlocks, 0u);
    EXPECT_EQ(chain.FaultCount(), 0u);

    const auto out = ReadWav(Out());
    ASSERT_GE(out.size(), 2u * 120 * kFrames);
    int largestStep = 0;
    std::vector<int> plateaus; // levels that held for a whole block, in order
    for (std::size_t b = 0; b + 1 < out.size() / (2 * kFrames); ++b) {
        const short* block = &out[2 * kFrames * b];
        bool flat = true;
        for (int j = 0; j < 2 * kFrames; ++j) {
            flat &= block[j] == block[0];
            largestStep = std::max(largestStep, std::abs(block[j + 2] - block[j])); // each channel
        }
        if (flat && block[0] != 0 && (plateaus.empty() || plateaus.back() != block[0])) plateaus.push_back(block[0]);
    }
    EXPECT_EQ(plateaus, (std::vector<int>{4000, 8000, 16000}));
    EXPECT_LE(largestStep, 8000 / kFrames + 2) << "a change that did not fade";
}

TEST_F(EngineTest, MonoCaptureIsExpandedAndReadsHalfABlock) {
    std::vector<short> mono;
    for (int i = 0; i < 48000; ++i) mono.push_back(static_cast<short>(i % 1000 + 1));
    WriteWav(dir / "mono.wav", 1, mono);
    Devices("mono", "", "source=wav file=" + (dir / "mono.wav").string());
    CStreamEngine engine(&notifier);
    engine.SetBufferSize(960);
    Stream(engine, 5);
    EXPECT_EQ(engine.CaptureChannels(), 1);
    auto out = ReadWav(Out());
    ASSERT_GE(out.size(), 5u * 480);
    for (std::size_t j = 0; j < out.size() / 2; ++j) {
        ASSERT_EQ(out[2 * j], mono[j]) << j;
        ASSERT_EQ(out[2 * j + 1], mono[j]) << j;
    }
}

TEST_F(EngineTest, RenderThatRefusesExtensibleGetsPlainPcm) {
    Devices("", "noext");
    CStreamEngine engine(&notifier);
    ASSERT_TRUE(engine.Start());
    ksp::PinDiagnostics render;
    ASSERT_TRUE(ksp::GetPinDiagnostics(engine.RenderPin()->GetHandle(), &render));
    EXPECT_EQ(render.format.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(render.format.Format.nChannels, 2);
    EXPECT_EQ(engine.CaptureChannels(), 2);
    engine.Stop();
}

TEST_F(EngineTest, NoPinsMeansAMessageAndNothingOpen) {
    struct Case {
        const char *captureFaults, *renderFaults, *text;
    } cases[] = {
        {"", "nostereo", "No pins available for rendering"},
        {"noopen", "", "No pins available for capturing"},
    };
    for (const auto& c : cases) {
        Devices(c.captureFaults, c.renderFaults);
        RecordingNotifier messages;
        CStreamEngine engine(&messages);
        EXPECT_FALSE(engine.Start());
        EXPECT_FALSE(engine.IsRunning());
        EXPECT_EQ(engine.RenderPin(), nullptr);
        EXPECT_EQ(engine.CapturePin(), nullptr);
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0],
                  std::string("Tavi|An Exception Occured In CreatePins() Method:\r\n") + c.text);
    }
}

TEST_F(EngineTest, StartStopStartEnumeratesAgain) {
    Devices();
    CStreamEngine engine(&notifier);
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(engine.Start()) << run;
        EXPECT_TRUE(WaitUntil([&] { return engine.Stats().blocks >= 3; }));
        engine.Stop();
        EXPECT_EQ(engine.RenderPin(), nullptr);
    }
}

TEST_F(EngineTest, StopReturnsWhateverTheDevicesDo) {
    // Refused reads, refused writes, a capture device vanishing mid-stream, a render device
    // vanishing: the stream thread never hangs and Stop always returns.
    struct Case {
        const char *captureFaults, *renderFaults;
    } cases[] = {{"noread", ""}, {"", "nowrite"}, {"vanish=4800", ""}, {"", "vanish=4800"}};
    for (const auto& c : cases) {
        Devices(c.captureFaults, c.renderFaults);
        CStreamEngine engine(&notifier);
        engine.SetBufferSize(960);
        ASSERT_TRUE(engine.Start());
        const auto& s = engine.Stats();
        EXPECT_TRUE(WaitUntil([&] { return s.readErrors + s.writeErrors >= 2 || s.captureGone; }))
            << c.captureFaults << c.renderFaults;
        engine.Stop();
        EXPECT_FALSE(engine.IsRunning());
        if (std::string(c.captureFaults).rfind("vanish", 0) == 0) {
            EXPECT_TRUE(s.captureGone.load());
        }
    }
}

TEST_F(EngineTest, StopLeavesAPluginThatNeverReturnsBehind) {
    Devices();
    auto* stuck = new CVstHost; // never freed: the abandoned thread is inside it for good
    ASSERT_TRUE(stuck->Load((std::string(TAVI_VST_FIXTURE_DIR) + "/hang.so").c_str()));
    CStreamEngine engine(&notifier);
    engine.SetEffectHost(stuck);
    engine.SetBufferSize(960);
    ASSERT_TRUE(engine.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into the first block
    const auto begin = std::chrono::steady_clock::now();
    engine.Stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(10)) << "Stop waited on the plug-in";
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_TRUE(engine.EffectAbandoned());
    EXPECT_NE(notifier.Notices().find("did not return"), std::string::npos) << notifier.Notices();

    // The devices were released: the next run, without the plug-in, streams as usual.
    EXPECT_TRUE(engine.SetEffectHost(nullptr));
    Stream(engine, 4);
    EXPECT_FALSE(engine.EffectAbandoned());
    EXPECT_GE(ReadWav(Out()).size(), 4u * 480);
}

TEST_F(EngineTest, UnknownDeviceAtStartFailsWithItsDirection) {
    Devices();
    CStreamEngine engine(&notifier);
    // The stored index points past the list: nothing is selected and CreatePins says which side.
    EXPECT_FALSE(engine.SelectCaptureDeviceByIndex(3));
    notifier.messages.clear();
    EXPECT_FALSE(engine.Start());
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_NE(notifier.messages[0].find("No pins available for capturing"), std::string::npos);
}

TEST_F(EngineTest, PinsThatRefuseToStopKeepTheirPacketsUntilClosed) {
    // Such a pin completes its queued read (or writes) only when it is closed, after the stream
    // thread has gone: the packets must still be there then (ASan catches the write otherwise).
    for (bool capture : {true, false}) {
        Devices(capture ? "nostate" : "", capture ? "" : "nostate");
        CStreamEngine engine(&notifier);
        engine.SetBufferSize(960);
        ASSERT_TRUE(engine.Start());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto begin = std::chrono::steady_clock::now();
        engine.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << capture;
        EXPECT_FALSE(engine.IsRunning());
    }
}

TEST_F(EngineTest, EachRefusedWriteCountsOnce) {
    Devices("", "nowrite");
    CStreamEngine engine(&notifier);
    engine.SetBufferSize(960);
    ASSERT_TRUE(engine.Start());
    const auto& s = engine.Stats();
    EXPECT_TRUE(WaitUntil([&] { return s.blocks >= 20; }));
    engine.Stop();
    EXPECT_EQ(s.writeErrors.load(), s.blocks.load());
}

TEST_F(EngineTest, FloatWavCaptureKeepsItsLevel) {
    // 0.5 and -0.25 on the +-1.0 scale are 16384 and -8192 on the 16-bit one.
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | subtype;
        SNDFILE* f = sf_open((dir / "float.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<double> frames;
        for (int i = 0; i < 4800; ++i) frames.insert(frames.end(), {0.5, -0.25});
        sf_writef_double(f, frames.data(), 4800);
        sf_close(f);
        Devices("", "", "source=wav file=" + (dir / "float.wav").string());
        CStreamEngine engine(&notifier);
        engine.SetBufferSize(960);
        Stream(engine, 10);
        auto out = ReadWav(Out());
        ASSERT_GE(out.size(), 10u * 480);
        for (std::size_t i = 0; i < 10 * 480; i += 2) {
            ASSERT_EQ(out[i], 16384) << i << " subtype " << subtype;
            ASSERT_EQ(out[i + 1], -8192) << i << " subtype " << subtype;
        }
    }
}
