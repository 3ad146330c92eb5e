// The PipeWire driver against a private PipeWire server started per test (see
// tests/support/sound_servers.h): listing by description, a duplex loop whose period follows
// the block, and the device or the server going away while streaming.
#include "ks_server_pin.h"
#include "ks_test_util.h"
#include "realtime.h"
#include "sound_servers.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

using soundservers::PrivatePipeWire;

// Real-time scheduling for the calling thread while alive, where the system grants it.
struct RealtimeScope {
    RealtimeScope() {
        pthread_getschedparam(pthread_self(), &policy, &saved);
        sched_param p{};
        p.sched_priority = realtime::priority::kStream;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
    }
    ~RealtimeScope() { pthread_setschedparam(pthread_self(), policy, &saved); }
    int policy = SCHED_OTHER;
    sched_param saved{};
};

// The engine's pattern: one read outstanding, up to three writes queued, each block copied
// from capture to render; an impulse goes out at one block and its return is timed.
struct Duplex : DuplexPins {
    std::vector<std::unique_ptr<Packet>> reads, writes;
    unsigned block = 0;
    int next = 0;

    bool Open(unsigned frames) {
        block = frames;
        if (!DuplexPins::Open("pipewire:render:karaoke-sink", "Karaoke Sink", "pipewire:capture:karaoke-mic",
                              "Karaoke Mic"))
            return false;
        for (int i = 0; i < 3; ++i) {
            reads.push_back(std::make_unique<Packet>(block * 4, true));
            writes.push_back(std::make_unique<Packet>(block * 4, false));
            SetEvent(writes.back()->overlapped.hEvent);
        }
        return render->SetState(KSSTATE_RUN) == S_OK && capture->SetState(KSSTATE_RUN) == S_OK &&
               capture->ReadData(&reads[0]->header, &reads[0]->overlapped) == S_OK;
    }

    // Runs `blocks` blocks; returns the frames from the impulse leaving to its return, -1 when it
    // did not come back, -2 when a request failed (*error: its completion's error, or
    // ERROR_GEN_FAILURE for a request refused at once).
    long Run(int blocks, int impulseAt, DWORD* error = nullptr) {
        RealtimeScope realtime; // as the engine's stream thread: a busy machine must not starve it
        long heardAt = -1;
        for (int b = 0; b < blocks; ++b) {
            Packet& r = *reads[next % 3];
            if (!r.Wait(3000)) {
                if (error) *error = WAIT_TIMEOUT;
                return -2;
            }
            if (!GetOverlappedResult(nullptr, &r.overlapped, nullptr, FALSE)) {
                if (error) *error = GetLastError();
                return -2;
            }
            Packet& n = *reads[++next % 3];
            n.header.DataUsed = 0;
            if (capture->ReadData(&n.header, &n.overlapped) != S_OK) {
                if (error) *error = ERROR_GEN_FAILURE;
                return -2;
            }
            const auto* s = reinterpret_cast<const int16_t*>(r.data.data());
            for (unsigned i = 0; i < block && heardAt < 0 && b >= impulseAt; ++i)
                if (s[2 * i] > 10000) heardAt = long(b) * block + i;
            HANDLE free[3] = {writes[0]->overlapped.hEvent, writes[1]->overlapped.hEvent,
                              writes[2]->overlapped.hEvent};
            DWORD w = WaitForMultipleObjects(3, free, FALSE, 3000);
            if (w >= 3) {
                if (error) *error = WAIT_TIMEOUT;
                return -2;
            }
            Packet& out = *writes[w];
            std::memcpy(out.data.data(), r.data.data(), block * 4);
            if (b == impulseAt) {
                int16_t impulse[2] = {12345, 12345};
                std::memcpy(out.data.data(), impulse, 4);
            }
            if (render->WriteData(&out.header, &out.overlapped) != S_OK) {
                if (error) *error = ERROR_GEN_FAILURE;
                return -2;
            }
        }
        return heardAt < 0 ? -1 : heardAt - long(impulseAt) * block;
    }

    ksp::PinDiagnostics Diag(CKsPin* pin) {
        ksp::PinDiagnostics d;
        ksp::GetPinDiagnostics(pin->GetHandle(), &d);
        return d;
    }

    void Close() {
        if (capture) capture->SetState(KSSTATE_STOP);
        if (render) render->ClosePin();
        render.reset();
        capture = nullptr;
        cf.reset();
        rf.reset();
    }
    ~Duplex() { Close(); }
};

// The props of the node named `name` as pw-dump shows them: the "key": value lines of its
// "props" object (flat for a node); empty when there is no such node.
std::map<std::string, std::string> NodeProps(const std::string& dump, const std::string& name) {
    std::istringstream in(dump);
    std::map<std::string, std::string> props;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line == "\"props\": {") {
            inside = true;
            props.clear();
        } else if (inside && line.rfind('}', 0) == 0) {
            inside = false;
            if (props["node.name"] == name) return props;
        } else if (const auto colon = line.find("\": "); inside && line.rfind('"', 0) == 0 && colon != std::string::npos) {
            std::string value = line.substr(colon + 3);
            if (!value.empty() && value.back() == ',') value.pop_back();
            if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
            props[line.substr(1, colon - 1)] = value;
        }
    }
    return {};
}

class PipeWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<PrivatePipeWire>();
        const std::string why = server_->Start();
        if (!why.empty()) GTEST_SKIP() << "no private PipeWire server: " << why;
        server_->Enter();
        ksp::SelectDrivers("pipewire");
        // Wireplumber publishes the nodes a moment after they are made.
        ASSERT_TRUE(soundservers::WaitUntil(
            [] { return DeviceNames(false).size() == 1 && DeviceNames(true).size() == 1; }, 5000));
    }
    void TearDown() override {
        server_.reset();
        ksp::SelectDrivers("");
    }
    std::unique_ptr<PrivatePipeWire> server_;
};

} // namespace

TEST(RenderCushion, IsTheLeastSilenceThatKeepsEveryPeriodFed) {
    struct Case {
        uint32_t block, period, cushion;
    } cases[] = {
        {480, 480, 0},   // equal: nothing added
        {240, 480, 0},   // the period spans whole blocks
        {120, 64, 48},   // 2.5 ms blocks on a power-of-two period
        {240, 128, 96},  // 5 ms
        {480, 256, 192}, // 10 ms
        {480, 1024, 448},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ksp::RenderCushion(c.block, c.period), c.cushion) << c.block << " / " << c.period;
        // Brute force over a long run: the render queue never runs short with the cushion, and
        // one frame less runs short somewhere.
        auto shortfall = [&](int64_t cushion) {
            const int64_t k0 = (c.block + c.period - 1) / c.period;
            for (int64_t j = 1; j < 4000; ++j)
                if (j * c.period > cushion + int64_t(c.block) * (((k0 + j - 1) * c.period) / c.block))
                    return true;
            return false;
        };
        EXPECT_FALSE(shortfall(c.cushion));
        if (c.cushion) {
            EXPECT_TRUE(shortfall(int64_t(c.cushion) - 1));
        }
    }
}

TEST(PipeWireNoServer, ListsNothingAndSaysNothing) {
    const auto dir = std::filesystem::temp_directory_path() / soundservers::UniqueName("tavi-nopw");
    std::filesystem::create_directories(dir);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    ksp::SelectDrivers("pipewire");
    testing::internal::CaptureStderr();
    const auto devices = ksp::ListDevices();
    const std::string said = testing::internal::GetCapturedStderr();
    ksp::SelectDrivers("");
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(said, "");
    HRESULT hr;
    CKsAudCapFilter gone("pipewire:capture:karaoke-mic", &hr, "Karaoke Mic");
    EXPECT_NE(gone.Instantiate(), S_OK);
}

TEST_F(PipeWireTest, ListsEverySinkAndSourceOnceByItsDescriptionAndStably) {
    const auto first = ksp::ListDevices();
    const auto second = ksp::ListDevices();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].path, second[i].path);
        EXPECT_EQ(first[i].friendlyName, second[i].friendlyName);
        EXPECT_EQ(first[i].driver, "pipewire");
        EXPECT_EQ(first[i].maxChannels, 2u) << "the nodes have two channels";
    }
    EXPECT_EQ(DeviceNames(true), std::vector<std::string>{PrivatePipeWire::kSink});
    EXPECT_EQ(DeviceNames(false), std::vector<std::string>{PrivatePipeWire::kSource});

    // The engine's enumeration sees them under the audio categories, by friendly name.
    CKsEnumFilters e;
    const GUID render[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
    ASSERT_EQ(e.EnumFilters(render, 1), S_OK);
    ASSERT_EQ(e.m_listFilters.GetCount(), 1u);
    EXPECT_STREQ(e.m_listFilters.GetHead()->pObject->m_szFriendlyName, PrivatePipeWire::kSink);
}

// A sink made mid-run (a headset plugged in) is told to a watcher and listed; destroyed, it is
// told and gone. A virtual microphone a Tavi publishes is neither: recording from it would loop
// Tavi's own output into its input.
TEST_F(PipeWireTest, ASinkMadeOrDestroyedMidRunIsToldAndTheListFollowsButNotAVirtualMic) {
    DeviceWatch watch;
    soundservers::Run(server_->ShellEnv() + "pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                                            "object.linger=true node.name=headset node.description=\"Headset\" "
                                            "media.class=Audio/Sink audio.position=[FL FR] }'");
    EXPECT_TRUE(watch.ToldAndListed("Headset", true, true));
    watch.told = false;
    ASSERT_TRUE(server_->DestroyNode("headset"));
    EXPECT_TRUE(watch.ToldAndListed("Headset", true, false));

    watch.told = false;
    HRESULT hr = S_OK;
    CKsAudRenFilter filter(ksp::VirtualMicPath("pipewire", nullptr).c_str(), &hr, ksp::kVirtualMicDescription);
    ASSERT_EQ(filter.Instantiate(), S_OK);
    ASSERT_EQ(filter.EnumeratePins(), S_OK);
    std::unique_ptr<CKsAudPin> mic(filter.CreateRenderPin(Wfx(PcmFormat(2, 48000, 16, true))));
    ASSERT_TRUE(mic);
    ASSERT_FALSE(server_->NodeId("tavi-mic").empty());
    EXPECT_EQ(DeviceNames(false), std::vector<std::string>{PrivatePipeWire::kSource});
    EXPECT_FALSE(watch.told);
    mic->ClosePin();
}

TEST_F(PipeWireTest, TheTwoSidesOfACardOrOfADuplexNodeHaveOneOrigin) {
    // Two nodes of one device (as a sound card's are), and a duplex node (sink and source).
    const std::string common =
        "factory.name=support.null-audio-sink object.linger=true audio.position=[FL FR] "
        "audio.rate=48000";
    for (const char* node :
         {"node.name=card-out node.description=\"Card Out\" media.class=Audio/Sink device.id=4242",
          "node.name=card-in node.description=\"Card In\" media.class=Audio/Source device.id=4242",
          "node.name=duplex node.description=\"Duplex\" media.class=Audio/Duplex"})
        soundservers::Run(server_->ShellEnv() + "pw-cli create-node adapter '{ " + common + " " + node +
                          " }'");
    ASSERT_TRUE(soundservers::WaitUntil(
        [] { return DeviceNames(false).size() == 3 && DeviceNames(true).size() == 3; }, 5000));
    std::map<std::string, ksp::DeviceOrigin> origins;
    for (const auto& d : ksp::ListDevices())
        origins[d.friendlyName + (d.render ? " >" : " <")] = ksp::OriginOfDevice(d.path);
    EXPECT_EQ(origins["Card In <"].card, origins["Card Out >"].card);
    EXPECT_NE(origins["Card In <"].device, origins["Card Out >"].device);
    EXPECT_EQ(origins["Duplex <"].card, origins["Duplex >"].card);
    EXPECT_EQ(origins["Duplex <"].device, origins["Duplex >"].device);
    EXPECT_NE(origins[std::string(PrivatePipeWire::kSource) + " <"].card,
              origins[std::string(PrivatePipeWire::kSink) + " >"].card); // two virtual nodes
    EXPECT_NE(origins["Card In <"].card, origins["Duplex <"].card);
    EXPECT_FALSE(origins["Card In <"].card.empty());
}

TEST_F(PipeWireTest, DuplexLoopFollowsTheBlockAndReturnsWithinTwoBlocksAndTheFit) {
    for (unsigned block : {120u, 240u, 480u}) {
        Duplex d;
        ASSERT_TRUE(d.Open(block)) << block;
        DWORD error = 0;
        const long latency = d.Run(4800 * 15 / block, 4800 * 10 / block, &error); // 1.5 s, impulse at 1 s
        const auto in = d.Diag(d.capture), out = d.Diag(d.render.get());
        std::printf(
            "PipeWire, blocks of %u: period %u, added %u, impulse back after %ld frames; xruns in %u out "
            "%u, trimmed %llu; frames in %llu out %llu\n",
            block, out.periodFrames, out.addedFrames, latency, in.xruns, out.xruns,
            static_cast<unsigned long long>(out.trimmedFrames), static_cast<unsigned long long>(in.frames),
            static_cast<unsigned long long>(out.frames));
        ASSERT_GT(latency, -2) << "a request failed: " << error;
        // The server's period follows node.latency (rounded to a power of two by default).
        EXPECT_LE(out.periodFrames, block);
        EXPECT_GT(out.periodFrames, block / 2);
        EXPECT_EQ(out.addedFrames, ksp::RenderCushion(block, out.periodFrames));
        EXPECT_GE(in.frames, uint64_t(4800 * 15));
        if (in.xruns + out.xruns > 0) continue; // a restart-worthy dropout on a busy machine: not judged
        ASSERT_GE(latency, 0) << "the impulse never came back";
        // One block waiting in capture and the render side's period plus what it added, and
        // some scheduling slack.
        EXPECT_LE(latency, long(block + out.periodFrames + out.addedFrames + 2 * out.periodFrames));
    }
}

// The two pins of a duplex stream are one node.group, so the server schedules them together
// (one driver, one cycle) as it does a loopback's two sides.
TEST_F(PipeWireTest, BothPinsOfADuplexStreamAreOneNodeGroup) {
    Duplex d;
    ASSERT_TRUE(d.Open(240));
    ASSERT_GT(d.Run(10, 0), -2); // the render side joins the graph at its first write
    const std::string dump = soundservers::Run(server_->ShellEnv() + "pw-dump");
    auto in = NodeProps(dump, "tavi-input"), out = NodeProps(dump, "tavi-output");
    ASSERT_FALSE(in.empty()) << dump.substr(0, 4000);
    ASSERT_FALSE(out.empty());
    EXPECT_FALSE(in["node.group"].empty());
    EXPECT_EQ(in["node.group"], out["node.group"]);
}

TEST_F(PipeWireTest, NodeRemovedWhileStreamingCompletesTheRequestsAndSaysGone) {
    Duplex d;
    ASSERT_TRUE(d.Open(240));
    ASSERT_EQ(d.Run(50, 1000), -1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(server_->DestroyNode("karaoke-mic"));
    DWORD error = 0;
    EXPECT_EQ(d.Run(1000, 1000, &error), -2);
    EXPECT_TRUE(error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(d.Diag(d.capture).gone);
    EXPECT_FALSE(d.Diag(d.render.get()).gone) << "the sink is still there";
    EXPECT_NE(d.capture->SetState(KSSTATE_STOP), S_OK);
    start = std::chrono::steady_clock::now();
    d.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(DeviceNames(false).size(), 0u);
}

TEST_F(PipeWireTest, ServerGoneWhileStreamingFailsBothSidesAndARestartedServerServesAgain) {
    {
        Duplex d;
        ASSERT_TRUE(d.Open(480));
        ASSERT_EQ(d.Run(30, 1000), -1);
        const auto start = std::chrono::steady_clock::now();
        server_->KillServer();
        DWORD error = 0;
        EXPECT_EQ(d.Run(1000, 1000, &error), -2);
        EXPECT_TRUE(error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE) << error;
        EXPECT_TRUE(soundservers::WaitUntil([&] { return d.Diag(d.render.get()).gone; }, 3000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_TRUE(DeviceNames(true).empty());
    }
    ASSERT_TRUE(server_->Restart());
    ASSERT_TRUE(soundservers::WaitUntil(
        [] { return DeviceNames(false).size() == 1 && DeviceNames(true).size() == 1; }, 5000));
    Duplex again;
    ASSERT_TRUE(again.Open(480));
    EXPECT_GT(again.Run(150, 50), -2);
}

// The server going away is told (its devices went with it); once it is back and answers a
// listing, what comes and goes on it is told again.
TEST_F(PipeWireTest, AServerThatGoesAndComesBackIsWatchedAgain) {
    DeviceWatch watch;
    server_->KillServer();
    EXPECT_TRUE(watch.ToldAndListed(PrivatePipeWire::kSink, true, false));
    ASSERT_TRUE(server_->Restart());
    ASSERT_TRUE(soundservers::WaitUntil([] { return DeviceNames(true).size() == 1; }, 5000));
    watch.told = false;
    soundservers::Run(server_->ShellEnv() + "pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                                            "object.linger=true node.name=headset node.description=Headset "
                                            "media.class=Audio/Sink audio.position=[FL FR] }'");
    EXPECT_TRUE(watch.ToldAndListed("Headset", true, true));
}

TEST_F(PipeWireTest, AlsaLeavesOutThePcmsThatRouteToTheServerWhileItListsItsDevices) {
    // A private ALSA configuration as pipewire-alsa makes it: "default" and "pipewire" are
    // external plug-ins (the paced loopback plug-in stands in for PipeWire's), beside a card.
    const auto dir = std::filesystem::temp_directory_path() / soundservers::UniqueName("tavi-alsa-pw");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "asound.conf")
        << "pcm_type.taviloop { lib \"" TAVI_LOOP_PLUGIN "\" }\n"
        << "pcm.!default { type taviloop loop \"d\" hint { show on description \"Default ALSA Output "
           "(currently PipeWire Media Server)\" } }\n"
        << "pcm.pipewire { type taviloop loop \"p\" hint { show on description \"PipeWire Sound Server\" } "
           "}\n"
        << "pcm.tavi_card { type null hint { show on description \"Tavi Card\" } }\n";
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    unsetenv("TAVI_ALSA_PCMS");
    unsetenv("TAVI_SIM_DEVICES");
    ksp::SelectDrivers(""); // every driver that applies
    unsetenv("TAVI_KS_DRIVERS");
    auto render = DeviceNames(true);
    EXPECT_EQ(render, (std::vector<std::string>{PrivatePipeWire::kSink, "Tavi Card"}));
    // Without a server the ALSA list is what it always was.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", dir.c_str(), 1);
    render = DeviceNames(true);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(render, (std::vector<std::string>{"Default ALSA Output (currently PipeWire Media Server)",
                                                "PipeWire Sound Server", "Tavi Card"}));
}
