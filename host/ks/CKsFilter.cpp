/*
 * Turns a kernel-streaming device path into a filter object with its topology nodes and pins, and
 * opens and drives single pin instances. A filter is opened with Instantiate; EnumerateNodes and
 * EnumeratePins then send property requests on its handle, and each CKsPin constructor reads its
 * own description through the filter's GetPinPropertySimple and GetPinPropertyMulti. m_listNodes
 * and m_listPins own their objects, while the five lists filled by ClassifyPins only borrow pins
 * from m_listPins. A pin instance is opened from its connection request with Instantiate, driven
 * by SetState and ReadData/WriteData, and closed by ClosePin or its destructor.
 */
#include "CKsFilter.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

// ---- CKsNode ---------------------------------------------------------------------

CKsNode::CKsNode(ULONG nodeId, const GUID& nodeType)
    : m_ulNodeId(nodeId), m_szTag{'N', 'O', 'N', 'E'}, m_guidType(nodeType) {
    TraceEnter("CKsNode::CKsNode()");
    TraceLeave("CKsNode::CKsNode");
}

// ---- CKsFilter -------------------------------------------------------------------

static void CopyText(char (&to)[260], const char* from) {
    // A null source gives an empty string; otherwise at most 259 characters are copied and the
    // result is always terminated, so a 300-character path keeps only its first 259.
    to[0] = 0;
    if (!from) return;
    std::strncpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = 0;
}

// Only copies names; no device is opened until Instantiate. A null pszName reports E_INVALIDARG
// through phr and leaves m_szFilterName empty, while a null friendly name is allowed and gives an
// empty one.
CKsFilter::CKsFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName)
    : m_szFriendlyName{}, m_eFilterType(eFilterPlain), m_szFilterName{} {
    TraceEnter("CKsIrpTarget::CKsIrpTarget()");
    TraceEnter("CKsFilter::InternalInit()");
    HRESULT hr = S_OK;
    CopyText(m_szFriendlyName, pszFriendlyName);
    if (!pszName) {
        TraceMessage(1, "pszName cannot be NULL");
        hr = E_INVALIDARG;
    } else {
        CopyText(m_szFilterName, pszName);
    }
    if (phr) *phr = hr;
    TraceLeave("CKsFilter::InternalInit", hr);
}

// Nodes and pins are deleted first, each pin closing its own instance, and only then is the filter
// handle closed.
CKsFilter::~CKsFilter() {
    TraceEnter("CKsFilter::~CKsFilter()");
    DestroyLists();
    SafeCloseHandle(m_handle);
    TraceLeave("CKsFilter::~CKsFilter");
}

HRESULT CKsFilter::Instantiate() {
    static const char* const kName = "CKsFilter::Instantiate";
    TraceEnter("CKsFilter::Instantiate()");
    SafeCloseHandle(m_handle); // opening again must not leak the first handle
    // Exclusive read/write open for overlapped I/O, which is why SyncIoctl, ReadData and WriteData
    // all pass an OVERLAPPED on this handle and on pins opened from it.
    m_handle = CreateFileA(m_szFilterName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    // On failure m_handle is INVALID_HANDLE_VALUE, so later property requests stop at SyncIoctl's
    // handle check.
    if (!IsValidHandle(m_handle)) {
        TraceMessage(1, "CKsFilter::Instantiate: CreateFile failed for device %s.  ErrorCode = 0x%08x",
                     m_szFilterName, GetLastError());
        return TraceLeave(kName, E_FAIL);
    }
    return TraceLeave(kName, S_OK);
}

// Rebuilds m_listNodes from scratch, giving each node its position in the answer as its id; old
// nodes are deleted before the request is sent.
HRESULT CKsFilter::EnumerateNodes() {
    static const char* const kName = "CKsFilter::EnumerateNodes";
    TraceEnter("CKsFilter::EnumerateNodes()");
    while (CKsNode* node = m_listNodes.RemoveHead()) delete node;
    KSMULTIPLE_ITEM* items = nullptr;
    HRESULT hr = GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items);
    if (FAILED(hr)) {
        TraceMessage(4, "Failed to get property KSPROPSETID_Topology.KSPROPERTY_TOPOLOGY_NODES");
        // GetPropertyMulti may have allocated before failing, so the buffer is freed here as well;
        // free of a null pointer does nothing.
        std::free(items);
        return TraceLeave(kName, hr);
    }
    // A property of size 0 leaves items null, which means no nodes and success.
    if (!items) return TraceLeave(kName, S_OK);
    // Only as many node types as the answer really holds.
    ULONG fit = static_cast<ULONG>((items->Size - sizeof(KSMULTIPLE_ITEM)) / sizeof(GUID));
    ULONG count = items->Count;
    const GUID* types = reinterpret_cast<const GUID*>(items + 1);
    // Stops at whichever is smaller: with Size holding the header plus 3 GUIDs and Count 5, only
    // nodes 0 to 2 are made.
    for (ULONG i = 0; i < count && i < fit; ++i) {
        GUID type;
        std::memcpy(&type, &types[i], sizeof type);
        CKsNode* node = new (std::nothrow) CKsNode(i, type);
        // A failed allocation or list insert drops that node and records E_OUTOFMEMORY, but the
        // loop goes on with the next one.
        if (!node || !m_listNodes.AddTail(node)) {
            delete node;
            hr = E_OUTOFMEMORY;
        }
    }
    // Any shortfall against the reported Count, from a short answer or a lost node, empties the
    // list and returns E_FAIL, replacing E_OUTOFMEMORY; in the example above 3 != 5 gives E_FAIL
    // and no nodes.
    if (m_listNodes.GetCount() != count) {
        while (CKsNode* node = m_listNodes.RemoveHead()) delete node;
        hr = E_FAIL;
    }
    std::free(items);
    return TraceLeave(kName, hr);
}

// Pin ids run from 0 up to the count from KSPROPERTY_PIN_CTYPES, asked on pin 0. Pins that cannot
// be made or listed are skipped. A constructor result of 1 from CKsPin::Init is not FAILED, so
// pins with unreadable properties are kept.
HRESULT CKsFilter::EnumeratePins() {
    static const char* const kName = "CKsFilter::EnumeratePins";
    TraceEnter("CKsFilter::EnumeratePins()");
    ULONG count = 0;
    // When the count cannot be read no pins are made, and the empty check below turns that into
    // E_FAIL.
    if (SUCCEEDED(GetPinPropertySimple(0, KSPROPERTY_PIN_CTYPES, &count, sizeof count))) {
        for (ULONG id = 0; id < count; ++id) {
            HRESULT hrPin = S_OK;
            CKsPin* pin = new (std::nothrow) CKsPin(this, id, &hrPin);
            if (!pin) {
                TraceMessage(1, "Failed to create pin");
            } else if (FAILED(hrPin)) {
                TraceMessage(1, "Failed to construct pin");
                delete pin;
            } else if (!m_listPins.AddTail(pin)) {
                TraceMessage(1, "Failed to add pin to list");
                delete pin;
            }
        }
    }
    // ClassifyPins appends to the five lists without clearing them first.
    HRESULT hr = ClassifyPins();
    // The filter counts as viable when any pin landed in any list, the no-communication list
    // included; a failure code from ClassifyPins survives only when some list is non-empty.
    if (m_listRenderSinkPins.IsEmpty() && m_listCaptureSourcePins.IsEmpty() &&
        m_listCaptureSinkPins.IsEmpty() && m_listRenderSourcePins.IsEmpty() && m_listNoCommPins.IsEmpty()) {
        TraceMessage(1, "Filter is not viable. It has no pins.");
        hr = E_FAIL;
    }
    return TraceLeave(kName, hr);
}

// Routes each pin by data flow and communication: KSPIN_DATAFLOW_IN picks the render sink/source
// pair, any other flow the capture pair. Example: an out pin with KSPIN_COMMUNICATION_BOTH goes
// into both m_listCaptureSinkPins and m_listCaptureSourcePins.
HRESULT CKsFilter::ClassifyPins() {
    static const char* const kName = "CKsFilter::ClassifyPins";
    TraceEnter("CKsFilter::ClassifyPins()");
    for (auto* n = m_listPins.GetHead(); n; n = n->pNext) {
        CKsPin* pin = n->pObject;
        ULONG comm = pin->GetCommunication();
        bool in = pin->GetDataFlow() == KSPIN_DATAFLOW_IN;
        CKsList<CKsPin>& sink = in ? m_listRenderSinkPins : m_listCaptureSinkPins;
        CKsList<CKsPin>& source = in ? m_listRenderSourcePins : m_listCaptureSourcePins;
        bool ok = true;
        switch (comm) {
        case KSPIN_COMMUNICATION_NONE:
            ok = m_listNoCommPins.AddTail(pin) != nullptr;
            break;
        case KSPIN_COMMUNICATION_SINK:
            ok = sink.AddTail(pin) != nullptr;
            break;
        case KSPIN_COMMUNICATION_SOURCE:
            ok = source.AddTail(pin) != nullptr;
            break;
        // Both inserts are attempted even if the first fails, so one list may hold the pin when
        // E_OUTOFMEMORY is returned.
        case KSPIN_COMMUNICATION_BOTH: {
            bool a = sink.AddTail(pin) != nullptr;
            bool b = source.AddTail(pin) != nullptr;
            ok = a && b;
            break;
        }
        // An unknown value is logged and the pin stays only in m_listPins; it is not treated as an
        // error.
        default:
            TraceMessage(5, "Pin communication type not recognized");
            break;
        }
        // Returns at the first failed insert, leaving later pins unclassified.
        if (!ok) return TraceLeave(kName, E_OUTOFMEMORY);
    }
    return TraceLeave(kName, S_OK);
}

// Sends a KSP_PIN get request carrying the pin id; the answer has to fit in cbBuffer for SyncIoctl
// to succeed, and the byte count it returns is not passed on.
HRESULT CKsFilter::GetPinPropertySimple(ULONG nPinId, ULONG ulPropertyId, void* pvBuffer, ULONG cbBuffer) {
    static const char* const kName = "CKsFilter::GetPinPropertySimple";
    TraceEnter("CKsFilter::GetPinPropertySimple()");
    KSP_PIN request{{KSPROPSETID_Pin, ulPropertyId, KSPROPERTY_TYPE_GET}, nPinId, 0};
    ULONG bytes = 0;
    HRESULT hr = SyncIoctl(m_handle, &request, sizeof request, pvBuffer, cbBuffer, &bytes);
    return TraceLeave(kName, hr);
}

// Same size-query-then-read sequence as GetPropertyMulti, but with the pin id carried in a KSP_PIN
// request.
HRESULT CKsFilter::GetPinPropertyMulti(ULONG nPinId, ULONG ulPropertyId, KSMULTIPLE_ITEM** ppKsMultipleItem) {
    static const char* const kName = "CKsFilter::GetPinPropertyMulti";
    TraceEnter("CKsFilter::GetPinPropertyMulti()");
    KSP_PIN request{{KSPROPSETID_Pin, ulPropertyId, KSPROPERTY_TYPE_GET}, nPinId, 0};
    ULONG size = 0;
    HRESULT hr = SyncIoctl(m_handle, &request, sizeof request, nullptr, 0, &size);
    if (FAILED(hr)) return TraceLeave(kName, hr);
    // A size of 0 returns S_OK and leaves *ppKsMultipleItem as the caller set it.
    if (size == 0) return TraceLeave(kName, S_OK);
    void* buffer = std::malloc(size);
    if (!buffer) return TraceLeave(kName, E_OUTOFMEMORY);
    *ppKsMultipleItem = static_cast<KSMULTIPLE_ITEM*>(buffer);
    ULONG got = 0;
    // The buffer is already handed to the caller at this point, so the caller frees it even when
    // this second request fails.
    hr = SyncIoctl(m_handle, &request, sizeof request, buffer, size, &got);
    if (SUCCEEDED(hr)) {
        // Clamping Size to the bytes received lets readers such as ItemsThatFit trust it; fewer
        // bytes than a header gives E_FAIL.
        if (got < sizeof(KSMULTIPLE_ITEM))
            hr = E_FAIL;
        else
            (*ppKsMultipleItem)->Size = std::min((*ppKsMultipleItem)->Size, got);
    }
    return TraceLeave(kName, hr);
}

// The five classification lists only borrow pins, so their nodes are dropped before the pins are
// deleted from the owning m_listPins, and no list is left pointing at a freed pin.
void CKsFilter::DeleteAllPins() {
    m_listRenderSinkPins.RemoveAll();
    m_listCaptureSourcePins.RemoveAll();
    m_listCaptureSinkPins.RemoveAll();
    m_listRenderSourcePins.RemoveAll();
    m_listNoCommPins.RemoveAll();
    while (CKsPin* pin = m_listPins.RemoveHead()) delete pin;
}

HRESULT CKsFilter::DestroyLists() {
    TraceEnter("CKsFilter::DestroyLists()");
    while (CKsNode* node = m_listNodes.RemoveHead()) delete node;
    DeleteAllPins();
    return TraceLeave("CKsFilter::DestroyLists", S_OK);
}

// ---- CKsPin ----------------------------------------------------------------------

CKsPin::CKsPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr)
    : m_pksPinCreate(nullptr), m_cbPinCreateSize(0), m_nId(nId),
      m_pFilter(pFilter), m_guidCategory{}, m_Descriptor{}, m_pksDataRangesBuf(nullptr),
      m_pksMediumsBuf(nullptr), m_pksInterfacesBuf(nullptr), m_nPinType(ePinPlain),
      m_ksState(KSSTATE_STOP), m_szFriendlyName{}, m_bLooped(false), m_pLinkPin(nullptr) {
    TraceEnter("CKsIrpTarget::CKsIrpTarget()");
    TraceEnter("CKsPin::CKsPin()");
    // This is CKsPin::Init, which only reads properties; CKsAudPin runs its own checks after this
    // constructor returns. Init's 1 for a partly read pin reaches phr as a success code.
    HRESULT hr = Init();
    if (phr) *phr = hr;
    TraceLeave("CKsPin::CKsPin", hr);
}

// Closes an open instance before freeing the connection request and the three property buffers;
// the pointers in m_Descriptor point into those buffers.
CKsPin::~CKsPin() {
    TraceEnter("CKsPin::~CKsPin()");
    ClosePin();
    std::free(m_pksPinCreate);
    std::free(m_pksDataRangesBuf);
    std::free(m_pksInterfacesBuf);
    std::free(m_pksMediumsBuf);
    TraceLeave("CKsPin::~CKsPin");
}

// Number of fixed-size items that really fit in a multiple-item answer.
static ULONG ItemsThatFit(const KSMULTIPLE_ITEM* items, size_t itemSize) {
    // The multi-item readers guarantee Size covers at least a header. Example: Size 56 with
    // 24-byte items and Count 3 gives (56 - 8) / 24 = 2, so 2 is returned.
    size_t fit = (items->Size - sizeof(KSMULTIPLE_ITEM)) / itemSize;
    return items->Count < fit ? items->Count : static_cast<ULONG>(fit);
}

// Fills m_Descriptor, m_guidCategory and m_szFriendlyName with one pin property request each; a
// failed request zeroes its field or drops its buffer, marks the result as 1 and does not stop the
// remaining requests.
HRESULT CKsPin::Init() {
    static const char* const kName = "CKsPin::Init";
    TraceEnter("CKsPin::Init()");
    bool failed = false;
    auto simple = [&](ULONG id, void* to, ULONG size, const char* text) {
        if (FAILED(m_pFilter->GetPinPropertySimple(m_nId, id, to, size))) {
            std::memset(to, 0, size);
            TraceMessage(3, text, m_nId);
            failed = true;
        }
    };
    // A failed multi-item read may still have allocated, so the buffer is freed and nulled,
    // leaving the descriptor's count and pointer for it at 0.
    auto multi = [&](ULONG id, KSMULTIPLE_ITEM*& buffer, const char* text) {
        if (FAILED(m_pFilter->GetPinPropertyMulti(m_nId, id, &buffer))) {
            std::free(buffer);
            buffer = nullptr;
            TraceMessage(3, text, m_nId);
            failed = true;
        }
    };

    simple(KSPROPERTY_PIN_COMMUNICATION, &m_Descriptor.Communication, sizeof(ULONG),
           "Failed to retrieve pin property KSPROPERTY_PIN_COMMUNICATION on PinID: %d");
    multi(KSPROPERTY_PIN_INTERFACES, m_pksInterfacesBuf,
          "Failed to retrieve pin property KSPROPETY_PIN_INTERFACES on PinID: %d");
    // Counts are capped by ItemsThatFit so that loops over interfaces and mediums stay inside the
    // answer.
    if (m_pksInterfacesBuf) {
        m_Descriptor.cInterfaces = ItemsThatFit(m_pksInterfacesBuf, sizeof(KSPIN_INTERFACE));
        m_Descriptor.pInterfaces = reinterpret_cast<KSPIN_INTERFACE*>(m_pksInterfacesBuf + 1);
    }
    multi(KSPROPERTY_PIN_MEDIUMS, m_pksMediumsBuf,
          "Failed to retrieve pin property KSPROPERTY_PIN_MEDIUMS on PinID: %d");
    if (m_pksMediumsBuf) {
        m_Descriptor.cMediums = ItemsThatFit(m_pksMediumsBuf, sizeof(KSPIN_MEDIUM));
        m_Descriptor.pMediums = reinterpret_cast<KSPIN_MEDIUM*>(m_pksMediumsBuf + 1);
    }
    multi(KSPROPERTY_PIN_DATARANGES, m_pksDataRangesBuf,
          "Failed to retrieve pin property KSPROPERTY_PIN_DATARANGES on PinID: %d");
    if (m_pksDataRangesBuf) {
        // Data ranges differ in size, so only the claimed Count is stored here; CKsAudPin::Init
        // walks them with its own bounds checks.
        m_Descriptor.cDataRanges = m_pksDataRangesBuf->Count;
        m_Descriptor.pDataRanges = reinterpret_cast<KSDATARANGE*>(m_pksDataRangesBuf + 1);
    }
    simple(KSPROPERTY_PIN_DATAFLOW, &m_Descriptor.DataFlow, sizeof(ULONG),
           "Failed to retrieve pin property KSPROPERTY_PIN_DATAFLOW on PinID: %d");
    simple(KSPROPERTY_PIN_CINSTANCES, &m_Descriptor.CInstances, sizeof(KSPIN_CINSTANCES),
           "Failed to retrieve pin property KSPROPERTY_PIN_CINSTANCES on PinID: %d");
    simple(KSPROPERTY_PIN_GLOBALCINSTANCES, &m_Descriptor.CInstancesGlobal, sizeof(KSPIN_CINSTANCES),
           "Failed to retrieve pin property KSPROPERTY_PIN_GLOBALCINSTANCES on PinID: %d");
    simple(KSPROPERTY_PIN_CATEGORY, &m_guidCategory, sizeof(GUID),
           "Failed to retrieve pin property KSPROPERTY_PIN_CATEGORY on PinID: %d");
    // One byte is held back from the request and zeroed afterwards, so the name is terminated even
    // when the answer fills the buffer.
    simple(KSPROPERTY_PIN_NAME, m_szFriendlyName, sizeof m_szFriendlyName - 1,
           "Failed to retrieve pin property KSPROPERTY_PIN_NAME on PinID: %d");
    m_szFriendlyName[sizeof m_szFriendlyName - 1] = 0;
    // 1 is a success code under SUCCEEDED, so callers testing with FAILED treat a partly read pin
    // as usable.
    return TraceLeave(kName, failed ? 1 : 0);
}

// Null when the lookup fails, which makes every later Instantiate report ERROR_FILE_NOT_FOUND
// wrapped as an HRESULT.
static KsCreatePinFunction CreatePinEntry() {
    // Looked up once; stays known for the rest of the program.
    static KsCreatePinFunction entry = KsLookupCreatePin("ksuser.dll", "KsCreatePin");
    return entry;
}

HRESULT CKsPin::Instantiate(bool bLooped) {
    static const char* const kName = "CKsPin::Instantiate";
    TraceEnter("CKsPin::Instantiate()");
    // A pin without a connection request, as plain CKsPin objects are, returns S_OK without
    // opening anything.
    if (!m_pksPinCreate) return TraceLeave(kName, S_OK);
    // A second instance would orphan the first one's handle.
    ClosePin();
    // The link pin's handle is read at the time of this call and written into the request.
    if (m_pLinkPin)
        m_pksPinCreate->PinToHandle =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_pLinkPin->GetHandle()));
    m_bLooped = bLooped;
    // The looped flag picks the streaming interface, overwriting whatever the request held before.
    m_pksPinCreate->Interface.Id =
        bLooped ? KSINTERFACE_STANDARD_LOOPED_STREAMING : KSINTERFACE_STANDARD_STREAMING;
    KsCreatePinFunction create = CreatePinEntry();
    DWORD result =
        create ? create(m_pFilter->GetHandle(), m_pksPinCreate, GENERIC_READ | GENERIC_WRITE, &m_handle)
               : ERROR_FILE_NOT_FOUND;
    HRESULT hr = S_OK;
    if (result != 0) {
        // Negative results are already HRESULTs and pass through unchanged; positive Win32 codes
        // are wrapped, so ERROR_FILE_NOT_FOUND becomes HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
        hr = static_cast<HRESULT>(result) < 0 ? static_cast<HRESULT>(result) : HRESULT_FROM_WIN32(result);
        // Reset so that IsValidHandle and ClosePin see no instance after a failed open.
        m_handle = INVALID_HANDLE_VALUE;
        TraceMessage(1, "Failed to instantiate pin. hr=0x%08x", static_cast<unsigned>(hr));
    } else {
        m_ksState = KSSTATE_STOP;
    }
    return TraceLeave(kName, hr);
}

HRESULT CKsPin::SetState(KSSTATE ksState) {
    static const char* const kName = "CKsPin::SetState";
    TraceEnter("CKsPin::SetState()");
    KSSTATE value = ksState;
    // Sent on this pin's own handle, so an instance has to be open; for a set request the value
    // travels in the answer buffer.
    HRESULT hr = SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &value, sizeof value);
    if (SUCCEEDED(hr))
        m_ksState = ksState;
    else
        TraceMessage(1, "Failed to Set Pin State");
    return TraceLeave(kName, hr);
}

void CKsPin::ClosePin() {
    TraceEnter("CKsPin::ClosePin()");
    if (IsValidHandle(m_handle)) {
        // The stop request's result is ignored; the instance is closed either way.
        SetState(KSSTATE_STOP);
        SafeCloseHandle(m_handle);
        m_ksState = KSSTATE_STOP; // a closed pin streams nothing, whatever the device said
    }
    TraceLeave("CKsPin::ClosePin");
}

HRESULT CKsPin::ReadData(KSSTREAM_HEADER* pKSSH, OVERLAPPED* pOVL) {
    static const char* const kName = "CKsPin::ReadData";
    TraceEnter("CKsPin::ReadData()");
    DWORD returned = 0;
    HRESULT hr = S_OK;
    // Queued on the overlapped pin handle; the header's Size gives the buffer length, and a null
    // header sends length 0.
    if (!DeviceIoControl(m_handle, IOCTL_KS_READ_STREAM, nullptr, 0, pKSSH, pKSSH ? pKSSH->Size : 0,
                         &returned, pOVL)) {
        DWORD error = GetLastError();
        // ERROR_IO_PENDING means the request is queued and is returned as S_OK; the caller waits
        // on pOVL for completion.
        if (error != ERROR_IO_PENDING) {
            hr = E_FAIL;
            TraceMessage(1, "DeviceIoControl Failed!  Error=0x%08x", error);
        }
    }
    return TraceLeave(kName, hr);
}

HRESULT CKsPin::WriteData(KSSTREAM_HEADER* pKSSH, OVERLAPPED* pOVL) {
    static const char* const kName = "CKsPin::WriteData";
    TraceEnter("CKsPin::WriteData()");
    DWORD returned = 0;
    HRESULT hr = S_OK;
    if (!DeviceIoControl(m_handle, IOCTL_KS_WRITE_STREAM, nullptr, 0, pKSSH, pKSSH ? pKSSH->Size : 0,
                         &returned, pOVL)) {
        DWORD error = GetLastError();
        // As in ReadData, a pending write counts as success.
        if (error != ERROR_IO_PENDING) {
            hr = E_FAIL;
            TraceMessage(1, "CKsPin::WriteData's DeviceIoControl Failed!  Error=0x%#08x", error);
        }
    }
    return TraceLeave(kName, hr);
}
