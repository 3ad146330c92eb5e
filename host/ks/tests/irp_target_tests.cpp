// Handles and synchronous property requests.
#include "ks_test_util.h"

#include <cstdlib>

TEST(IrpTarget, HandleValidityAndSafeClose) {
    EXPECT_FALSE(CKsIrpTarget::IsValidHandle(nullptr));
    EXPECT_FALSE(CKsIrpTarget::IsValidHandle(INVALID_HANDLE_VALUE));
    // IsValidHandle judges only the value: a handle that was never opened, such as 0x1234, counts
    // as valid, and only null and INVALID_HANDLE_VALUE are rejected.
    EXPECT_TRUE(CKsIrpTarget::IsValidHandle(reinterpret_cast<HANDLE>(0x1234)));

    HANDLE invalid = INVALID_HANDLE_VALUE;
    EXPECT_EQ(CKsIrpTarget::SafeCloseHandle(invalid), 1);
    EXPECT_EQ(invalid, INVALID_HANDLE_VALUE);
    HANDLE none = nullptr;
    EXPECT_EQ(CKsIrpTarget::SafeCloseHandle(none), 1);
    EXPECT_EQ(none, nullptr); // left unchanged

    // A real event, so the close path runs; afterwards the variable holds INVALID_HANDLE_VALUE,
    // which makes the second call return 1 without closing anything.
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(CKsIrpTarget::SafeCloseHandle(e), 0);
    EXPECT_EQ(e, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CKsIrpTarget::SafeCloseHandle(e), 1); // twice is harmless
}

TEST(IrpTarget, SyncIoctlOnInvalidHandleFailsWithoutSending) {
    // Lowers the trace level to 1 and collects messages until the end of the test, then restores
    // the previous level.
    TraceCapture trace(1);
    KSPROPERTY p{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
    ULONG value = 7, bytes = 99;
    // An invalid handle returns E_FAIL before any request is sent: the byte count goes from 99 to
    // 0, and the output value keeps its 7.
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(INVALID_HANDLE_VALUE, &p, sizeof p, &value, 4, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(trace.Has("CKsIrpTarget::SyncIoctl Invalid Handle", 1));
}

// A filter handle on one simulated device, opened directly.
class SyncIoctlTest : public ::testing::TestWithParam<const char*> {
protected:
    void Open(const std::string& faults) {
        UseSimulated("render name=Dev sink=null faults=" + faults + "\n");
        // Opened with FILE_FLAG_OVERLAPPED, so under the "pending" fault SyncIoctl must wait for
        // the completion instead of reading the result at once.
        handle_ = CreateFileA(SimPath(true, "Simulated Dev").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_TRUE(CKsIrpTarget::IsValidHandle(handle_));
    }
    // Also runs when Open's assertion failed; SafeCloseHandle returns 1 for an invalid handle and
    // closes nothing.
    void TearDown() override { CKsIrpTarget::SafeCloseHandle(handle_); }
    // A get request on pin 0 of the KSPROPSETID_Pin set.
    KSP_PIN Request(ULONG id) { return KSP_PIN{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, 0, 0}; }
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Both "buffer too small" answers, directly and through a pending completion.
INSTANTIATE_TEST_SUITE_P(SizeAnswers, SyncIoctlTest,
                         ::testing::Values("none", "moredata", "pending", "moredata:pending"));

TEST_P(SyncIoctlTest, SizeQuerySucceedsWithTheSizeButASmallBufferFails) {
    std::string faults = GetParam();
    // Turns the parameter's ':' separators into the ',' the fault list takes, so
    // "moredata:pending" becomes "moredata,pending".
    for (auto& c : faults)
        if (c == ':') c = ',';
    Open(faults);
    // The header plus one audio range, which matches the Count of 1 checked below.
    const ULONG needed = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO);
    KSP_PIN p = Request(KSPROPERTY_PIN_DATARANGES);
    ULONG bytes = 0;
    // A size query with no buffer and length 0 succeeds and reports the bytes needed, in every
    // fault mode.
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle_, &p, sizeof p, nullptr, 0, &bytes), S_OK);
    EXPECT_EQ(bytes, needed);

    BYTE small[4];
    bytes = 55;
    // A 4-byte buffer is smaller than needed, so the call fails and the count is reset from 55 to
    // 0 rather than reporting the size.
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle_, &p, sizeof p, small, sizeof small, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);

    std::vector<BYTE> full(needed);
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle_, &p, sizeof p, full.data(), needed, &bytes), S_OK);
    EXPECT_EQ(bytes, needed); // also after a pending completion
    KSMULTIPLE_ITEM head;
    // Copied out because the byte vector's data is not guaranteed to be aligned for
    // KSMULTIPLE_ITEM.
    std::memcpy(&head, full.data(), sizeof head);
    EXPECT_EQ(head.Count, 1u);
    EXPECT_EQ(head.Size, needed);
}

// Runs once for each suite value, but it opens with its own fault list and ignores the parameter.
TEST_P(SyncIoctlTest, RefusedPropertyFailsWithZeroBytesAndNoCountNeeded) {
    Open("refuse=name");
    KSP_PIN p = Request(KSPROPERTY_PIN_NAME);
    char name[259];
    ULONG bytes = 3;
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle_, &p, sizeof p, name, sizeof name, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
    // A null byte-count pointer is accepted and gives the same failure.
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(handle_, &p, sizeof p, name, sizeof name, nullptr), E_FAIL);
}

// Plain CKsIrpTarget holding a filter handle.
class Target : public CKsIrpTarget {
public:
    // Takes ownership of the handle; the destructor closes it through SafeCloseHandle.
    explicit Target(HANDLE h) { m_handle = h; }
    ~Target() override { SafeCloseHandle(m_handle); }
};

TEST(IrpTarget, GetPropertyMultiReadsNodesAndLeavesPointerAloneForEmptyAnswer) {
    UseSimulated("capture name=Dev source=silence\n");
    Target t(CreateFileA(SimPath(false, "Simulated Dev").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    KSMULTIPLE_ITEM* items = nullptr;
    // On success the buffer comes from the callee and is released with std::free.
    ASSERT_EQ(t.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), S_OK);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->Count, 2u);
    // Two nodes: the header followed by one GUID per node.
    EXPECT_EQ(items->Size, sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(GUID));
    std::free(items);

    // An unknown set is refused; the failure comes back unchanged, no buffer made.
    items = nullptr;
    EXPECT_EQ(t.GetPropertyMulti(KSPROPSETID_Connection, 99, &items), E_FAIL);
    EXPECT_EQ(items, nullptr);
}

TEST(IrpTarget, GetPropertyMultiOfSizeZeroReturnsSuccessAndNoBuffer) {
    UseSimulated("capture name=Dev source=silence faults=zeronodes\n");
    Target t(CreateFileA(SimPath(false, "Simulated Dev").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    KSMULTIPLE_ITEM* items = nullptr;
    // A zero-size answer succeeds yet allocates nothing, so the pointer stays null.
    EXPECT_EQ(t.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), S_OK);
    EXPECT_EQ(items, nullptr);
}

TEST(IrpTarget, SetPropertySimpleChangesPinStateOnlyThroughConnectionSet) {
    UseSimulated("render name=Dev sink=null\n");
    HRESULT hr;
    CKsAudRenFilter filter(SimPath(true, "Simulated Dev").c_str(), &hr, "x");
    ASSERT_EQ(filter.Instantiate(), S_OK);
    ASSERT_EQ(filter.EnumeratePins(), S_OK);
    auto fmt = PcmFormat(2);
    // The caller owns the returned pin and deletes it at the end of the test.
    CKsAudPin* pin = filter.CreateRenderPin(Wfx(fmt));
    ASSERT_NE(pin, nullptr);
    KSSTATE run = KSSTATE_RUN;
    EXPECT_EQ(pin->SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &run, sizeof run),
              S_OK);
    ksp::PinDiagnostics d;
    ASSERT_TRUE(ksp::GetPinDiagnostics(pin->GetHandle(), &d));
    EXPECT_EQ(d.state, KSSTATE_RUN);
    // The same value sent to the Pin set's name property is refused.
    EXPECT_EQ(pin->SetPropertySimple(KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, &run, sizeof run), E_FAIL);
    delete pin;
}
