// Filters, pins and nodes against simulated devices.
#include "ks_test_util.h"

namespace {

// Opens a plain filter on a simulated device. It returns the filter, so it uses EXPECT, since
// Google Test's ASSERT needs a void function.
std::unique_ptr<CKsFilter> OpenPlain(bool render, const std::string& name) {
    HRESULT hr = E_FAIL;
    auto f = std::make_unique<CKsFilter>(SimPath(render, name).c_str(), &hr, name.c_str());
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(f->Instantiate(), S_OK);
    return f;
}

} // namespace

// A null path gives E_INVALIDARG and a trace. A 400-character path is cut to 259 characters, a
// null friendly name becomes empty, and the handle is invalid before Instantiate.
TEST(Filter, ConstructorCopiesNamesAndRejectsMissingPath) {
    TraceCapture trace(1);
    HRESULT hr = S_OK;
    CKsFilter missing(nullptr, &hr, "name");
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_TRUE(trace.Has("pszName cannot be NULL", 1));

    std::string longPath(400, 'p');
    CKsFilter f(longPath.c_str(), &hr, nullptr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(std::strlen(f.m_szFilterName), 259u);
    EXPECT_STREQ(f.m_szFriendlyName, "");
    EXPECT_EQ(f.m_eFilterType, 0u);
    EXPECT_EQ(f.GetHandle(), INVALID_HANDLE_VALUE);
}

// Opening a path the simulation does not know fails with E_FAIL and a trace carrying Win32 code 2,
// file not found.
TEST(Filter, InstantiateOfUnknownPathFailsWithItsTrace) {
    UseSimulated("render name=Dev sink=null\n");
    TraceCapture trace(1);
    HRESULT hr;
    CKsFilter f("sim:render:Nothing", &hr, "");
    EXPECT_EQ(f.Instantiate(), E_FAIL);
    EXPECT_TRUE(
        trace.Has("CKsFilter::Instantiate: CreateFile failed for device sim:render:Nothing.  ErrorCode = "
                  "0x00000002",
                  1));
}

// A pin that is both sink and source lands in both render lists, and the source list follows
// pin-list order: the both pin first, then the source pin. The bridge pin is kept only in the pin
// list, and its communication type is traced at level 5.
TEST(Filter, BothPinIsListedTwiceAndBridgePinOnlyInPins) {
    UseSimulated("render name=Dev sink=null faults=both,sourcepin,bridge\n");
    TraceCapture trace(5);
    auto f = OpenPlain(true, "Simulated Dev");
    ASSERT_EQ(f->EnumeratePins(), S_OK);
    ASSERT_EQ(f->m_listPins.GetCount(), 3u);
    CKsPin* both = f->m_listPins.GetHead()->pObject;
    CKsPin* source = f->m_listPins.GetHead()->pNext->pObject;
    CKsPin* bridge = f->m_listPins.GetTail()->pObject;
    EXPECT_EQ(f->m_listRenderSinkPins.GetCount(), 1u);
    EXPECT_TRUE(f->m_listRenderSinkPins.Contains(both));
    ASSERT_EQ(f->m_listRenderSourcePins.GetCount(), 2u);
    EXPECT_EQ(f->m_listRenderSourcePins.GetHead()->pObject, both); // pins-list order
    EXPECT_EQ(f->m_listRenderSourcePins.GetTail()->pObject, source);
    for (auto* list : {&f->m_listRenderSinkPins, &f->m_listRenderSourcePins, &f->m_listCaptureSinkPins,
                       &f->m_listCaptureSourcePins, &f->m_listNoCommPins})
        EXPECT_FALSE(list->Contains(bridge));
    EXPECT_TRUE(trace.Has("Pin communication type not recognized", 5));
}

// On a capture device pins are classified by data flow out: one pin lands in each capture list and
// none in the render lists.
TEST(Filter, CapturePinsClassifyByDataFlowOut) {
    UseSimulated("capture name=Dev source=silence faults=both\n");
    auto f = OpenPlain(false, "Simulated Dev");
    ASSERT_EQ(f->EnumeratePins(), S_OK);
    EXPECT_EQ(f->m_listCaptureSinkPins.GetCount(), 1u);
    EXPECT_EQ(f->m_listCaptureSourcePins.GetCount(), 1u);
    EXPECT_TRUE(f->m_listRenderSinkPins.IsEmpty());
}

// If the pin count cannot be read, the filter has no pins and EnumeratePins fails with E_FAIL.
TEST(Filter, UnreadablePinCountLeavesFilterWithoutPins) {
    UseSimulated("render name=Dev sink=null faults=refuse=ctypes\n");
    TraceCapture trace(1);
    auto f = OpenPlain(true, "Simulated Dev");
    EXPECT_EQ(f->EnumeratePins(), E_FAIL);
    EXPECT_TRUE(f->m_listPins.IsEmpty());
    EXPECT_TRUE(trace.Has("Filter is not viable. It has no pins.", 1));
}

// Two nodes come back. The second has id 1, tag NONE (compared on its 4 bytes only) and the volume
// type.
TEST(Filter, NodesCarryIdTagAndTypeAndRefusalIsReported) {
    UseSimulated("render name=Dev sink=null\nrender name=NoTopo sink=null faults=refuse=nodes\n");
    auto f = OpenPlain(true, "Simulated Dev");
    ASSERT_EQ(f->EnumerateNodes(), S_OK);
    ASSERT_EQ(f->m_listNodes.GetCount(), 2u);
    CKsNode* second = f->m_listNodes.GetTail()->pObject;
    EXPECT_EQ(second->m_ulNodeId, 1u);
    EXPECT_EQ(std::memcmp(second->m_szTag, "NONE", 4), 0);
    EXPECT_TRUE(second->m_guidType == KSNODETYPE_VOLUME);
    ASSERT_EQ(f->EnumerateNodes(), S_OK); // again: replaced, not appended
    EXPECT_EQ(f->m_listNodes.GetCount(), 2u);

    // A device that refuses the node property fails with E_FAIL, an empty node list and a level-4
    // trace naming the property.
    TraceCapture trace(4);
    auto g = OpenPlain(true, "Simulated NoTopo");
    EXPECT_EQ(g->EnumerateNodes(), E_FAIL);
    EXPECT_TRUE(g->m_listNodes.IsEmpty());
    EXPECT_TRUE(trace.Has("Failed to get property KSPROPSETID_Topology.KSPROPERTY_TOPOLOGY_NODES", 4));
}

// The rates option sets the range's maximum to 48000. The pin's name, category, range, flow and
// instance count are all read at construction.
TEST(Pin, DescriptionIsReadAndUnreadablePropertiesStayZero) {
    UseSimulated("render name=Dev sink=null rates=44100-48000\n"
                 "render name=NoName sink=null faults=refuse=name:category:interfaces\n");
    auto f = OpenPlain(true, "Simulated Dev");
    HRESULT hr = E_FAIL;
    CKsPin pin(f.get(), 0, &hr);
    EXPECT_EQ(hr, 0);
    EXPECT_EQ(pin.GetCommunication(), KSPIN_COMMUNICATION_SINK);
    EXPECT_EQ(pin.GetDataFlow(), KSPIN_DATAFLOW_IN);
    EXPECT_STREQ(pin.m_szFriendlyName, "Playback");
    EXPECT_TRUE(pin.m_guidCategory == KSNODETYPE_SPEAKER);
    ASSERT_EQ(pin.m_Descriptor.cDataRanges, 1u);
    auto* range = reinterpret_cast<KSDATARANGE_AUDIO*>(pin.m_Descriptor.pDataRanges);
    EXPECT_EQ(range->MaximumSampleFrequency, 48000u);
    EXPECT_EQ(pin.m_Descriptor.CInstances.PossibleCount, 1u);
    // No connection request exists until a format is set, so Instantiate returns S_OK without
    // opening anything and the handle stays invalid.
    EXPECT_EQ(pin.m_pksPinCreate, nullptr);
    EXPECT_EQ(pin.Instantiate(true), S_OK); // no connection request: nothing to do
    EXPECT_EQ(pin.GetHandle(), INVALID_HANDLE_VALUE);

    TraceCapture trace(3);
    auto g = OpenPlain(true, "Simulated NoName");
    // When name, category and interfaces cannot be read, construction returns S_FALSE (1) instead
    // of failing. Each failed property is traced at level 3 and left empty or zero, while later
    // properties such as data flow and mediums are still read.
    CKsPin nameless(g.get(), 0, &hr);
    EXPECT_EQ(hr, 1); // still a pin
    EXPECT_STREQ(nameless.m_szFriendlyName, "");
    EXPECT_TRUE(IsNullGUID(nameless.m_guidCategory));
    EXPECT_EQ(nameless.m_Descriptor.DataFlow, KSPIN_DATAFLOW_IN); // read after the failures
    EXPECT_TRUE(trace.Has("Failed to retrieve pin property KSPROPERTY_PIN_NAME on PinID: 0", 3));
    EXPECT_TRUE(trace.Has("Failed to retrieve pin property KSPROPERTY_PIN_CATEGORY on PinID: 0", 3));
    EXPECT_TRUE(trace.Has("Failed to retrieve pin property KSPROPETY_PIN_INTERFACES on PinID: 0", 3));
    EXPECT_EQ(nameless.m_Descriptor.cInterfaces, 0u);
    EXPECT_EQ(nameless.m_pksInterfacesBuf, nullptr);
    EXPECT_EQ(nameless.m_Descriptor.cMediums, 1u); // read after the failure
}

class OpenPinTest : public ::testing::Test {
protected:
    // Builds an audio render pin with a stereo format set, so each test starts with a connection
    // request ready to instantiate. The faults option is added only when one is named.
    void Make(const std::string& faults = "") {
        UseSimulated("render name=Dev sink=null" + (faults.empty() ? "" : " faults=" + faults) + "\n");
        HRESULT hr;
        filter_ = std::make_unique<CKsAudRenFilter>(SimPath(true, "Simulated Dev").c_str(), &hr, "Dev");
        ASSERT_EQ(filter_->Instantiate(), S_OK);
        ASSERT_EQ(filter_->EnumeratePins(), S_OK);
        pin_ = dynamic_cast<CKsAudPin*>(filter_->m_listPins.GetHead()->pObject);
        ASSERT_NE(pin_, nullptr);
        auto fmt = PcmFormat(2);
        ASSERT_EQ(pin_->SetFormat(Wfx(fmt)), S_OK);
    }
    // Asks the simulated device which interface id it received when the pin was opened.
    ULONG InterfaceIdSeenByDevice() {
        ksp::PinDiagnostics d;
        EXPECT_TRUE(ksp::GetPinDiagnostics(pin_->GetHandle(), &d));
        return d.interfaceId;
    }
    std::unique_ptr<CKsAudRenFilter> filter_;
    CKsAudPin* pin_ = nullptr;
};

// Instantiate(true) marks the pin looped and sends interface id 1, while false sends 0. The
// device's own record confirms what arrived.
TEST_F(OpenPinTest, LoopedFlagSelectsTheInterfaceIdSent) {
    Make();
    ASSERT_EQ(pin_->Instantiate(true), S_OK);
    EXPECT_TRUE(pin_->m_bLooped);
    EXPECT_EQ(pin_->m_pksPinCreate->Interface.Id, 1u);
    EXPECT_EQ(InterfaceIdSeenByDevice(), 1u);
    HANDLE first = pin_->GetHandle();
    ASSERT_EQ(pin_->Instantiate(false), S_OK); // the first instance is closed, not leaked
    ksp::PinDiagnostics gone;
    // Diagnostics for the first handle fail, which shows the old instance was closed when the pin
    // was opened again.
    EXPECT_FALSE(ksp::GetPinDiagnostics(first, &gone));
    EXPECT_EQ(pin_->m_pksPinCreate->Interface.Id, 0u);
    EXPECT_EQ(InterfaceIdSeenByDevice(), 0u);
}

// ClosePin on a pin that was never opened skips SetState, as the missing trace shows. On a running
// pin it goes through SetState, leaves the state at KSSTATE_STOP and invalidates the handle.
TEST_F(OpenPinTest, ClosePinStopsAnOpenPinAndIgnoresAClosedOne) {
    Make();
    {
        TraceCapture trace(6);
        pin_->ClosePin(); // never instantiated
        EXPECT_FALSE(trace.Has("CKsPin::SetState() Enter"));
    }
    ASSERT_EQ(pin_->Instantiate(false), S_OK);
    ASSERT_EQ(pin_->SetState(KSSTATE_RUN), S_OK);
    EXPECT_EQ(pin_->GetState(), KSSTATE_RUN);
    TraceCapture trace(6);
    pin_->ClosePin();
    EXPECT_TRUE(trace.Has("CKsPin::SetState() Enter"));
    EXPECT_EQ(pin_->GetState(), KSSTATE_STOP);
    EXPECT_EQ(pin_->GetHandle(), INVALID_HANDLE_VALUE);
    pin_->ClosePin(); // twice is harmless
}

// When the device refuses the state change, SetState fails and GetState still reports the earlier
// KSSTATE_STOP.
TEST_F(OpenPinTest, FailedSetStateKeepsTheRecordedState) {
    Make("nostate");
    ASSERT_EQ(pin_->Instantiate(false), S_OK);
    TraceCapture trace(1);
    EXPECT_EQ(pin_->SetState(KSSTATE_RUN), E_FAIL);
    EXPECT_EQ(pin_->GetState(), KSSTATE_STOP);
    EXPECT_TRUE(trace.Has("Failed to Set Pin State", 1));
}

// A device refusal passes through as a Windows error: HRESULT_FROM_WIN32 of ERROR_NOT_SUPPORTED
// (50, 0x32) is 0x80070032. No handle is kept.
TEST_F(OpenPinTest, RefusedCreationGivesWindowsErrorStatus) {
    Make("nostereo");
    TraceCapture trace(1);
    EXPECT_EQ(pin_->Instantiate(false), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(trace.Has("Failed to instantiate pin. hr=0x80070032", 1));
    EXPECT_EQ(pin_->GetHandle(), INVALID_HANDLE_VALUE);
}

// A refused write returns E_FAIL at once with its error in the trace. A read on a render pin is
// refused too, with error 0x32.
TEST_F(OpenPinTest, RefusedStreamRequestsFailAtOnceWithTheirTraces) {
    Make("nowrite");
    ASSERT_EQ(pin_->Instantiate(false), S_OK);
    Packet p(960, false);
    TraceCapture trace(1);
    EXPECT_EQ(pin_->WriteData(&p.header, &p.overlapped), E_FAIL);
    EXPECT_TRUE(trace.Has("CKsPin::WriteData's DeviceIoControl Failed!  Error=0x0x00001f", 1));
    Packet r(960, true);
    EXPECT_EQ(pin_->ReadData(&r.header, &r.overlapped), E_FAIL); // a render pin reads nothing
    EXPECT_TRUE(trace.Has("DeviceIoControl Failed!  Error=0x00000032", 1));
}
