// Streaming through simulated devices: data, stop, loopback, files and faults.
#include "ks_test_util.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// capturePin is a plain pointer into the capture filter. renderPin is owned here, so resetting it
// destroys the pin. Members are destroyed in reverse order of declaration, so renderPin goes
// before its filter and capturePin before capture.
struct Opened {
    std::unique_ptr<CKsAudCapFilter> capture;
    CKsAudPin* capturePin = nullptr;
    std::unique_ptr<CKsAudRenFilter> render;
    std::unique_ptr<CKsAudPin> renderPin;
};

CKsAudPin* OpenCapture(Opened& o, const std::string& name, const WAVEFORMATEXTENSIBLE& fmt) {
    HRESULT hr;
    // The false argument to SimPath selects the capture side; OpenRender passes true.
    o.capture = std::make_unique<CKsAudCapFilter>(SimPath(false, name).c_str(), &hr, name.c_str());
    // These EXPECTs do not stop the test on failure; the caller's ASSERT on the returned pin is
    // what ends it.
    EXPECT_EQ(o.capture->Instantiate(), S_OK);
    EXPECT_EQ(o.capture->EnumeratePins(), S_OK);
    o.capturePin = o.capture->CreateCapturePin(Wfx(fmt));
    return o.capturePin;
}

CKsAudPin* OpenRender(Opened& o, const std::string& name, const WAVEFORMATEXTENSIBLE& fmt) {
    HRESULT hr;
    o.render = std::make_unique<CKsAudRenFilter>(SimPath(true, name).c_str(), &hr, name.c_str());
    EXPECT_EQ(o.render->Instantiate(), S_OK);
    EXPECT_EQ(o.render->EnumeratePins(), S_OK);
    o.renderPin.reset(o.render->CreateRenderPin(Wfx(fmt)));
    return o.renderPin.get();
}

std::vector<int16_t> Samples(const Packet& p) {
    // DataUsed counts bytes, so each int16 takes two of them, and an odd trailing byte is dropped.
    std::vector<int16_t> s(p.header.DataUsed / 2);
    std::memcpy(s.data(), p.data.data(), s.size() * 2);
    return s;
}

std::string TempPath(const char* name) {
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's files.
    return (std::filesystem::temp_directory_path() /
            (std::string("tavi-ks-") + std::to_string(getpid()) + name))
        .string();
}

} // namespace

TEST(SimStream, ToneCaptureIsSampleExactAcrossBlocks) {
    // With pace=none the reads complete without waiting on a real-time clock.
    UseSimulated("capture name=Tone source=tone freq=1000 amp=8000 pace=none\n");
    Opened o;
    ASSERT_NE(OpenCapture(o, "Simulated Tone", PcmFormat(2)), nullptr);
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK);
    std::vector<int16_t> got;
    for (int block = 0; block < 3; ++block) {
        // Each block of 960 bytes holds 240 stereo 16-bit frames, so three blocks give 720 frames.
        Packet p(960, true);
        ASSERT_EQ(o.capturePin->ReadData(&p.header, &p.overlapped), S_OK);
        ASSERT_TRUE(p.Wait());
        DWORD bytes = 0;
        // The overlapped byte count must equal DataUsed.
        EXPECT_TRUE(GetOverlappedResult(o.capturePin->GetHandle(), &p.overlapped, &bytes, FALSE));
        EXPECT_EQ(bytes, 960u);
        EXPECT_EQ(p.header.DataUsed, 960u);
        auto s = Samples(p);
        got.insert(got.end(), s.begin(), s.end());
    }
    for (size_t n = 0; n < got.size() / 2; ++n) {
        // n counts frames across all three blocks, so the tone's phase must carry on between
        // reads; a tone restarted at each read would fail at frame 240. At 1 kHz and 48000 Hz,
        // frame 12 is a quarter period, so want = 8000.
        auto want = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * double(n) / 48000)));
        ASSERT_EQ(got[2 * n], want) << "frame " << n;
        // Both channels carry the same sample.
        ASSERT_EQ(got[2 * n + 1], want) << "frame " << n;
    }
}

TEST(SimStream, MonoImpulseTrainFillsHalfABlock) {
    UseSimulated("capture name=Clicks source=impulse period=100 amp=20000 pace=none faults=mono\n");
    Opened o;
    ASSERT_NE(OpenCapture(o, "Simulated Clicks", PcmFormat(1)), nullptr);
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK);
    Packet p(1920, true);
    // With FrameExtent at 960 bytes, 480 mono frames are read, and impulses fall at indices 0,
    // 100, 200, 300 and 400.
    p.header.FrameExtent = 960; // the engine reads B / 2 bytes from a mono pin
    ASSERT_EQ(o.capturePin->ReadData(&p.header, &p.overlapped), S_OK);
    ASSERT_TRUE(p.Wait());
    ASSERT_EQ(p.header.DataUsed, 960u);
    auto s = Samples(p);
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], i % 100 == 0 ? 20000 : 0) << i;
    // Byte 960 must still read 0, showing the pin wrote nothing past FrameExtent.
    EXPECT_EQ(p.data[960], 0); // nothing beyond FrameExtent
}

TEST(SimStream, StopCompletesAPendingReadAndRequestsWaitWhileStopped) {
    UseSimulated("render name=Out sink=loopback loop=x delay=0 pace=none\n"
                 "capture name=In source=loopback loop=x pace=none\n");
    Opened o;
    ASSERT_NE(OpenRender(o, "Simulated Out", PcmFormat(2)), nullptr);
    ASSERT_NE(OpenCapture(o, "Simulated In", PcmFormat(2)), nullptr);
    Packet early(960, true);
    // A read may be queued before the pin runs; it stays pending.
    ASSERT_EQ(o.capturePin->ReadData(&early.header, &early.overlapped), S_OK); // queued while stopped
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK);
    // The render pin never runs, so the loop has nothing to deliver and the read stays pending.
    EXPECT_EQ(WaitForSingleObject(early.overlapped.hEvent, 0), WAIT_TIMEOUT); // nothing played yet
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_STOP), S_OK);
    ASSERT_EQ(WaitForSingleObject(early.overlapped.hEvent, 0), WAIT_OBJECT_0); // completed by the stop itself
    DWORD bytes = 1;
    // Stopping completes the pending read as aborted, with no data.
    EXPECT_FALSE(GetOverlappedResult(o.capturePin->GetHandle(), &early.overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(early.header.DataUsed, 0u);
}

TEST(SimStream, LoopbackReturnsWhatWasPlayedAfterTheDelay) {
    // delay=240 frames is half a block of 480.
    const unsigned delay = 240, block = 480;
    UseSimulated("render name=Out sink=loopback loop=y delay=" + std::to_string(delay) +
                 " pace=none\ncapture name=In source=loopback loop=y pace=none\n");
    Opened o;
    ASSERT_NE(OpenRender(o, "Simulated Out", PcmFormat(2)), nullptr);
    ASSERT_NE(OpenCapture(o, "Simulated In", PcmFormat(2)), nullptr);
    ASSERT_EQ(o.renderPin->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK);
    std::vector<int16_t> played;
    for (int b = 0; b < 3; ++b) {
        Packet w(block * 4, false);
        for (unsigned i = 0; i < block; ++i) {
            // Values start at 1 and never reach 0, so the silence from the delay cannot be
            // mistaken for played data; the right channel carries the negation.
            int16_t v = static_cast<int16_t>(b * block + i + 1);
            int16_t frame[2] = {v, static_cast<int16_t>(-v)};
            std::memcpy(w.data.data() + i * 4, frame, 4);
            played.push_back(frame[0]);
            played.push_back(frame[1]);
        }
        // With pace=none all three blocks are played before any read, and the loop holds them.
        ASSERT_EQ(o.renderPin->WriteData(&w.header, &w.overlapped), S_OK);
        ASSERT_TRUE(w.Wait());
    }
    std::vector<int16_t> heard;
    for (int b = 0; b < 3; ++b) {
        Packet r(block * 4, true);
        ASSERT_EQ(o.capturePin->ReadData(&r.header, &r.overlapped), S_OK);
        ASSERT_TRUE(r.Wait());
        auto s = Samples(r);
        heard.insert(heard.end(), s.begin(), s.end());
    }
    // The first 240 frames, 480 samples, are silence; after that, heard[480] must equal played[0],
    // which is 1. The last 240 played frames are never read back.
    for (unsigned i = 0; i < delay * 2; ++i) ASSERT_EQ(heard[i], 0) << i;
    for (size_t i = delay * 2; i < heard.size(); ++i) ASSERT_EQ(heard[i], played[i - delay * 2]) << i;
}

TEST(SimStream, WavFilesAreCapturedAndWrittenSampleExactly) {
    std::string in = TempPath("-in.wav"), out = TempPath("-out.wav");
    std::vector<int16_t> source(2 * 1000);
    // The values span -15000 to 14999 and repeat only after 30000 samples, longer than the 2000
    // written.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>((i * 37) % 30000 - 15000);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, source.data(), 1000);
    sf_close(f);

    UseSimulated("capture name=File source=wav file=\"" + in +
                 "\" pace=none\nrender name=Rec sink=wav file=\"" + out + "\" pace=none\n");
    Opened o;
    ASSERT_NE(OpenCapture(o, "Simulated File", PcmFormat(2)), nullptr);
    ASSERT_NE(OpenRender(o, "Simulated Rec", PcmFormat(2)), nullptr);
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(o.renderPin->SetState(KSSTATE_RUN), S_OK);
    std::vector<int16_t> captured;
    for (int b = 0; b < 3; ++b) { // 1200 frames: the last 200 past the end are silence
        // 1600 bytes is 400 stereo frames, so three blocks read 1200 frames against the file's
        // 1000.
        Packet r(1600, true);
        ASSERT_EQ(o.capturePin->ReadData(&r.header, &r.overlapped), S_OK);
        ASSERT_TRUE(r.Wait());
        auto s = Samples(r);
        captured.insert(captured.end(), s.begin(), s.end());
        Packet w(1600, false);
        std::memcpy(w.data.data(), r.data.data(), 1600);
        // Each captured block is written straight back, so out.wav must receive the same 1200
        // frames, silent tail included.
        ASSERT_EQ(o.renderPin->WriteData(&w.header, &w.overlapped), S_OK);
        ASSERT_TRUE(w.Wait());
    }
    ASSERT_EQ(captured.size(), 2400u);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), captured.begin()));
    EXPECT_TRUE(std::all_of(captured.begin() + 2000, captured.end(), [](int16_t s) { return s == 0; }));
    o.renderPin.reset(); // closes the file

    SF_INFO back{};
    SNDFILE* g = sf_open(out.c_str(), SFM_READ, &back);
    ASSERT_NE(g, nullptr);
    // The written file's length shows that the 200 silent frames past the source's end were
    // written as well.
    EXPECT_EQ(back.frames, 1200);
    std::vector<int16_t> written(2400);
    sf_readf_short(g, written.data(), 1200);
    sf_close(g);
    EXPECT_EQ(written, captured);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}

TEST(SimStream, FloatWavSamplesThatAreNotNumbersReadAsSilenceAndInfinitiesAsTheRail) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int16_t> cases[] = {
        {0.5f, 16384}, {-0.25f, -8192}, {std::nanf(""), 0}, {inf, 32767},
        {-inf, -32768}, {1e30f, 32767}, {-1e30f, -32768}, {2.0f, 32767},
    };
    std::string in = TempPath("-float.wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    for (const auto& c : cases) sf_writef_float(f, &c.first, 1);
    sf_close(f);

    UseSimulated("capture name=File source=wav file=\"" + in + "\" pace=none\n");
    Opened o;
    // The file is mono but the pin is stereo, so each file sample must appear in both channels.
    ASSERT_NE(OpenCapture(o, "Simulated File", PcmFormat(2)), nullptr);
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK);
    // The 64-byte buffer holds 16 frames; only the first 8, which come from the file, are checked.
    Packet r(4 * 16, true);
    ASSERT_EQ(o.capturePin->ReadData(&r.header, &r.overlapped), S_OK);
    ASSERT_TRUE(r.Wait());
    const auto s = Samples(r);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(s[2 * i], cases[i].second) << cases[i].first;
        EXPECT_EQ(s[2 * i + 1], cases[i].second) << cases[i].first;
    }
    std::filesystem::remove(in);
}

TEST(SimStream, VanishingDeviceFailsItsRequestsAndLeavesTheRegistry) {
    UseSimulated("capture name=Usb source=tone pace=none faults=vanish=960\n");
    Opened o;
    ASSERT_NE(OpenCapture(o, "Simulated Usb", PcmFormat(2)), nullptr);
    // Each 1920-byte request holds 480 stereo frames.
    Packet a(1920, true), b(1920, true), c(1920, true);
    ASSERT_EQ(o.capturePin->ReadData(&a.header, &a.overlapped), S_OK);
    ASSERT_EQ(o.capturePin->ReadData(&b.header, &b.overlapped), S_OK);
    ASSERT_EQ(o.capturePin->ReadData(&c.header, &c.overlapped), S_OK);
    // The fault lets request a complete, then fails b and c with ERROR_DEVICE_NOT_CONNECTED.
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK); // unpaced: all three are queued before it runs
    ASSERT_TRUE(a.Wait());
    ASSERT_TRUE(b.Wait());
    ASSERT_TRUE(c.Wait());
    DWORD bytes;
    // The handle argument is nullptr, so the outcome comes from the OVERLAPPED alone.
    EXPECT_TRUE(GetOverlappedResult(nullptr, &a.overlapped, &bytes, FALSE));
    EXPECT_FALSE(GetOverlappedResult(nullptr, &b.overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(GetOverlappedResult(nullptr, &c.overlapped, &bytes, FALSE));
    Packet d(1920, true);
    // Once the device is gone, new reads and state changes fail with E_FAIL.
    EXPECT_EQ(o.capturePin->ReadData(&d.header, &d.overlapped), E_FAIL); // refused at once, no hang
    EXPECT_EQ(o.capturePin->SetState(KSSTATE_STOP), E_FAIL);
    o.capture.reset(); // closing a gone pin is fine

    const GUID capture[2] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
    CKsEnumFilters e;
    // The vanished device was the only capture device configured, so enumerating audio capture
    // filters finds none and returns E_FAIL.
    EXPECT_EQ(e.EnumFilters(capture, 2), E_FAIL);
}

TEST(SimStream, PacedLoopbackHasTheConfiguredLatency) {
    // Real-time pacing: the measured figures are reported, the bounds are generous.
    const unsigned block = 480, delay = 960;
    // delay=960 frames is two 10 ms blocks. No pace=none is given, so the render and capture pins
    // run against a real-time clock.
    UseSimulated("render name=Out sink=loopback loop=z delay=" + std::to_string(delay) +
                 "\ncapture name=In source=loopback loop=z\n");
    Opened o;
    ASSERT_NE(OpenRender(o, "Simulated Out", PcmFormat(2)), nullptr);
    ASSERT_NE(OpenCapture(o, "Simulated In", PcmFormat(2)), nullptr);
    ASSERT_EQ(o.renderPin->SetState(KSSTATE_RUN), S_OK);
    ASSERT_EQ(o.capturePin->SetState(KSSTATE_RUN), S_OK);
    // Play one impulse, then silence, reading all the while.
    const int blocks = 12;
    int heardAt = -1;
    auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
        Packet w(block * 4, false);
        // The bytes 0x10, 0x27 form little-endian 0x2710, the left sample of frame 0.
        if (b == 0) w.data[0] = 0x10, w.data[1] = 0x27; // 10000
        ASSERT_EQ(o.renderPin->WriteData(&w.header, &w.overlapped), S_OK);
        Packet r(block * 4, true);
        ASSERT_EQ(o.capturePin->ReadData(&r.header, &r.overlapped), S_OK);
        // Both waits finish before the next block, so writes and reads advance in lockstep.
        ASSERT_TRUE(w.Wait());
        ASSERT_TRUE(r.Wait());
        auto s = Samples(r);
        for (size_t i = 0; i < s.size() && heardAt < 0; i += 2)
            if (s[i] == 10000) heardAt = static_cast<int>(b * block + i / 2);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ksp::PinDiagnostics d;
    ASSERT_TRUE(ksp::GetPinDiagnostics(o.capturePin->GetHandle(), &d));
    std::printf("paced loopback: impulse heard at frame %d (delay %u), %d blocks of 10 ms took %.1f ms, "
                "capture xruns %u\n",
                heardAt, delay, blocks, ms, d.xruns);
    // The capture pin must count 12 × 480 = 5760 frames.
    EXPECT_EQ(d.frames, uint64_t(blocks) * block);
    ksp::PinDiagnostics rd;
    ASSERT_TRUE(ksp::GetPinDiagnostics(o.renderPin->GetHandle(), &rd));
    // An xrun on either pin shifts timing, so the latency checks below are skipped.
    if (d.xruns + rd.xruns > 0) {
        std::printf("xruns during the run (a busy machine): latency not judged\n");
        return;
    }
    ASSERT_GE(heardAt, static_cast<int>(delay));
    // The impulse must arrive at frame 960 or later, and no later than 960 + 1920 = 2880.
    EXPECT_LE(heardAt, static_cast<int>(delay + 4 * block));
    // 12 paced blocks of 10 ms take about 120 ms, so anything under 60 ms means the pins ran free.
    EXPECT_GT(ms, blocks * 10 * 0.5); // paced, not free-running
}
