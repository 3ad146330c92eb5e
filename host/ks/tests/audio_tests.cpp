// Audio pins: format matching, connection requests, render and capture pin creation.
#include "ks_test_util.h"

namespace {

// A pin whose saved data ranges are replaced by the test's own.
class RangeFixture : public ::testing::Test {
protected:
    // Opens the first pin of a simulated render device as an audio pin and empties its data-range
    // list, so each test alone decides which ranges the pin offers. The removal loop deletes each
    // entry, so every range in that list must be heap-allocated.
    void SetUp() override {
        UseSimulated("render name=Dev sink=null\n");
        HRESULT hr;
        filter_ = std::make_unique<CKsAudRenFilter>(SimPath(true, "Simulated Dev").c_str(), &hr, "Dev");
        ASSERT_EQ(filter_->Instantiate(), S_OK);
        ASSERT_EQ(filter_->EnumeratePins(), S_OK);
        // The head of the pin list must be an audio pin. Otherwise the cast gives null and the
        // assertion ends the test before pin_ is used.
        pin_ = dynamic_cast<CKsAudPin*>(filter_->m_listPins.GetHead()->pObject);
        ASSERT_NE(pin_, nullptr);
        while (auto* r = pin_->m_listDataRange.RemoveHead()) delete r;
    }
    // Appends one audio range that allows up to ch channels, b0 to b1 bits and r0 to r1 Hz under
    // the given major format, sub-format and specifier. It is allocated with new because the
    // list's entries are released with delete.
    void AddRange(const GUID& sub, ULONG ch, ULONG b0, ULONG b1, ULONG r0, ULONG r1, const GUID& major,
                  const GUID& specifier) {
        auto* r = new KSDATARANGE_AUDIO{};
        // FormatSize covers the whole audio range, not just its KSDATARANGE header.
        r->DataRange.FormatSize = sizeof *r;
        r->DataRange.MajorFormat = major;
        r->DataRange.SubFormat = sub;
        r->DataRange.Specifier = specifier;
        r->MaximumChannels = ch;
        r->MinimumBitsPerSample = b0;
        r->MaximumBitsPerSample = b1;
        r->MinimumSampleFrequency = r0;
        r->MaximumSampleFrequency = r1;
        pin_->m_listDataRange.AddTail(r);
    }
    std::unique_ptr<CKsAudRenFilter> filter_;
    CKsAudPin* pin_ = nullptr;
};

// Builds a PCM format and then overwrites only its format tag, so the channels, rate and bits
// still describe PCM while the tag names another encoding.
WAVEFORMATEXTENSIBLE Tagged(WORD tag, WORD ch, DWORD rate, WORD bits) {
    auto w = PcmFormat(ch, rate, bits);
    w.Format.wFormatTag = tag;
    return w;
}

} // namespace

// Every row is checked against one range of 2 channels, 16 bits and 44100 to 48000 Hz. A null GUID
// in the range's sub-format, major format or specifier is expected to match anything, while any
// other mismatch refuses the format.
TEST_F(RangeFixture, FormatMatchingTable) {
    const GUID audio = KSDATAFORMAT_TYPE_AUDIO, wfx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, zero{};
    struct Case {
        const char* what;
        GUID sub, major, specifier;
        WAVEFORMATEXTENSIBLE format;
        bool supported;
    };
    auto ext = PcmFormat(2, 48000, 16, true);
    // extFloat differs from the extensible stereo format only in its SubFormat, so its refusal
    // comes from that field alone.
    auto extFloat = ext;
    extFloat.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    // For example, 96000 Hz exceeds the 48000 maximum and 24 bits exceeds the 16-bit maximum, so
    // those rows are false. Mono passes because the range sets only a channel maximum.
    const Case cases[] = {
        {"stereo 48k 16-bit", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, PcmFormat(2), true},
        {"mono fits under the channel maximum", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, PcmFormat(1), true},
        {"44.1k lower bound", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, PcmFormat(2, 44100), true},
        {"96k above the range", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, PcmFormat(2, 96000), false},
        {"24 bits above the range", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, PcmFormat(2, 48000, 24), false},
        {"three channels", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, PcmFormat(3), false},
        {"extensible PCM vs PCM range", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, ext, true},
        {"extensible float vs PCM range", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx, extFloat, false},
        {"float tag vs PCM range", KSDATAFORMAT_SUBTYPE_PCM, audio, wfx,
         Tagged(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 16), false},
        {"wildcard sub-format takes any tag", zero, audio, wfx, Tagged(0x55, 2, 48000, 16), true},
        {"wildcard sub-format takes extensible", zero, audio, wfx, ext, true},
        {"wildcard major and specifier", KSDATAFORMAT_SUBTYPE_PCM, zero, zero, PcmFormat(2), true},
        {"other major format", KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_PCM, wfx, PcmFormat(2), false},
        {"other specifier", KSDATAFORMAT_SUBTYPE_PCM, audio, audio, PcmFormat(2), false},
    };
    // The list is emptied first so each row faces exactly one range, and no range left from an
    // earlier row can accept its format.
    for (const Case& c : cases) {
        while (auto* r = pin_->m_listDataRange.RemoveHead()) delete r;
        AddRange(c.sub, 2, 16, 16, 44100, 48000, c.major, c.specifier);
        // Streaming c.what into the failure message names the row that broke.
        EXPECT_EQ(pin_->IsFormatSupported(Wfx(c.format)), c.supported) << c.what;
    }
}

// Six channels at 96000 Hz with 24 bits fails the first range on channels, rate and bits. It fits
// the second range (up to 8 channels, 24 to 32 bits, 96000 to 192000 Hz), so the check must go on
// past a refusing range. A null format is simply unsupported.
TEST_F(RangeFixture, LaterRangeCanAcceptWhatTheFirstRefuses) {
    const GUID audio = KSDATAFORMAT_TYPE_AUDIO, wfx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    AddRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 44100, 48000, audio, wfx);
    AddRange(KSDATAFORMAT_SUBTYPE_PCM, 8, 24, 32, 96000, 192000, audio, wfx);
    auto hi = PcmFormat(6, 96000, 24);
    EXPECT_TRUE(pin_->IsFormatSupported(Wfx(hi)));
    EXPECT_FALSE(pin_->IsFormatSupported(nullptr));
}

TEST_F(RangeFixture, ConnectionRequestSizesFollowTheFormat) {
    // Before any SetFormat the request already has the plain-PCM size: a 64-byte connection header
    // plus an 82-byte data format.
    EXPECT_EQ(pin_->m_cbPinCreateSize, 146u);
    auto plain = PcmFormat(2);
    ASSERT_EQ(pin_->SetFormat(Wfx(plain)), S_OK);
    const BYTE* raw = reinterpret_cast<const BYTE*>(pin_->m_pksPinCreate);
    // Reads a 32-bit field at a byte offset through memcpy, so no unaligned or type-punned access
    // is made into the raw request.
    auto u32 = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, raw + off, 4);
        return v;
    };
    EXPECT_EQ(pin_->m_cbPinCreateSize, 146u);
    // The pin id sits at 48 and the priority class at 56 within the 64-byte connection header. The
    // data format starts at 64 with its FormatSize, and SampleSize is at 72: 2 channels times 2
    // bytes gives 4.
    EXPECT_EQ(u32(48), pin_->GetId());
    EXPECT_EQ(u32(56), KSPRIORITY_NORMAL);
    EXPECT_EQ(u32(60), 1u);
    EXPECT_EQ(u32(64), 82u); // FormatSize
    EXPECT_EQ(u32(72), 4u);  // SampleSize
    // The saved data-format pointer must point into the request at 64. The WAVEFORMATEX follows
    // the 64-byte KSDATAFORMAT at 128, so 82 = 64 + 18 bytes of plain wave format.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(pin_->m_pksDataFormatWfx), raw + 64);
    EXPECT_EQ(std::memcmp(raw + 128, &plain, 18), 0);

    auto ext = PcmFormat(2, 48000, 16, true);
    ASSERT_EQ(pin_->SetFormat(Wfx(ext)), S_OK);
    // The request may move when its size changes, so raw is read again after each SetFormat.
    raw = reinterpret_cast<const BYTE*>(pin_->m_pksPinCreate);
    // The extensible format is 40 bytes, so FormatSize is 64 + 40 = 104 and the request is 64 +
    // 104 = 168.
    EXPECT_EQ(pin_->m_cbPinCreateSize, 168u);
    EXPECT_EQ(u32(64), 104u);
    EXPECT_EQ(u32(48), pin_->GetId()); // the header survived the move
    EXPECT_EQ(std::memcmp(raw + 128, &ext, 40), 0);
    GUID sub;
    // SubFormat sits 32 bytes into the KSDATAFORMAT, at 64 + 32 = 96. It comes after FormatSize,
    // Flags, SampleSize, Reserved and the 16-byte MajorFormat.
    std::memcpy(&sub, raw + 96, 16);
    EXPECT_TRUE(sub == KSDATAFORMAT_SUBTYPE_PCM);
    ASSERT_NE(pin_->m_pWaveFormatEx, nullptr);
    // cbSize 22 counts the extensible bytes beyond the 18-byte header: 40 - 18.
    EXPECT_EQ(pin_->m_pWaveFormatEx->cbSize, 22);

    auto mono = PcmFormat(1);
    ASSERT_EQ(pin_->SetFormat(Wfx(mono)), S_OK);
    raw = reinterpret_cast<const BYTE*>(pin_->m_pksPinCreate);
    // Going back to a plain format shrinks the request to 146 again, and mono halves SampleSize to
    // 2 bytes per frame.
    EXPECT_EQ(pin_->m_cbPinCreateSize, 146u);
    EXPECT_EQ(u32(64), 82u);
    EXPECT_EQ(u32(72), 2u);

    TraceCapture trace(1);
    // A null format fails with E_FAIL and leaves the level-1 trace.
    EXPECT_EQ(pin_->SetFormat(nullptr), E_FAIL);
    EXPECT_TRUE(trace.Has("pwfx or m_pksDataFormatWfx are NULL", 1));
}

// Each fault removes a different requirement from the only pin. A pin missing any of them is
// dropped, which leaves the filter with no pins, so EnumeratePins fails and traces both the
// specific reason and the no-valid-pins message.
TEST(AudioFilter, PinsWithoutStandardInterfaceMediumOrRangesAreDropped) {
    struct Case {
        const char* faults;
        const char* trace;
    } cases[] = {{"nointerface", "No standard streaming interfaces on the pin"},
                 {"nomedium", "No standard streaming mediums on the pin"},
                 {"refuse=dataranges", "No audio dataranges on the pin"},
                 {"badranges", "No audio dataranges on the pin"}}; // a malformed answer is not read past
    for (const Case& c : cases) {
        // Each iteration reconfigures the simulation so that only one fault applies.
        UseSimulated(std::string("render name=Dev sink=null faults=") + c.faults + "\n");
        TraceCapture trace(1);
        HRESULT hr;
        CKsAudRenFilter f(SimPath(true, "Simulated Dev").c_str(), &hr, "Dev");
        ASSERT_EQ(f.Instantiate(), S_OK);
        EXPECT_EQ(f.EnumeratePins(), E_FAIL) << c.faults;
        EXPECT_TRUE(f.m_listPins.IsEmpty());
        EXPECT_TRUE(trace.Has(c.trace, 1)) << c.faults;
        EXPECT_TRUE(trace.Has("No valid pins found on the filter", 1)) << c.faults;
    }
}

// The render device gets an extra sink, a source pin and a bridge pin, and the capture device gets
// a pin that is both sink and source.
TEST(AudioFilter, PinRolesFollowCommunicationAndDataFlow) {
    UseSimulated("render name=R sink=null faults=extrasink,sourcepin,bridge\ncapture name=C source=silence "
                 "faults=both\n");
    HRESULT hr;
    CKsAudRenFilter r(SimPath(true, "Simulated R").c_str(), &hr, "R");
    ASSERT_EQ(r.Instantiate(), S_OK);
    TraceCapture trace(1);
    ASSERT_EQ(r.EnumeratePins(), S_OK);
    ASSERT_EQ(r.m_listPins.GetCount(), 3u); // the bridge pin is not an audio pin
    // The bridge pin's communication value is traced as nonsensical, and the pin is left out of
    // the list.
    EXPECT_TRUE(trace.Has("Pin communication value doesn't make sense", 1));
    // The sink pin at the head becomes a render pin with pin type 1. The source pin at the tail
    // stays a plain audio pin of type 0, and the filter itself is typed 1 for render.
    EXPECT_NE(dynamic_cast<CKsAudRenPin*>(r.m_listPins.GetHead()->pObject), nullptr);
    EXPECT_EQ(r.m_listPins.GetHead()->pObject->m_nPinType, 1u);
    CKsPin* source = r.m_listPins.GetTail()->pObject;
    EXPECT_EQ(dynamic_cast<CKsAudRenPin*>(source), nullptr);
    EXPECT_EQ(source->m_nPinType, 0u);
    EXPECT_EQ(r.m_eFilterType, 1u);

    CKsAudCapFilter c(SimPath(false, "Simulated C").c_str(), &hr, "C");
    ASSERT_EQ(c.Instantiate(), S_OK);
    ASSERT_EQ(c.EnumeratePins(), S_OK);
    CKsPin* both = c.m_listPins.GetHead()->pObject;
    EXPECT_EQ(dynamic_cast<CKsAudCapPin*>(both), nullptr); // "both" is a plain audio pin ...
    auto fmt = PcmFormat(2);
    EXPECT_EQ(c.FindViablePin(Wfx(fmt)), both); // ... that capture still finds
    // Capture filters are typed 2.
    EXPECT_EQ(c.m_eFilterType, 2u);
}

class RenderPinTest : public ::testing::Test {
protected:
    // Returns the opened render filter, so it checks with EXPECT rather than ASSERT, which Google
    // Test allows only in functions returning void. The faults option is added only when a fault
    // is named.
    std::unique_ptr<CKsAudRenFilter> Open(const std::string& faults) {
        UseSimulated("render name=Dev sink=null" + (faults.empty() ? "" : " faults=" + faults) + "\n");
        HRESULT hr;
        auto f = std::make_unique<CKsAudRenFilter>(SimPath(true, "Simulated Dev").c_str(), &hr, "Dev");
        EXPECT_EQ(f->Instantiate(), S_OK);
        EXPECT_EQ(f->EnumeratePins(), S_OK);
        return f;
    }
};

// On success the last error stays empty and the created pin is removed from every list of the
// filter, so the caller owns it. The pin still runs after the filter is destroyed, and the test
// deletes it itself.
TEST_F(RenderPinTest, CreatedPinLeavesTheFilterAndIsOpen) {
    auto f = Open("both");
    auto fmt = PcmFormat(2, 48000, 16, true);
    CKsAudPin* pin = f->CreateRenderPin(Wfx(fmt));
    ASSERT_NE(pin, nullptr);
    EXPECT_STREQ(f->m_pszLastError, "");
    EXPECT_TRUE(CKsIrpTarget::IsValidHandle(pin->GetHandle()));
    EXPECT_FALSE(f->m_listPins.Contains(pin));
    EXPECT_FALSE(f->m_listRenderSinkPins.Contains(pin));
    EXPECT_FALSE(f->m_listRenderSourcePins.Contains(pin)); // a "both" pin leaves every list
    f.reset();                                             // the filter does not delete it
    EXPECT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
    delete pin;
}

// With no ranges that accept the format, FindViablePin finds nothing, yet CreateRenderPin still
// opens a pin through its fallback walk. The last error keeps the not-found message even though a
// pin is returned.
TEST_F(RenderPinTest, FallbackWalkOpensAPinWhoseRangesAcceptNothing) {
    auto f = Open("noranges");
    auto fmt = PcmFormat(2);
    EXPECT_EQ(f->FindViablePin(Wfx(fmt)), nullptr);
    CKsAudPin* pin = f->CreateRenderPin(Wfx(fmt));
    ASSERT_NE(pin, nullptr);
    EXPECT_STREQ(f->m_pszLastError, "Could not find a Render pin that supports the given wave format");
    delete pin;
}

// When the device refuses the extensible format, the call returns null with the instantiate
// message. The pin stays in the pin list and the sink list, so the plain retry can use it and gets
// the 146-byte request.
TEST_F(RenderPinTest, RefusedFormatLeavesEveryPinInPlaceAndSaysWhy) {
    auto f = Open("noext");
    auto ext = PcmFormat(2, 48000, 16, true);
    EXPECT_EQ(f->CreateRenderPin(Wfx(ext)), nullptr);
    EXPECT_STREQ(f->m_pszLastError, "Failed to instantiate Render Pin");
    EXPECT_EQ(f->m_listPins.GetCount(), 1u);
    EXPECT_EQ(f->m_listRenderSinkPins.GetCount(), 1u);
    auto plain = PcmFormat(2); // the engine's second attempt
    CKsAudPin* pin = f->CreateRenderPin(Wfx(plain));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->m_cbPinCreateSize, 146u);
    delete pin;
}

// Unlike render pins, capture pins stay in the filter's lists after creation. The test therefore
// never deletes the pin, and destroying the filter releases it.
TEST(CapturePin, StaysOwnedByTheFilterAndMonoRetryWorks) {
    UseSimulated("capture name=Mic source=silence faults=mono\n");
    HRESULT hr;
    auto f = std::make_unique<CKsAudCapFilter>(SimPath(false, "Simulated Mic").c_str(), &hr, "Mic");
    ASSERT_EQ(f->Instantiate(), S_OK);
    ASSERT_EQ(f->EnumeratePins(), S_OK);
    auto stereo = PcmFormat(2);
    {
        TraceCapture trace(1);
        // The device offers only mono, so no pin is viable for stereo and the call returns null
        // with the not-found trace.
        EXPECT_EQ(f->CreateCapturePin(Wfx(stereo)), nullptr);
        EXPECT_TRUE(trace.Has("Could not find a Capture pin that supports the given wave format", 1));
    }
    auto mono = PcmFormat(1);
    CKsAudPin* pin = f->CreateCapturePin(Wfx(mono));
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(f->m_listPins.Contains(pin));
    EXPECT_TRUE(f->m_listCaptureSinkPins.Contains(pin));
    EXPECT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
    f.reset(); // deletes the open pin and closes it
}

// Here the pin's ranges accept stereo but the device refuses to open it. The call fails with the
// instantiate trace instead of trying another pin, and the same pin then opens in mono.
TEST(CapturePin, StereoRefusedAtCreationFailsWithoutFallback) {
    UseSimulated("capture name=Mic source=silence faults=nostereo\n");
    HRESULT hr;
    CKsAudCapFilter f(SimPath(false, "Simulated Mic").c_str(), &hr, "Mic");
    ASSERT_EQ(f.Instantiate(), S_OK);
    ASSERT_EQ(f.EnumeratePins(), S_OK);
    auto stereo = PcmFormat(2);
    TraceCapture trace(1);
    EXPECT_EQ(f.CreateCapturePin(Wfx(stereo)), nullptr);
    EXPECT_TRUE(trace.Has("Failed to instantiate Capture Pin", 1));
    auto mono = PcmFormat(1);
    EXPECT_NE(f.CreateCapturePin(Wfx(mono)), nullptr); // the same pin, tried again
}
