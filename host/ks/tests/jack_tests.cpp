// The JACK driver against a private jackd with the dummy backend, started by each test under
// a unique name: listing by client, a duplex loop made by connecting Tavi's output ports to
// its input ports, the block fitted to the server's period, a second client of the same name,
// the server going away while streaming, and pins closed while the server is frozen.
#include "ks_test_util.h"
#include "shell.h"
#include "sound_servers.h"
#include "ks_server_pin.h"

#include <chrono>
#include <memory>

namespace {

using soundservers::PrivateJack;

class JackTest : public ::testing::Test {
protected:
    void StartServer(unsigned period) {
        server_ = std::make_unique<PrivateJack>();
        const std::string why = server_->Start(period);
        if (!why.empty()) GTEST_SKIP() << "no private JACK server: " << why;
        ksp::SelectDrivers("jack");
    }
    void SetUp() override { StartServer(480); }
    void TearDown() override {
        server_.reset();
        ksp::SelectDrivers("");
    }
    // Tavi's output ports into its input ports: what is played comes back as captured.
    void Loop() {
        for (const char* ch : {"1", "2"})
            Shell(server_->ShellEnv() + "jack_connect 'Tavi output:out_" + ch + "' 'Tavi input:in_" + ch + "'");
    }
    std::unique_ptr<PrivateJack> server_;
};

struct Pins : DuplexPins {
    bool Open() {
        return DuplexPins::Open("jack:render:system", "system (JACK)", "jack:capture:system", "system (JACK)");
    }
    ksp::PinDiagnostics Diag(CKsPin* pin) {
        ksp::PinDiagnostics d;
        ksp::GetPinDiagnostics(pin->GetHandle(), &d);
        return d;
    }
    ~Pins() {
        if (capture) capture->SetState(KSSTATE_STOP);
        if (render) render->ClosePin();
    }
};

// One read outstanding, three writes in flight; an impulse goes out at `impulseAt`.
// Returns its round trip in frames, -1 if it never came back, -2 when a request failed.
long RunLoop(Pins& p, unsigned block, int blocks, int impulseAt) {
    std::vector<std::unique_ptr<Packet>> reads, writes;
    for (int i = 0; i < 3; ++i) {
        reads.push_back(std::make_unique<Packet>(block * 4, true));
        writes.push_back(std::make_unique<Packet>(block * 4, false));
        SetEvent(writes.back()->overlapped.hEvent);
    }
    if (p.render->SetState(KSSTATE_RUN) != S_OK || p.capture->SetState(KSSTATE_RUN) != S_OK) return -2;
    if (p.capture->ReadData(&reads[0]->header, &reads[0]->overlapped) != S_OK) return -2;
    long heardAt = -1;
    for (int b = 0; b < blocks; ++b) {
        Packet& r = *reads[b % 3];
        if (!r.Wait(3000) || !GetOverlappedResult(nullptr, &r.overlapped, nullptr, FALSE)) return -2;
        Packet& n = *reads[(b + 1) % 3];
        n.header.DataUsed = 0;
        if (p.capture->ReadData(&n.header, &n.overlapped) != S_OK) return -2;
        const auto* s = reinterpret_cast<const int16_t*>(r.data.data());
        for (unsigned i = 0; i < block && heardAt < 0 && b >= impulseAt; ++i)
            if (s[2 * i] > 10000) heardAt = long(b) * block + i;
        HANDLE free[3] = {writes[0]->overlapped.hEvent, writes[1]->overlapped.hEvent, writes[2]->overlapped.hEvent};
        const DWORD w = WaitForMultipleObjects(3, free, FALSE, 3000);
        if (w >= 3) return -2;
        Packet& out = *writes[w];
        std::memcpy(out.data.data(), r.data.data(), block * 4);
        if (b == impulseAt) {
            const int16_t impulse[2] = {16000, 16000};
            std::memcpy(out.data.data(), impulse, 4);
        }
        if (p.render->WriteData(&out.header, &out.overlapped) != S_OK) return -2;
    }
    // Stop the capture pin while its read is still outstanding: the read completes.
    p.capture->SetState(KSSTATE_STOP);
    p.render->SetState(KSSTATE_STOP);
    return heardAt < 0 ? -1 : heardAt - long(impulseAt) * block;
}

} // namespace

TEST(JackNoServer, ListsNothingSaysNothingAndStartsNoServer) {
    const std::string name = soundservers::UniqueName("tavi-nojack");
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    unsetenv("JACK_NO_START_SERVER");
    ksp::SelectDrivers("jack");
    testing::internal::CaptureStderr();
    const auto devices = ksp::ListDevices();
    const std::string said = testing::internal::GetCapturedStderr();
    ksp::SelectDrivers("");
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(said, "");
    EXPECT_EQ(Shell("pgrep -a jackd").output.find(name), std::string::npos) << "a JACK server was started";
}

TEST_F(JackTest, ListsOneCaptureAndOneRenderDevicePerClientByItsName) {
    const auto devices = ksp::ListDevices();
    ASSERT_EQ(devices.size(), 2u);
    for (const auto& d : devices) {
        EXPECT_EQ(d.friendlyName, "system (JACK)");
        EXPECT_EQ(d.driver, "jack");
        EXPECT_EQ(d.maxChannels, 2u);
        EXPECT_EQ(d.minRate, 48000u) << "JACK runs at its own rate only";
        EXPECT_EQ(d.maxRate, 48000u);
    }
    // The two sides of the client are one card: the output follows the input among them.
    const ksp::DeviceOrigin in = ksp::OriginOfDevice(devices[0].path), out = ksp::OriginOfDevice(devices[1].path);
    EXPECT_FALSE(in.card.empty());
    EXPECT_EQ(in.card, out.card);
    EXPECT_EQ(in.device, out.device);
    EXPECT_NE(ksp::OriginOfDevice("jack:capture:other").card, in.card);
    // Another rate is refused at pin creation, as the ranges say.
    HRESULT hr;
    CKsAudCapFilter f("jack:capture:system", &hr, "system (JACK)");
    ASSERT_EQ(f.Instantiate(), S_OK);
    ASSERT_EQ(f.EnumeratePins(), S_OK);
    auto at44 = PcmFormat(2, 44100, 16, false);
    EXPECT_EQ(f.CreateCapturePin(Wfx(at44)), nullptr);
}

TEST_F(JackTest, DuplexLoopFitsEachBlockToTheServersPeriod) {
    struct Case {
        unsigned period, block;
    } cases[] = {{480, 480}, {480, 240}, {480, 960}, {128, 120}};
    for (const auto& c : cases) {
        if (c.period != 480) StartServer(c.period);
        Pins p;
        ASSERT_TRUE(p.Open()) << c.period << "/" << c.block;
        Loop();
        const long trip = RunLoop(p, c.block, 4800 * 15 / c.block, 4800 * 10 / c.block);
        const auto in = p.Diag(p.capture), out = p.Diag(p.render.get());
        std::printf("JACK period %u, blocks of %u: added %u frames, impulse back after %ld frames; xruns in %u "
                    "out %u\n",
                    c.period, c.block, out.addedFrames, trip, in.xruns, out.xruns);
        ASSERT_GT(trip, -2) << "a request failed";
        EXPECT_EQ(out.periodFrames, c.period);
        EXPECT_EQ(out.addedFrames, ksp::RenderCushion(c.block, c.period));
        if (in.xruns + out.xruns) continue; // a dropout on a busy machine: not judged
        ASSERT_GE(trip, 0) << "the impulse never came back";
        // A block in capture, the output's period and what it added, a period of slack.
        EXPECT_LE(trip, long(std::max(c.block, c.period) + c.period + out.addedFrames + c.period));
    }
}

TEST_F(JackTest, ASecondClientOfTheSameNameGetsItsOwnAndBothStream) {
    Pins a, b;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open()) << "the second \"Tavi input\" must not be refused";
    const auto ports = Shell(server_->ShellEnv() + "jack_lsp").output;
    EXPECT_NE(ports.find("Tavi input-01:in_1"), std::string::npos) << ports;
    EXPECT_GE(RunLoop(a, 480, 20, 1000), -1);
    EXPECT_GE(RunLoop(b, 480, 20, 1000), -1);
}

TEST_F(JackTest, ServerGoneWhileStreamingCompletesEverythingAndSaysGone) {
    Pins p;
    ASSERT_TRUE(p.Open());
    Packet r(480 * 4, true), w(480 * 4, false);
    ASSERT_EQ(p.render->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(p.capture->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(p.capture->ReadData(&r.header, &r.overlapped), S_OK);
    ASSERT_TRUE(r.Wait(3000));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(p.render->WriteData(&w.header, &w.overlapped), S_OK);
    ASSERT_EQ(p.capture->ReadData(&r.header, &r.overlapped), S_OK);
    const auto start = std::chrono::steady_clock::now();
    server_->KillServer();
    ASSERT_TRUE(soundservers::WaitUntil([&] { return p.Diag(p.capture).gone && p.Diag(p.render.get()).gone; }, 5000));
    EXPECT_TRUE(r.Wait(1000)) << "the outstanding read was left hanging";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_NE(p.capture->ReadData(&r.header, &r.overlapped), S_OK);
    EXPECT_TRUE(DeviceNames(false).empty());

    // The server comes back under its name while the dead pins are still open: it lists and
    // streams again, and the dead pins still close (libjack crashed here when a client was
    // opened beside clients of a dead server).
    ASSERT_EQ(server_->Start(480), "");
    ASSERT_TRUE(soundservers::WaitUntil([&] { return !DeviceNames(false).empty(); }, 3000));
    Pins q;
    ASSERT_TRUE(q.Open());
    Loop();
    EXPECT_GE(RunLoop(q, 480, 20, 1000), -1) << "a request failed on the restarted server";
    EXPECT_FALSE(q.Diag(q.capture).gone);
}

// A frozen server answers no request: closing its pins must not wait for it (the close is left
// to a thread that ends once the server answers or dies), their requests complete, and the
// driver serves a server that comes back.
TEST_F(JackTest, ClosingPinsOfAFrozenServerReturnsAndCompletesTheirRequests) {
    auto p = std::make_unique<Pins>();
    ASSERT_TRUE(p->Open());
    Packet r(480 * 4, true);
    ASSERT_EQ(p->render->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(p->capture->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(p->capture->ReadData(&r.header, &r.overlapped), S_OK);
    ASSERT_TRUE(r.Wait(3000));
    ASSERT_EQ(p->capture->ReadData(&r.header, &r.overlapped), S_OK);
    server_->Freeze(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->capture->SetState(KSSTATE_STOP), S_OK);
    p->capture->ClosePin();
    p->render->SetState(KSSTATE_STOP);
    p->render->ClosePin();
    p.reset();
    // A hang check, not a speed test: the server would have kept it forever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(r.Wait(0)) << "the outstanding read was left hanging";
    EXPECT_EQ(ksp::TakeUnansweredServers(), std::vector<std::string>{"JACK"}) << "for the user to be told";
    EXPECT_TRUE(ksp::TakeUnansweredServers().empty()) << "told once";
    server_->Freeze(false);
    server_->KillServer();
    // The left-behind closes end with the server; a new one lists and streams.
    ASSERT_EQ(server_->Start(480), "");
    ASSERT_TRUE(soundservers::WaitUntil([&] { return !DeviceNames(false).empty(); }, 5000));
    Pins q;
    ASSERT_TRUE(q.Open());
    Loop();
    EXPECT_GE(RunLoop(q, 480, 20, 1000), -1) << "a request failed on the restarted server";
}

// A client with ports that joins the server mid-run is told to a watcher and listed; gone, it is
// told and no longer listed. The server going away is told too, and once it is back and answers
// a listing, clients that come to it are told again.
TEST_F(JackTest, AClientThatComesOrGoesMidRunIsToldAndTheListFollows) {
    DeviceWatch watch;
    for (const char* server : {"first", "restarted"}) {
        SCOPED_TRACE(server);
        soundservers::Child metro;
        ASSERT_TRUE(metro.Start({"jack_metro", "-n", "metro", "-b", "120"}, {}));
        EXPECT_TRUE(watch.ToldAndListed("metro (JACK)", false, true));
        watch.told = false;
        metro.Stop();
        EXPECT_TRUE(watch.ToldAndListed("metro (JACK)", false, false));
        if (std::string(server) == "restarted") break;
        watch.told = false;
        server_->KillServer();
        EXPECT_TRUE(watch.ToldAndListed("system (JACK)", false, false));
        ASSERT_EQ(server_->Start(480), "");
        ASSERT_TRUE(soundservers::WaitUntil([&] { return !DeviceNames(false).empty(); }, 3000));
        watch.told = false;
    }
}

// The virtual microphone on JACK: a client with two output ports that other clients connect to
// (here our own input pin), carrying what is written to its pin; a second one gets a name of its
// own, and closing the pin takes the client away.
TEST_F(JackTest, TheVirtualMicIsAClientWhosePortsCarryWhatIsWritten) {
    const std::string path = ksp::VirtualMicPath("", nullptr);
    ASSERT_EQ(path, "jack:publish:tavi-mic");
    auto openMic = [&](std::unique_ptr<CKsAudRenFilter>& filter) -> CKsAudPin* {
        HRESULT hr = S_OK;
        filter = std::make_unique<CKsAudRenFilter>(path.c_str(), &hr, ksp::kVirtualMicDescription);
        if (filter->Instantiate() != S_OK || filter->EnumeratePins() != S_OK) return nullptr;
        return filter->CreateRenderPin(Wfx(PcmFormat(2, 48000, 16, true)));
    };
    std::unique_ptr<CKsAudRenFilter> mf, mf2;
    std::unique_ptr<CKsAudPin> mic(openMic(mf));
    ASSERT_TRUE(mic);
    std::unique_ptr<CKsAudPin> mic2(openMic(mf2));
    ASSERT_TRUE(mic2);
    std::string ports = Shell(server_->ShellEnv() + "jack_lsp").output;
    for (const char* port : {"Tavi mic:out_1", "Tavi mic:out_2", "Tavi mic-01:out_1"})
        EXPECT_NE(ports.find(port), std::string::npos) << port << "\n" << ports;
    mic2->ClosePin();
    mic2.reset();
    ports = Shell(server_->ShellEnv() + "jack_lsp").output;
    EXPECT_EQ(ports.find("Tavi mic-01"), std::string::npos) << ports;

    Pins p;
    ASSERT_TRUE(p.Open());
    for (const char* ch : {"1", "2"})
        Shell(server_->ShellEnv() + "jack_connect 'Tavi mic:out_" + ch + "' 'Tavi input:in_" + ch + "'");
    constexpr unsigned kBlock = 480;
    constexpr int16_t kLeft = 8000, kRight = -4000;
    std::vector<std::unique_ptr<Packet>> writes;
    for (int i = 0; i < 3; ++i) {
        writes.push_back(std::make_unique<Packet>(kBlock * 4, false));
        auto* s = reinterpret_cast<int16_t*>(writes.back()->data.data());
        for (unsigned f = 0; f < kBlock; ++f) s[2 * f] = kLeft, s[2 * f + 1] = kRight;
        SetEvent(writes.back()->overlapped.hEvent);
    }
    Packet r(kBlock * 4, true);
    ASSERT_EQ(mic->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(p.capture->SetState(KSSTATE_RUN), S_OK);
    bool heard = false;
    for (int b = 0; b < 60 && !heard; ++b) {
        HANDLE free[3] = {writes[0]->overlapped.hEvent, writes[1]->overlapped.hEvent, writes[2]->overlapped.hEvent};
        for (DWORD w; (w = WaitForMultipleObjects(3, free, FALSE, 0)) < 3;)
            ASSERT_EQ(mic->WriteData(&writes[w]->header, &writes[w]->overlapped), S_OK);
        r.header.DataUsed = 0;
        ASSERT_EQ(p.capture->ReadData(&r.header, &r.overlapped), S_OK);
        ASSERT_TRUE(r.Wait(3000));
        const auto* s = reinterpret_cast<const int16_t*>(r.data.data());
        heard = true;
        for (unsigned f = 0; f < kBlock; ++f)
            heard &= std::abs(s[2 * f] - kLeft) <= 1 && std::abs(s[2 * f + 1] - kRight) <= 1;
    }
    EXPECT_TRUE(heard) << "no block came through the virtual microphone's ports whole";
    p.capture->SetState(KSSTATE_STOP);
    mic->SetState(KSSTATE_STOP);
    mic->ClosePin();
    mic.reset();
    ports = Shell(server_->ShellEnv() + "jack_lsp").output;
    EXPECT_EQ(ports.find("Tavi mic"), std::string::npos) << ports;
}
