/*
 * Specializes filters and pins for audio: an audio filter keeps only pins whose driver reports
 * sink, source or both communication, makes render or capture pin objects for sink pins by data
 * flow, and finds, formats and opens a pin for a requested wave format. Each CKsAudPin builds a
 * connection request with a wave-format data format appended, reads its description through
 * CKsPin, then requires the standard streaming interface and medium and copies its audio data
 * ranges. IsFormatSupported matches a WAVEFORMATEX against those copies; SetFormat writes the
 * format into the request, resizing it when needed, before Instantiate opens the pin.
 */
#include "ks_audio.h"

#include <algorithm>
#include <cstdlib>

// ---- CKsAudFilter ----------------------------------------------------------------

CKsAudFilter::CKsAudFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName)
    : CKsFilter(pszName, phr, pszFriendlyName) {}

// Unlike CKsFilter::EnumeratePins, it reads communication and data flow before making a pin, so it
// can pick the pin class and skip pins that cannot stream. A pin whose constructor fails is
// skipped, but running out of memory deletes every pin made so far and returns E_OUTOFMEMORY.
HRESULT CKsAudFilter::EnumeratePins() {
    static const char* const kName = "CKsAudFilter::EnumeratePins";
    TraceEnter("CKsAudFilter::EnumeratePins()");
    ULONG count = 0;
    if (FAILED(GetPinPropertySimple(0, KSPROPERTY_PIN_CTYPES, &count, sizeof count))) {
        TraceMessage(1, "Failed to retrieve count of pins in audio filter");
        count = 0;
    }
    for (ULONG id = 0; id < count; ++id) {
        ULONG comm = 0, flow = 0;
        if (FAILED(GetPinPropertySimple(id, KSPROPERTY_PIN_COMMUNICATION, &comm, sizeof comm))) {
            TraceMessage(1, "Failed to retrieve pin property KSPROPERTY_PIN_COMMUNICATION");
            continue;
        }
        // KSPIN_COMMUNICATION_NONE and unknown values are dropped here, so m_listNoCommPins stays
        // empty and the viability check below leaves it out.
        if (comm != KSPIN_COMMUNICATION_SINK && comm != KSPIN_COMMUNICATION_SOURCE &&
            comm != KSPIN_COMMUNICATION_BOTH) {
            TraceMessage(1, "Pin communication value doesn't make sense");
            continue;
        }
        if (FAILED(GetPinPropertySimple(id, KSPROPERTY_PIN_DATAFLOW, &flow, sizeof flow))) {
            TraceMessage(1, "Failed to retrieve pin property KSPROPERTY_PIN_DATAFLOW");
            continue;
        }
        HRESULT hrPin = S_OK;
        CKsAudPin* pin;
        // Sink pins become render pins when data flows in and capture pins when it flows out;
        // source and both pins become plain CKsAudPin. Example: SINK with KSPIN_DATAFLOW_OUT makes
        // a CKsAudCapPin.
        if (comm == KSPIN_COMMUNICATION_SINK && flow == KSPIN_DATAFLOW_IN)
            pin = new (std::nothrow) CKsAudRenPin(this, id, &hrPin);
        else if (comm == KSPIN_COMMUNICATION_SINK && flow == KSPIN_DATAFLOW_OUT)
            pin = new (std::nothrow) CKsAudCapPin(this, id, &hrPin);
        else
            pin = new (std::nothrow) CKsAudPin(this, id, &hrPin);
        if (!pin) {
            TraceMessage(1, "Failed to create audio pin");
            TraceMessage(1, "Ran out of memory enumerating pins - deleting all pins");
            DeleteAllPins();
            return TraceLeave(kName, E_OUTOFMEMORY);
        }
        // A construction failure, such as a pin without the standard streaming interface, only
        // skips this id.
        if (FAILED(hrPin)) {
            delete pin;
            continue;
        }
        if (!m_listPins.AddTail(pin)) {
            delete pin;
            TraceMessage(1, "Unable to allocate list entry to save pin in");
            TraceMessage(1, "Ran out of memory enumerating pins - deleting all pins");
            DeleteAllPins();
            return TraceLeave(kName, E_OUTOFMEMORY);
        }
    }
    // Only whether any of the four sink and source lists got a pin decides the result;
    // ClassifyPins' own return value plays no part.
    ClassifyPins();
    if (m_listRenderSinkPins.IsEmpty() && m_listCaptureSourcePins.IsEmpty() &&
        m_listCaptureSinkPins.IsEmpty() && m_listRenderSourcePins.IsEmpty()) {
        TraceMessage(1, "No valid pins found on the filter");
        return TraceLeave(kName, E_FAIL);
    }
    return TraceLeave(kName, S_OK);
}

// Returns the first pin in list order whose copied data ranges accept the format; entries that are
// not CKsAudPin are passed over.
static CKsAudPin* FirstSupporting(CKsList<CKsPin>& list, const WAVEFORMATEX* pwfx) {
    for (auto* n = list.GetHead(); n; n = n->pNext) {
        auto* pin = dynamic_cast<CKsAudPin*>(n->pObject);
        if (pin && pin->IsFormatSupported(pwfx)) return pin;
    }
    return nullptr;
}

// ---- CKsAudRenFilter -------------------------------------------------------------

CKsAudRenFilter::CKsAudRenFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName)
    : CKsAudFilter(pszName, phr, pszFriendlyName), m_pszLastError("") {
    m_eFilterType = eFilterRender;
}

// Only render sink pins are candidates, which ClassifyPins fills with in-flow pins of sink or both
// communication.
CKsAudPin* CKsAudRenFilter::FindViablePin(const WAVEFORMATEX* pwfx) {
    TraceEnter("CKsAudRenFilter::FindViablePin()");
    CKsAudPin* pin = FirstSupporting(m_listRenderSinkPins, pwfx);
    TraceLeave("CKsAudRenFilter::FindViablePin");
    return pin;
}

// First tries the pin the data ranges recommend; if it cannot be formatted or opened, every render
// sink pin is tried in order with a real SetFormat and Instantiate, the recommended one included.
// m_pszLastError keeps the first attempt's message even when a fallback pin is returned.
CKsAudPin* CKsAudRenFilter::CreateRenderPin(const WAVEFORMATEX* pwfx) {
    TraceEnter("CKsAudRenFilter::CreateRenderPin()");
    m_pszLastError = "";
    CKsAudPin* chosen = nullptr;
    CKsAudPin* pin = FindViablePin(pwfx);
    if (!pin) {
        m_pszLastError = "Could not find a Render pin that supports the given wave format";
    } else if (FAILED(pin->SetFormat(pwfx))) {
        m_pszLastError = "Failed to set Render Pin format - the pin lied about its supported formats";
    } else if (SUCCEEDED(pin->Instantiate(false))) {
        TraceMessage(5, "Successfully instantiated Render Pin.  Handle = 0x%08x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(pin->GetHandle())));
        chosen = pin;
    } else {
        m_pszLastError = "Failed to instantiate Render Pin";
    }
    if (!chosen) {
        // Data ranges can be wrong: try every render sink pin for real.
        for (auto* n = m_listRenderSinkPins.GetHead(); n && !chosen; n = n->pNext) {
            auto* candidate = dynamic_cast<CKsAudPin*>(n->pObject);
            if (candidate && SUCCEEDED(candidate->SetFormat(pwfx)) &&
                SUCCEEDED(candidate->Instantiate(false)))
                chosen = candidate;
        }
    }
    if (chosen) {
        // The caller owns it now; no list of this filter may keep pointing at it.
        m_listPins.RemoveObject(chosen);
        m_listRenderSinkPins.RemoveObject(chosen);
        m_listRenderSourcePins.RemoveObject(chosen);
        m_listCaptureSinkPins.RemoveObject(chosen);
        m_listCaptureSourcePins.RemoveObject(chosen);
        m_listNoCommPins.RemoveObject(chosen);
    }
    TraceLeave("CKsAudRenFilter::CreateRenderPin");
    return chosen;
}

// ---- CKsAudCapFilter -------------------------------------------------------------

CKsAudCapFilter::CKsAudCapFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName)
    : CKsAudFilter(pszName, phr, pszFriendlyName) {
    m_eFilterType = eFilterCapture;
}

// Capture candidates come from m_listCaptureSinkPins, filled with out-flow pins of sink or both
// communication.
CKsAudPin* CKsAudCapFilter::FindViablePin(const WAVEFORMATEX* pwfx) {
    TraceEnter("CKsAudCapFilter::FindViablePin()");
    CKsAudPin* pin = FirstSupporting(m_listCaptureSinkPins, pwfx);
    TraceLeave("CKsAudCapFilter::FindViablePin");
    return pin;
}

// Makes a single attempt with the recommended pin, without the render fallback. The returned pin
// stays in this filter's lists, so the filter's DestroyLists still deletes it.
CKsAudPin* CKsAudCapFilter::CreateCapturePin(const WAVEFORMATEX* pwfx) {
    TraceEnter("CKsAudCapFilter::CreateCapturePin()");
    CKsAudPin* result = nullptr;
    CKsAudPin* pin = FindViablePin(pwfx);
    if (!pin) {
        TraceMessage(1, "Could not find a Capture pin that supports the given wave format");
    } else if (FAILED(pin->SetFormat(pwfx))) {
        TraceMessage(1, "Failed to set Capture Pin format");
    } else if (FAILED(pin->Instantiate(false))) {
        TraceMessage(1, "Failed to instantiate Capture Pin");
    } else {
        TraceMessage(5, "Successfully instantiated Capture Pin.  Handle = 0x%08x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(pin->GetHandle())));
        result = pin;
    }
    TraceLeave("CKsAudCapFilter::CreateCapturePin");
    return result;
}

// ---- CKsAudPin -------------------------------------------------------------------

constexpr ULONG kPlainRequestSize = sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT_WAVEFORMATEX); // 146
static_assert(kPlainRequestSize == 146);

CKsAudPin::CKsAudPin(CKsAudFilter* pFilter, ULONG nId, HRESULT* phr)
    : CKsPin(pFilter, nId, phr), m_pAudFilter(pFilter), m_pWaveFormatEx(nullptr),
      m_pksDataFormatWfx(nullptr) {
    TraceEnter("CKsAudPin::CKsAudPin()");
    // Builds nothing when the base constructor reported a failure and passes its code on; a base
    // result of 1 is a success and continues.
    HRESULT hr = phr ? *phr : S_OK;
    if (SUCCEEDED(hr)) {
        // calloc zeroes the request, so fields not set below start at 0.
        m_pksPinCreate = static_cast<KSPIN_CONNECT*>(std::calloc(1, kPlainRequestSize));
        if (!m_pksPinCreate) {
            TraceMessage(1, "Failed to allocate m_pksPinCreate");
            hr = E_OUTOFMEMORY;
        } else {
            m_cbPinCreateSize = kPlainRequestSize;
            m_pksPinCreate->Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
            m_pksPinCreate->Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
            m_pksPinCreate->PinId = nId;
            m_pksPinCreate->PinToHandle = 0;
            m_pksPinCreate->Priority = {KSPRIORITY_NORMAL, 1};
            // The data format sits directly after the KSPIN_CONNECT in the same block, which is
            // how the connection request carries it.
            m_pksDataFormatWfx = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(m_pksPinCreate + 1);
            KSDATAFORMAT df{};
            df.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
            df.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
            df.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            df.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
            std::memcpy(&m_pksDataFormatWfx->DataFormat, &df, sizeof df);
            // Resolves to CKsAudPin::Init, which checks the description CKsPin::Init already read
            // during base construction; its result becomes the constructor's.
            hr = Init();
        }
    }
    if (phr) *phr = hr;
    TraceLeave("CKsAudPin::CKsAudPin", hr);
}

// Frees the copied data ranges and the saved format; the base destructor then closes the instance
// and frees the request.
CKsAudPin::~CKsAudPin() {
    TraceEnter("CKsAudPin::~CKsAudPin()");
    while (KSDATARANGE_AUDIO* range = m_listDataRange.RemoveHead()) delete range;
    std::free(m_pWaveFormatEx);
    TraceLeave("CKsAudPin::~CKsAudPin");
}

// Rejects the pin unless its interfaces include standard streaming and its mediums include the
// standard any-instance medium, then copies data ranges with audio major format into
// m_listDataRange.
HRESULT CKsAudPin::Init() {
    static const char* const kName = "CKsAudPin::Init";
    TraceEnter("CKsAudPin::Init()");
    bool standardInterface = false;
    for (ULONG i = 0; i < m_Descriptor.cInterfaces; ++i) {
        KSPIN_INTERFACE item;
        std::memcpy(&item, &m_Descriptor.pInterfaces[i], sizeof item);
        if (item.Set == KSINTERFACESETID_Standard && item.Id == KSINTERFACE_STANDARD_STREAMING)
            standardInterface = true;
    }
    if (!standardInterface) {
        TraceMessage(1, "No standard streaming interfaces on the pin");
        return TraceLeave(kName, E_FAIL);
    }
    bool standardMedium = false;
    for (ULONG i = 0; i < m_Descriptor.cMediums; ++i) {
        KSPIN_MEDIUM item;
        std::memcpy(&item, &m_Descriptor.pMediums[i], sizeof item);
        if (item.Set == KSMEDIUMSETID_Standard && item.Id == KSMEDIUM_TYPE_ANYINSTANCE) standardMedium = true;
    }
    if (!standardMedium) {
        TraceMessage(1, "No standard streaming mediums on the pin");
        return TraceLeave(kName, E_FAIL);
    }
    if (m_Descriptor.cDataRanges == 0 || !m_pksDataRangesBuf) {
        TraceMessage(1, "No audio dataranges on the pin");
        return TraceLeave(kName, E_FAIL);
    }
    HRESULT hr = S_OK;
    bool audioSeen = false;
    const BYTE* at = reinterpret_cast<const BYTE*>(m_Descriptor.pDataRanges);
    // end lies Size bytes past the buffer start, a Size that GetPinPropertyMulti clamped to the
    // bytes actually received.
    const BYTE* end = reinterpret_cast<const BYTE*>(m_pksDataRangesBuf) + m_pksDataRangesBuf->Size;
    for (ULONG i = 0; i < m_Descriptor.cDataRanges; ++i) {
        // A range that claims less than a KSDATARANGE or runs past the answer ends the walk.
        if (end - at < static_cast<ptrdiff_t>(sizeof(KSDATARANGE))) break;
        KSDATARANGE range;
        std::memcpy(&range, at, sizeof range);
        // A FormatSize below a KSDATARANGE would stall the walk, and one above the remaining bytes
        // would read past the answer; either ends the walk, keeping the ranges copied so far.
        if (range.FormatSize < sizeof(KSDATARANGE) || range.FormatSize > static_cast<ULONG>(end - at)) break;
        bool audioSub = IS_VALID_WAVEFORMATEX_GUID(range.SubFormat) ||
                        range.SubFormat == KSDATAFORMAT_SUBTYPE_PCM || IsNullGUID(range.SubFormat);
        // audioSeen latches: ranges before the first one with a wave-format, PCM or null subformat
        // are skipped, and from that one on every range with audio major format is copied.
        if (audioSeen || audioSub) {
            audioSeen = true;
            if (range.MajorFormat == KSDATAFORMAT_TYPE_AUDIO) {
                // Zero-initialized so a range shorter than KSDATARANGE_AUDIO leaves its channel,
                // bit and frequency limits at 0.
                auto* copy = new (std::nothrow) KSDATARANGE_AUDIO{};
                if (!copy) {
                    TraceMessage(1, "Unable to allocate memory to save datarange in");
                    hr = E_OUTOFMEMORY;
                } else {
                    // Copies at most sizeof(KSDATARANGE_AUDIO); a longer range keeps only its
                    // leading part.
                    std::memcpy(copy, at, std::min<size_t>(range.FormatSize, sizeof(KSDATARANGE_AUDIO)));
                    if (!m_listDataRange.AddTail(copy)) {
                        delete copy;
                        TraceMessage(1, "Unable to allocate list entry to save datarange in");
                        hr = E_OUTOFMEMORY;
                    }
                }
            }
        }
        // Stepping by FormatSize is what moves over ranges of different sizes.
        at += range.FormatSize;
    }
    // E_OUTOFMEMORY does not stop the walk and is returned only when some audio range was seen.
    if (!audioSeen) {
        TraceMessage(1, "No audio dataranges on the pin");
        return TraceLeave(kName, E_FAIL);
    }
    return TraceLeave(kName, hr);
}

// Writes the format into the connection request and keeps a copy in m_pWaveFormatEx; nothing is
// sent to the device, so a format the driver refuses only shows at Instantiate.
HRESULT CKsAudPin::SetFormat(const WAVEFORMATEX* pwfx) {
    static const char* const kName = "CKsAudPin::SetFormat";
    TraceEnter("CKsAudPin::SetFormat()");
    if (!pwfx || !m_pksDataFormatWfx) {
        TraceMessage(1, "pwfx or m_pksDataFormatWfx are NULL");
        return TraceLeave(kName, E_FAIL);
    }
    // PCM formats copy only WAVEFORMATEX and ignore cbSize; other tags add cbSize extra bytes.
    // Example: an extensible format with cbSize 22 gives n = 18 + 22 = 40.
    ULONG n =
        pwfx->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + pwfx->cbSize;
    ULONG needed = n + sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT);
    // The block is reallocated only when the total size changes, and FormatSize is updated only
    // then; a PCM format needs the same size as the constructor's block.
    if (needed != m_cbPinCreateSize) {
        auto* block = static_cast<KSPIN_CONNECT*>(std::malloc(needed));
        if (!block) {
            TraceMessage(1, "Unable to allocate KSPIN_CONNECT structure");
            return TraceLeave(kName, E_OUTOFMEMORY);
        }
        // Copies the old contents up to the smaller size, so the connection fields and data format
        // header survive; the wave format is written just after.
        std::memcpy(block, m_pksPinCreate, std::min(needed, m_cbPinCreateSize));
        std::free(m_pksPinCreate);
        m_pksPinCreate = block;
        m_cbPinCreateSize = needed;
        m_pksDataFormatWfx = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEX*>(m_pksPinCreate + 1);
        m_pksDataFormatWfx->DataFormat.FormatSize = n + sizeof(KSDATAFORMAT);
    }
    std::memcpy(&m_pksDataFormatWfx->WaveFormatEx, pwfx, n);
    // Example: 16 bits and 2 channels give a sample size of 16 * 2 / 8 = 4 bytes.
    m_pksDataFormatWfx->DataFormat.SampleSize =
        static_cast<uint16_t>(pwfx->wBitsPerSample * pwfx->nChannels / 8);
    std::free(m_pWaveFormatEx);
    // If this copy cannot be allocated, m_pWaveFormatEx stays null and S_OK is still returned.
    m_pWaveFormatEx = static_cast<WAVEFORMATEX*>(std::malloc(n));
    if (m_pWaveFormatEx) std::memcpy(m_pWaveFormatEx, pwfx, n);
    return TraceLeave(kName, S_OK);
}

// Accepts the format when any copied range matches; a null GUID in a range acts as a wildcard, and
// channels, bits and rate must fall inside the range's limits. Example: 48000 Hz 16-bit stereo PCM
// fits a range of up to 2 channels, 8 to 32 bits and 8000 to 96000 Hz.
bool CKsAudPin::IsFormatSupported(const WAVEFORMATEX* pwfx) const {
    TraceEnter("CKsAudPin::IsFormatSupported()");
    bool supported = false;
    if (pwfx) {
        // Extensible formats are matched by their own SubFormat, others by the GUID derived from
        // the format tag.
        GUID expected = pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE
                            ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pwfx)->SubFormat
                            : WaveFormatTagGuid(pwfx->wFormatTag);
        for (auto* n = m_listDataRange.GetHead(); n && !supported; n = n->pNext) {
            const KSDATARANGE_AUDIO& r = *n->pObject;
            // Channels are checked only against the maximum; there is no minimum channel count.
            supported =
                (IsNullGUID(r.DataRange.MajorFormat) || r.DataRange.MajorFormat == KSDATAFORMAT_TYPE_AUDIO) &&
                (IsNullGUID(r.DataRange.SubFormat) || r.DataRange.SubFormat == expected) &&
                (IsNullGUID(r.DataRange.Specifier) ||
                 r.DataRange.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
                r.MaximumChannels >= pwfx->nChannels && r.MinimumBitsPerSample <= pwfx->wBitsPerSample &&
                pwfx->wBitsPerSample <= r.MaximumBitsPerSample &&
                r.MinimumSampleFrequency <= pwfx->nSamplesPerSec &&
                pwfx->nSamplesPerSec <= r.MaximumSampleFrequency;
        }
    }
    TraceLeave("CKsAudPin::IsFormatSupported");
    return supported;
}

// Sets the pin type after the CKsAudPin constructor has run; phr keeps the result that constructor
// wrote.
CKsAudRenPin::CKsAudRenPin(CKsAudFilter* pFilter, ULONG nId, HRESULT* phr) : CKsAudPin(pFilter, nId, phr) {
    TraceEnter("CKsAudRenPin::CKsAudRenPin()");
    m_nPinType = ePinRender;
    TraceLeave("CKsAudRenPin::CKsAudRenPin");
}
CKsAudRenPin::~CKsAudRenPin() {
    TraceEnter("CKsAudRenPin::~CKsAudRenPin()");
    TraceLeave("CKsAudRenPin::~CKsAudRenPin");
}

// Sets the capture pin type after the CKsAudPin constructor; phr keeps that constructor's result.
CKsAudCapPin::CKsAudCapPin(CKsAudFilter* pFilter, ULONG nId, HRESULT* phr) : CKsAudPin(pFilter, nId, phr) {
    TraceEnter("CKsAudCapPin::CKsAudCapPin()");
    m_nPinType = ePinCapture;
    TraceLeave("CKsAudCapPin::CKsAudCapPin");
}
CKsAudCapPin::~CKsAudCapPin() {
    TraceEnter("CKsAudCapPin::~CKsAudCapPin()");
    TraceLeave("CKsAudCapPin::~CKsAudCapPin");
}
