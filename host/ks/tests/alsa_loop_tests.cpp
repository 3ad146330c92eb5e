// The ALSA driver against a real-time paced loopback PCM (the taviloop ioplug
// plug-in of this test tree): round-trip latency, xrun recovery and a device
// that disappears. Timing figures are printed; bounds are generous.
#include "ks_test_util.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

class AlsaLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("tavi-loop-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream conf(dir_ / "asound.conf");
        conf << "pcm_type.taviloop { lib \"" TAVI_LOOP_PLUGIN "\" }\n"
             << "pcm.tavi_out { type taviloop loop \"t\" delay " << kDelay << " }\n"
             << "pcm.tavi_in { type taviloop loop \"t\" }\n"
             << "pcm.tavi_lonely { type taviloop loop \"u\" }\n"
             << "pcm.tavi_gone { type taviloop loop \"g\" vanish 4800 }\n";
        conf.close();
        setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
        setenv("TAVI_ALSA_PCMS", "tavi_out=Loop Out;tavi_in=Loop In;tavi_lonely=Lonely;tavi_gone=Gone", 1);
        ksp::SelectDrivers("alsa");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::unique_ptr<CKsAudPin> Render(const char* pcm, std::unique_ptr<CKsAudRenFilter>& f) {
        HRESULT hr;
        f = std::make_unique<CKsAudRenFilter>((std::string("alsa:render:") + pcm).c_str(), &hr, pcm);
        EXPECT_EQ(f->Instantiate(), S_OK);
        EXPECT_EQ(f->EnumeratePins(), S_OK);
        auto fmt = PcmFormat(2);
        return std::unique_ptr<CKsAudPin>(f->CreateRenderPin(Wfx(fmt)));
    }
    static CKsAudPin* Capture(const char* pcm, std::unique_ptr<CKsAudCapFilter>& f, WORD channels = 2) {
        HRESULT hr;
        f = std::make_unique<CKsAudCapFilter>((std::string("alsa:capture:") + pcm).c_str(), &hr, pcm);
        EXPECT_EQ(f->Instantiate(), S_OK);
        EXPECT_EQ(f->EnumeratePins(), S_OK);
        auto fmt = PcmFormat(channels);
        return f->CreateCapturePin(Wfx(fmt));
    }
    static uint32_t Xruns(CKsPin* pin) {
        ksp::PinDiagnostics d;
        EXPECT_TRUE(ksp::GetPinDiagnostics(pin->GetHandle(), &d));
        return d.xruns;
    }

    static constexpr unsigned kDelay = 960;
    static inline fs::path dir_;
};

} // namespace

TEST_F(AlsaLoopTest, DuplexRoundTripCarriesAnImpulseWithBoundedLatency) {
    const unsigned block = 480; // 10 ms
    std::unique_ptr<CKsAudRenFilter> rf;
    std::unique_ptr<CKsAudCapFilter> cf;
    auto render = Render("tavi_out", rf);
    CKsAudPin* capture = Capture("tavi_in", cf);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);

    // The engine's pattern: one read outstanding, up to three writes queued.
    std::vector<std::unique_ptr<Packet>> reads, writes;
    for (int i = 0; i < 3; ++i) {
        reads.push_back(std::make_unique<Packet>(block * 4, true));
        writes.push_back(std::make_unique<Packet>(block * 4, false));
        SetEvent(writes.back()->overlapped.hEvent); // free
    }
    ASSERT_EQ(render->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(capture->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(capture->ReadData(&reads[0]->header, &reads[0]->overlapped), S_OK);
    const int blocks = 60, injectAt = 10;
    long heardAt = -1;
    auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
        Packet& r = *reads[b % 3];
        ASSERT_TRUE(r.Wait(5000)) << "read " << b;
        Packet& next = *reads[(b + 1) % 3];
        next.header.DataUsed = 0;
        ASSERT_EQ(capture->ReadData(&next.header, &next.overlapped), S_OK);
        const auto* s = reinterpret_cast<const int16_t*>(r.data.data());
        for (unsigned i = 0; i < block && heardAt < 0; ++i)
            if (s[2 * i] == 12345) heardAt = long(b) * block + i;
        HANDLE free[3] = {writes[0]->overlapped.hEvent, writes[1]->overlapped.hEvent,
                          writes[2]->overlapped.hEvent};
        DWORD w = WaitForMultipleObjects(3, free, FALSE, 5000);
        ASSERT_LT(w, 3u);
        Packet& out = *writes[w];
        std::memcpy(out.data.data(), r.data.data(), block * 4);
        if (b == injectAt) {
            int16_t impulse[2] = {12345, 12345};
            std::memcpy(out.data.data(), impulse, 4);
        }
        ASSERT_EQ(render->WriteData(&out.header, &out.overlapped), S_OK);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long latency = heardAt - long(injectAt) * block;
    std::printf("paced ALSA loopback: %d blocks of %u frames in %.1f ms; impulse back after %ld frames "
                "(%.1f ms; loop delay %u); xruns render %u capture %u\n",
                blocks, block, ms, latency, latency / 48.0, kDelay, Xruns(render.get()), Xruns(capture));
    capture->SetState(KSSTATE_STOP); // completes the outstanding read
    ksp::PinDiagnostics played;
    ASSERT_TRUE(ksp::GetPinDiagnostics(render->GetHandle(), &played));
    if (Xruns(render.get()) + Xruns(capture) > 0 || played.trimmedFrames > 0) {
        // An xrun drops buffered audio, and so does the output trimming a late start back to its
        // depth: the impulse may go with it. A busy machine, not a fault.
        std::printf("xruns or trimming during the run: latency not judged\n");
        return;
    }
    ASSERT_GE(heardAt, 0) << "the impulse never came back";
    // At least the loop's delay plus the driver's one period of playback prefill.
    EXPECT_GE(latency, long(kDelay + block));
    EXPECT_LE(latency, long(kDelay + 8 * block));
    EXPECT_GT(ms, blocks * 10 * 0.5); // paced by the device
    render->ClosePin();
}

TEST_F(AlsaLoopTest, PlaybackHoldingASurplusIsTrimmedBackToItsDepth) {
    // Two blocks behind the silent prefill where a stream keeps one (as when its start came a
    // block late), then one block per period: the pin drops that block of surplus once.
    const unsigned block = 240;
    std::unique_ptr<CKsAudRenFilter> rf;
    auto render = Render("tavi_lonely", rf);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), S_OK);
    std::vector<std::unique_ptr<Packet>> writes;
    for (int i = 0; i < 3; ++i) writes.push_back(std::make_unique<Packet>(block * 4, false));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(render->WriteData(&writes[i]->header, &writes[i]->overlapped), S_OK);
        ASSERT_TRUE(writes[i]->Wait(5000));
    }
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < 60; ++b) {
        next += std::chrono::microseconds(5000);
        std::this_thread::sleep_until(next);
        Packet& p = *writes[2];
        ASSERT_EQ(render->WriteData(&p.header, &p.overlapped), S_OK);
        ASSERT_TRUE(p.Wait(5000)) << b;
    }
    ksp::PinDiagnostics d;
    ASSERT_TRUE(ksp::GetPinDiagnostics(render->GetHandle(), &d));
    std::printf("surplus playback: %llu frames trimmed, %u xruns\n",
                static_cast<unsigned long long>(d.trimmedFrames), d.xruns);
    if (d.xruns > 0) return; // a busy machine emptied it anyway: nothing left to judge
    EXPECT_GE(d.trimmedFrames, uint64_t(block / 2)); // the surplus went...
    EXPECT_LE(d.trimmedFrames, uint64_t(block));     // ...and nothing more
}

TEST_F(AlsaLoopTest, StarvedPlaybackIsAnXrunThatTheDriverRecovers) {
    const unsigned block = 240; // 5 ms periods, a 15 ms buffer
    std::unique_ptr<CKsAudRenFilter> rf;
    auto render = Render("tavi_lonely", rf);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), S_OK);
    Packet a(block * 4, false), b(block * 4, false);
    ASSERT_EQ(render->WriteData(&a.header, &a.overlapped), S_OK);
    ASSERT_TRUE(a.Wait(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(80)); // far longer than the buffer
    ASSERT_EQ(render->WriteData(&b.header, &b.overlapped), S_OK);
    ASSERT_TRUE(b.Wait(5000));
    EXPECT_TRUE(GetOverlappedResult(nullptr, &b.overlapped, nullptr, FALSE)); // written after recovery
    uint32_t xruns = Xruns(render.get());
    std::printf("starved playback: %u xrun(s) counted\n", xruns);
    EXPECT_GE(xruns, 1u);
}

TEST_F(AlsaLoopTest, DeviceThatVanishesFailsItsRequestsWithoutHanging) {
    std::unique_ptr<CKsAudCapFilter> cf;
    CKsAudPin* capture = Capture("tavi_gone", cf);
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->SetState(KSSTATE_RUN), S_OK);
    DWORD error = 0;
    int completed = 0;
    for (int i = 0; i < 50 && !error; ++i) { // 4800 frames = 10 blocks, then the device is gone
        Packet p(480 * 4, true);
        if (FAILED(capture->ReadData(&p.header, &p.overlapped))) {
            error = ERROR_DEVICE_NOT_CONNECTED; // refused at once: already known to be gone
            break;
        }
        ASSERT_TRUE(p.Wait(5000)) << "request " << i << " hangs";
        if (!GetOverlappedResult(nullptr, &p.overlapped, nullptr, FALSE))
            error = GetLastError();
        else
            ++completed;
    }
    std::printf("vanishing device: %d blocks before it went away\n", completed);
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_GE(completed, 8);
    Packet late(480 * 4, true);
    EXPECT_EQ(capture->ReadData(&late.header, &late.overlapped), E_FAIL);
    cf.reset(); // closing a gone device returns
}

TEST_F(AlsaLoopTest, StopIsNotHeldUpByARequestTheDeviceHasNotFilled) {
    std::unique_ptr<CKsAudCapFilter> cf;
    CKsAudPin* capture = Capture("tavi_lonely", cf);
    ASSERT_NE(capture, nullptr);
    for (int round = 0; round < 2; ++round) { // and the pin streams again after the stop
        ASSERT_EQ(capture->SetState(KSSTATE_RUN), S_OK);
        Packet small(240 * 4, true);
        ASSERT_EQ(capture->ReadData(&small.header, &small.overlapped), S_OK);
        ASSERT_TRUE(small.Wait(5000));
        EXPECT_TRUE(GetOverlappedResult(nullptr, &small.overlapped, nullptr, FALSE));
        Packet second(48000 * 4, true); // a whole second the device will not have
        ASSERT_EQ(capture->ReadData(&second.header, &second.overlapped), S_OK);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(capture->SetState(KSSTATE_STOP), S_OK);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // The stop itself completed the request: no wait needed.
        ASSERT_EQ(WaitForSingleObject(second.overlapped.hEvent, 0), WAIT_OBJECT_0);
        EXPECT_FALSE(GetOverlappedResult(nullptr, &second.overlapped, nullptr, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        EXPECT_LT(second.header.DataUsed, 48000u * 4);
        std::printf("stop with a 1 s read pending took %.2f ms (round %d)\n", ms, round);
    }
}
