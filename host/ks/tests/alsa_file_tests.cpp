// The ALSA driver for real, on ALSA's own file and null PCMs described by a
// private configuration: capture reads a known file, playback writes one.
#include "ks_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Category pairs passed to CKsEnumFilters::EnumFilters along with a count: the render listing
// passes 1 and the capture lookup passes 2.
const GUID kRender[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const GUID kCapture[2] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};

class AlsaFileTest : public ::testing::Test {
protected:
    // The environment is set before SelectDrivers, so the driver sees the private ALSA
    // configuration and the explicit PCM list from its first use.
    void SetUp() override {
        // The process id in the directory name keeps concurrent test processes from sharing
        // configuration or audio files.
        dir_ = fs::temp_directory_path() / ("tavi-alsa-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        in_ = (dir_ / "in.raw").string();
        out_ = (dir_ / "out.raw").string();
        rec_ = (dir_ / "rec.raw").string();
        std::ofstream conf(dir_ / "asound.conf");
        // Both file PCMs sit on a null slave, so no sound hardware is needed: tavi_play writes raw
        // frames to out_, and tavi_rec records to rec_ while reading its capture data from in_.
        conf << "pcm.tavi_null { type null }\n"
             << "pcm.tavi_play { type file slave.pcm \"tavi_null\" file \"" << out_ << "\" format \"raw\" }\n"
             << "pcm.tavi_rec { type file slave.pcm \"tavi_null\" file \"" << rec_ << "\" infile \"" << in_
             << "\" format \"raw\" }\n";
        // Closing flushes the configuration to disk before ALSA is pointed at it.
        conf.close();
        setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
        // Entries are "pcm=Friendly Name" separated by ';'. tavi_missing has no definition in the
        // configuration, so it cannot open and must not be listed.
        setenv("TAVI_ALSA_PCMS", "tavi_play=Test Playback;tavi_rec=Test Capture;tavi_missing=Not There", 1);
        ksp::SelectDrivers("alsa");
    }
    // The PCM list and driver selection are cleared so that later suites start without them; the
    // whole temporary directory goes with them.
    void TearDown() override {
        unsetenv("TAVI_ALSA_PCMS");
        ksp::SelectDrivers("");
        fs::remove_all(dir_);
    }
    // Builds interleaved 16-bit stereo of frames*2 samples. Each value stays below 20000 in
    // magnitude, which fits int16. For seed 11 the first two frames are {11, -11} and {18, -14}.
    static std::vector<int16_t> Ramp(size_t frames, int seed) {
        std::vector<int16_t> s(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            s[2 * i] = static_cast<int16_t>((i * 7 + seed) % 20000);
            s[2 * i + 1] = static_cast<int16_t>(-static_cast<int>((i * 3 + seed) % 20000));
        }
        return s;
    }
    fs::path dir_;
    std::string in_, out_, rec_;
};

} // namespace

TEST_F(AlsaFileTest, OnlyPcmsThatOpenAreListedWithTheirDirectionAndRanges) {
    // A single zero byte is enough for tavi_rec's input file to exist.
    std::ofstream(in_).put('\0');
    auto devices = ksp::ListDevices();
    std::vector<std::string> names;
    // Each entry is tagged with its direction, " >" for render and " <" for capture, so the
    // expected list checks both name and direction in order.
    for (const auto& d : devices) names.push_back(d.friendlyName + (d.render ? " >" : " <"));
    // The file PCM opens both ways; the missing one not at all.
    EXPECT_EQ(names, (std::vector<std::string>{"Test Playback >", "Test Playback <", "Test Capture >",
                                               "Test Capture <"}));
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].driver, "alsa");
    EXPECT_LE(devices[0].minBits, 16u);
    EXPECT_GE(devices[0].maxRate, 48000u);

    // Both PCMs open for playback, so the render category yields two filters. The filter name has
    // the form driver:direction:pcm.
    CKsEnumFilters e;
    ASSERT_EQ(e.EnumFilters(kRender, 1), S_OK);
    ASSERT_EQ(e.m_listFilters.GetCount(), 2u);
    EXPECT_STREQ(e.m_listFilters.GetHead()->pObject->m_szFriendlyName, "Test Playback");
    EXPECT_STREQ(e.m_listFilters.GetHead()->pObject->m_szFilterName, "alsa:render:tavi_play");
}

TEST_F(AlsaFileTest, CaptureReadsTheFileSampleExactly) {
    // Ten requests of 240 frames each, 2400 frames in all.
    const size_t block = 240, blocks = 10;
    auto content = Ramp(block * blocks, 11);
    {
        std::ofstream f(in_, std::ios::binary);
        f.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size() * 2));
        // At the end of its input ALSA repeats the last period: pad past what is read.
        std::vector<char> pad(block * 4 * 8, 0);
        // That is 240*4*8 = 7680 bytes, or eight blocks of silence after the ramp.
        f.write(pad.data(), std::streamsize(pad.size()));
    }
    CKsEnumFilters e;
    ASSERT_EQ(e.EnumFilters(kCapture, 2), S_OK);
    CKsAudCapFilter* filter = nullptr;
    // The capture category lists both PCMs, so the filter is picked by friendly name. dynamic_cast
    // yields null if that filter is not a capture filter.
    for (auto* n = e.m_listFilters.GetHead(); n; n = n->pNext)
        if (std::string(n->pObject->m_szFriendlyName) == "Test Capture")
            filter = dynamic_cast<CKsAudCapFilter*>(n->pObject);
    ASSERT_NE(filter, nullptr);
    auto fmt = PcmFormat(2, 48000, 16, true);
    CKsAudPin* pin = filter->CreateCapturePin(Wfx(fmt));
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
    std::vector<int16_t> got;
    for (size_t b = 0; b < blocks; ++b) {
        // One block per request: 240 frames * 2 channels * 2 bytes = 960 bytes.
        Packet p(block * 4, true);
        ASSERT_EQ(pin->ReadData(&p.header, &p.overlapped), S_OK);
        ASSERT_TRUE(p.Wait());
        // Every request must be filled completely; a short block would shift all later samples in
        // the comparison.
        ASSERT_EQ(p.header.DataUsed, block * 4);
        const auto* s = reinterpret_cast<const int16_t*>(p.data.data());
        got.insert(got.end(), s, s + block * 2);
    }
    ksp::PinDiagnostics d;
    ASSERT_TRUE(ksp::GetPinDiagnostics(pin->GetHandle(), &d));
    EXPECT_EQ(d.periodFrames, block); // the period follows the requests' block
    EXPECT_EQ(d.frames, block * blocks);
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), S_OK);
    // The comparison runs after the stop, so it covers exactly the ten blocks read.
    EXPECT_EQ(got, content);
}

TEST_F(AlsaFileTest, PlaybackWritesTheBlocksAfterOnePeriodOfSilence) {
    // Eight blocks of 480 frames, 3840 frames in all.
    const size_t block = 480, blocks = 8;
    auto content = Ramp(block * blocks, 5);
    HRESULT hr;
    // The filter is built directly from its driver:direction:pcm name, without enumeration.
    auto filter = std::make_unique<CKsAudRenFilter>("alsa:render:tavi_play", &hr, "Test Playback");
    ASSERT_EQ(filter->Instantiate(), S_OK);
    ASSERT_EQ(filter->EnumeratePins(), S_OK);
    auto fmt = PcmFormat(2);
    std::unique_ptr<CKsAudPin> pin(filter->CreateRenderPin(Wfx(fmt)));
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
    // Each packet is held by unique_ptr, so growing the vector never moves a header or OVERLAPPED
    // that a pending write still points to.
    std::vector<std::unique_ptr<Packet>> packets;
    for (size_t b = 0; b < blocks; ++b) {
        packets.push_back(std::make_unique<Packet>(block * 4, false));
        // Block b begins at sample b*block*2 and is block*4 = 1920 bytes long.
        std::memcpy(packets.back()->data.data(), content.data() + b * block * 2, block * 4);
        ASSERT_EQ(pin->WriteData(&packets.back()->header, &packets.back()->overlapped), S_OK);
    }
    for (auto& p : packets) {
        ASSERT_TRUE(p->Wait());
        EXPECT_TRUE(GetOverlappedResult(nullptr, &p->overlapped, nullptr, FALSE));
    }
    ksp::PinDiagnostics d;
    ASSERT_TRUE(ksp::GetPinDiagnostics(pin->GetHandle(), &d));
    EXPECT_EQ(d.periodFrames, block);
    pin->ClosePin(); // drop and close: the file is complete
    // The file is opened at its end, so tellg gives its size in bytes.
    std::ifstream g(out_, std::ios::binary | std::ios::ate);
    size_t bytes = static_cast<size_t>(g.tellg());
    g.seekg(0);
    std::vector<int16_t> out(bytes / 2);
    g.read(reinterpret_cast<char*>(out.data()), std::streamsize(bytes));
    std::printf("file PCM wrote %zu frames for %zu played (period %u)\n", out.size() / 2, content.size() / 2,
                d.periodFrames);
    // Counted in samples: one period of 480 stereo frames is 960 zero samples, matching the
    // periodFrames check above.
    const size_t prefill = block * 2;
    // The file may hold more than the prefill plus the content, so only a lower bound is required.
    ASSERT_GE(out.size(), prefill + content.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + prefill, [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(content.begin(), content.end(), out.begin() + prefill));
}

TEST_F(AlsaFileTest, StopWithPendingReadsCompletesThemAndClosingNeverHangs) {
    std::ofstream(in_).put('\0');
    HRESULT hr;
    CKsAudCapFilter filter("alsa:capture:tavi_rec", &hr, "Test Capture");
    ASSERT_EQ(filter.Instantiate(), S_OK);
    ASSERT_EQ(filter.EnumeratePins(), S_OK);
    auto fmt = PcmFormat(2);
    CKsAudPin* pin = filter.CreateCapturePin(Wfx(fmt));
    ASSERT_NE(pin, nullptr);
    // Queued while stopped: nothing moves until run, and the stop completes them.
    Packet a(960, true), b(960, true);
    // Both reads are accepted while the pin has not yet been run.
    ASSERT_EQ(pin->ReadData(&a.header, &a.overlapped), S_OK);
    ASSERT_EQ(pin->ReadData(&b.header, &b.overlapped), S_OK);
    // A zero timeout only polls the event, so nothing has completed yet.
    EXPECT_EQ(WaitForSingleObject(a.overlapped.hEvent, 0), WAIT_TIMEOUT);
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), S_OK);
    EXPECT_EQ(WaitForSingleObject(a.overlapped.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b.overlapped.hEvent, 0), WAIT_OBJECT_0);
    // The second request reports failure, and GetLastError gives the abort code.
    EXPECT_FALSE(GetOverlappedResult(nullptr, &b.overlapped, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(AlsaFileTest, UnsupportedFormatIsRefusedByThePinNotTheRanges) {
    std::ofstream(in_).put('\0');
    HRESULT hr;
    CKsAudRenFilter filter("alsa:render:tavi_play", &hr, "Test Playback");
    ASSERT_EQ(filter.Instantiate(), S_OK);
    ASSERT_EQ(filter.EnumeratePins(), S_OK);
    auto odd = PcmFormat(2);
    odd.Format.wFormatTag = 0x55; // MP3: no PCM range matches, no pin takes it
    EXPECT_EQ(filter.CreateRenderPin(Wfx(odd)), nullptr);
    // The refused format leaves the filter's pin list at one entry.
    EXPECT_EQ(filter.m_listPins.GetCount(), 1u);
}

TEST_F(AlsaFileTest, WithoutAnExplicitListDefaultAndNamedPcmsAreOfferedButHelpersNot) {
    // pcm.!default replaces ALSA's default. null and studio carry hints. broken names a slave that
    // does not exist, so it cannot open.
    std::ofstream conf(dir_ / "hints.conf");
    conf << "pcm.!default { type null hint { show on description \"Default ALSA Output (currently Test "
            "Server)\" } "
            "}\n"
         << "pcm.null { type null hint { show on description \"Discard all samples\" } }\n"
         << "pcm.studio { type null hint { show on description \"Studio Interface\nsecond line\" } }\n"
         << "pcm.broken { type file slave.pcm \"nowhere\" file \"/nonexistent/x\" hint { show on description "
            "\"Broken\" } }\n";
    conf.close();
    // Without TAVI_ALSA_PCMS, the driver has to discover PCMs from this configuration by itself.
    setenv("ALSA_CONFIG_PATH", (dir_ / "hints.conf").c_str(), 1);
    unsetenv("TAVI_ALSA_PCMS");
    std::vector<std::string> names;
    for (const auto& d : ksp::ListDevices()) names.push_back(d.friendlyName + (d.render ? " >" : " <"));
    // The expected result: default is listed both ways, and its capture name reads Input where the
    // description says Output. Studio keeps only the first line of its description. null and
    // broken are absent.
    EXPECT_EQ(names, (std::vector<std::string>{"Default ALSA Output (currently Test Server) >",
                                               "Default ALSA Input (currently Test Server) <",
                                               "Studio Interface >", "Studio Interface <"}));
}
