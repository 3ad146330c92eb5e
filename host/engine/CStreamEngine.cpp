/*
 * Runs a duplex audio stream over kernel-streaming filters: it lists render and capture devices
 * with each one's card and device origin, selects one of each by name or index, opens pins in a 48
 * kHz 16-bit format and runs StreamLoop on a realtime thread between Start and Stop. Render and
 * capture differ only in a Direction table whose member pointers let one ListDevices and one
 * SelectByIndex serve both sides. Start selects by the stored index when nothing is held; Stop
 * waits for the thread, closes the pins, frees the packets unless the thread was abandoned, and
 * releases the selections. A ThreadState shared with the thread lets Stop leave a thread stuck in
 * a plug-in without freeing what that thread still holds.
 */
#include "CStreamEngine.h"

#include "IEffectHost.h"
#include "StreamLoop.h"
#include "StreamPackets.h"
#include "audio_block.h"
#include "ks_platform.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>

// Writes one line to standard error, the title before the text.
void StderrNotifier::ShowMessage(const char* title, const char* text) {
    std::fprintf(stderr, "%s: %s\n", title, text);
}

void StderrNotifier::Notice(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

// Member pointers let the same code reach either side's names, origins, held enumeration and
// stored index; render chooses which filter pointer SelectByIndex sets.
struct CStreamEngine::Direction {
    GUID categories[2];
    ULONG filterType;
    const char* enumFailure;
    std::vector<std::string> CStreamEngine::*names;
    std::vector<Origin> CStreamEngine::*origins;
    CKsEnumFilters* CStreamEngine::*enumeration;
    int CStreamEngine::*index;
    bool render;
};

namespace {
const char* const kAppTitle = "Tavi";
// The user hears once per program run that the stream cannot run real-time.
std::atomic_flag g_realtimeNoticeGiven = ATOMIC_FLAG_INIT;
} // namespace

// A function-local static built on first call; the member pointers are bound to the class, so one
// table serves every engine.
const CStreamEngine::Direction& CStreamEngine::Render() const {
    static const Direction d{{KSCATEGORY_AUDIO, KSCATEGORY_RENDER},
                             1,
                             "Can not create KS Enumerator,Program would exit!",
                             &CStreamEngine::m_renderNames,
                             &CStreamEngine::m_renderOrigins,
                             &CStreamEngine::m_pRenderEnum,
                             &CStreamEngine::m_nRenderDevice,
                             true};
    return d;
}

const CStreamEngine::Direction& CStreamEngine::Capture() const {
    static const Direction d{{KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE},
                             2,
                             "Can not create KS Capture Enumerator,Program would exit!",
                             &CStreamEngine::m_captureNames,
                             &CStreamEngine::m_captureOrigins,
                             &CStreamEngine::m_pCaptureEnum,
                             &CStreamEngine::m_nCaptureDevice,
                             false};
    return d;
}

// The events are auto-reset and start unsignalled. Devices are listed at once so the name lists
// exist before any selection; no filter is held until a Select call or Start.
CStreamEngine::CStreamEngine(IEngineNotifier* notifier) : m_pNotifier(notifier) {
    m_hStartEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hStopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ListDevices(Render());
    ListDevices(Capture());
    // Silent unless TAVI_TRACE asks for the device layer's trace.
    g_nTraceLevel = TraceLevelFromEnvironment(-1);
}

CStreamEngine::ThreadState::~ThreadState() = default;

// Stop releases the enumerations itself, but a selection made while stopped is still held here.
CStreamEngine::~CStreamEngine() {
    if (m_bRunning) Stop();
    // Selections held while stopped are released too.
    ReleaseEnumeration(m_pRenderEnum);
    ReleaseEnumeration(m_pCaptureEnum);
    CloseHandle(m_hStartEvent);
    CloseHandle(m_hStopEvent);
}

// Uses a throwaway enumeration only to read each filter's friendly name and origin. It appends
// rather than replaces, so callers clear first; names and origins grow together and stay parallel
// index by index.
void CStreamEngine::ListDevices(const Direction& d) {
    HRESULT hr = S_OK;
    auto* enumeration = new CKsEnumFilters(&hr);
    if (FAILED(hr)) {
        // The program goes on without devices of this direction.
        delete enumeration;
        if (m_pNotifier) m_pNotifier->ShowMessage("ERROR", d.enumFailure);
        return;
    }
    enumeration->EnumFilters(d.categories, d.filterType);
    auto& names = this->*d.names;
    auto& origins = this->*d.origins;
    for (auto* node = enumeration->m_listFilters.GetHead(); node; node = node->pNext) {
        names.emplace_back(node->pObject->GetFriendlyName());
        const ksp::DeviceOrigin origin = ksp::OriginOfDevice(node->pObject->GetDevicePath());
        // ORed, so it is cleared only by RefreshDevices.
        m_bServerListed |= ksp::IsSoundServerDevice(node->pObject->GetDevicePath());
        origins.push_back({origin.card, origin.device});
    }
    enumeration->DestroyLists();
    delete enumeration;
}

// The filter pointers live in the released enumerations' lists, so they are nulled with them. The
// stored indices are kept: a Start without a new selection selects that index in the new lists.
bool CStreamEngine::RefreshDevices() {
    if (m_bRunning || m_bEffectAbandoned) return false;
    for (const Direction* d : {&Render(), &Capture()}) {
        ReleaseEnumeration(this->*d->enumeration);
        (this->*d->names).clear();
        (this->*d->origins).clear();
    }
    m_pRenderFilter = nullptr;
    m_pCaptureFilter = nullptr;
    m_bServerListed = false;
    ListDevices(Render());
    ListDevices(Capture());
    return true;
}

// Takes the member by reference so it ends null; a null enumeration is a no-op, so repeated
// releases do nothing.
void CStreamEngine::ReleaseEnumeration(CKsEnumFilters*& enumeration) {
    if (!enumeration) return;
    enumeration->DestroyLists();
    delete enumeration;
    enumeration = nullptr;
}

// Case-insensitive; with duplicate names the first listed wins. A null name or no match returns
// false and leaves the current selection untouched.
bool CStreamEngine::SelectByName(const Direction& d, const char* name) {
    if (!name) return false;
    const auto& names = this->*d.names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (strcasecmp(names[i].c_str(), name) == 0) return SelectByIndex(d, static_cast<int>(i));
    return false;
}

// The index is stored and the old selection dropped before the range check, so an out-of-range
// index leaves nothing selected and Start will try that same index again.
bool CStreamEngine::SelectByIndex(const Direction& d, int index) {
    if (m_bRunning) return false;
    const auto& names = this->*d.names;
    auto& enumeration = this->*d.enumeration;
    this->*d.index = index;
    ReleaseEnumeration(enumeration);
    if (d.render)
        m_pRenderFilter = nullptr;
    else
        m_pCaptureFilter = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return false;

    HRESULT hr = S_OK;
    // The filter is found again by name in a fresh enumeration, which becomes the held one because
    // the filter object lives in its list.
    auto* fresh = new CKsEnumFilters(&hr);
    if (FAILED(hr)) {
        delete fresh;
        return false;
    }
    fresh->EnumFilters(d.categories, d.filterType);
    for (auto* node = fresh->m_listFilters.GetHead(); node; node = node->pNext) {
        if (strcasecmp(node->pObject->GetFriendlyName(), names[index].c_str()) != 0) continue;
        enumeration = fresh;
        if (d.render)
            m_pRenderFilter = static_cast<CKsAudRenFilter*>(node->pObject);
        else
            m_pCaptureFilter = static_cast<CKsAudCapFilter*>(node->pObject);
        return true;
    }
    // The device has gone since the names were listed.
    fresh->DestroyLists();
    delete fresh;
    return false;
}

bool CStreamEngine::SelectRenderDevice(const char* name) {
    return SelectByName(Render(), name);
}
bool CStreamEngine::SelectCaptureDevice(const char* name) {
    return SelectByName(Capture(), name);
}
bool CStreamEngine::SelectRenderDeviceByIndex(int index) {
    return SelectByIndex(Render(), index);
}
bool CStreamEngine::SelectCaptureDeviceByIndex(int index) {
    return SelectByIndex(Capture(), index);
}

// Example: capture "Mic" on card A device 0; renders "Spk" on A/1 and "Line" on A/0 give "Line" at
// once. With no A/0 render, currentRender "Spk" is kept since it is on card A; with currentRender
// on another card, "Spk" is returned as A's first.
std::string CStreamEngine::RenderDeviceFor(const std::string& captureName,
                                           const std::string& currentRender) const {
    auto capture = std::find(m_captureNames.begin(), m_captureNames.end(), captureName);
    if (capture == m_captureNames.end()) return currentRender;
    const Origin& from = m_captureOrigins[static_cast<std::size_t>(capture - m_captureNames.begin())];
    if (from.card.empty()) return currentRender;
    const std::string* firstOfCard = nullptr;
    bool currentOnCard = false;
    for (std::size_t i = 0; i < m_renderNames.size(); ++i) {
        const Origin& to = m_renderOrigins[i];
        if (to.card != from.card) continue;
        if (!from.device.empty() && to.device == from.device) return m_renderNames[i];
        if (!firstOfCard) firstOfCard = &m_renderNames[i];
        if (m_renderNames[i] == currentRender) currentOnCard = true;
    }
    if (currentOnCard || !firstOfCard) return currentRender;
    return *firstOfCard;
}

// Both bounds are accepted (128 and 24000); refused while running because the packets are sized at
// Start.
bool CStreamEngine::SetBufferSize(int bytes) {
    if (m_bRunning || bytes < kMinBufferSize || bytes > kMaxBufferSize) return false;
    m_nBufferSize = bytes;
    return true;
}

bool CStreamEngine::SetEffectHost(IEffectHost* host) {
    if (m_bRunning) return false;
    m_pEffectHost = host;
    return true;
}

// No range check; the stream thread reads it each block.
void CStreamEngine::SetVolume(int percent) {
    m_nVolume.store(percent, std::memory_order_relaxed);
}

// Tries an extensible stereo header for render, then plain PCM stereo for capture, retries render
// with that plain header, and finally tries mono capture. Any missing pin is thrown into one catch
// that reports it and undoes what was opened.
bool CStreamEngine::CreatePins() {
    bool renderOpened = false, captureOpened = false;
    try {
        WAVEFORMATEXTENSIBLE wfx{};
        wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        wfx.Format.nChannels = 2;
        wfx.Format.nSamplesPerSec = 48000;
        wfx.Format.nAvgBytesPerSec = 192000;
        wfx.Format.nBlockAlign = 4;
        wfx.Format.wBitsPerSample = 16;
        wfx.Format.cbSize = 22;
        wfx.Samples.wValidBitsPerSample = 16;
        wfx.dwChannelMask = 0;
        wfx.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        if (m_pRenderFilter) m_pRenderPin = m_pRenderFilter->CreateRenderPin(&wfx.Format);
        renderOpened = m_pRenderPin != nullptr;

        wfx.Format.wFormatTag = WAVE_FORMAT_PCM;
        wfx.Format.cbSize = 0;
        wfx.Samples.wValidBitsPerSample = 0;
        wfx.dwChannelMask = 0;
        wfx.SubFormat = GUID{};
        if (m_pCaptureFilter) m_pCapturePin = m_pCaptureFilter->CreateCapturePin(&wfx.Format);
        captureOpened = m_pCapturePin != nullptr;
        // Set before the mono fallback, which overwrites it with 1 when it runs.
        m_nCaptureChannels = 2;

        if (!m_pRenderPin && m_pRenderFilter) m_pRenderPin = m_pRenderFilter->CreateRenderPin(&wfx.Format);
        renderOpened = m_pRenderPin != nullptr;

        if (!m_pCapturePin) {
            wfx.Format.nChannels = 1;
            wfx.Format.nBlockAlign = 2;
            wfx.Format.nAvgBytesPerSec = 96000;
            // Mono halves the block size: 2 bytes per frame, 96000 bytes per second at 48 kHz.
            if (m_pCaptureFilter) m_pCapturePin = m_pCaptureFilter->CreateCapturePin(&wfx.Format);
            captureOpened = m_pCapturePin != nullptr;
            m_nCaptureChannels = 1;
        }

        if (!m_pRenderPin) throw std::runtime_error("No pins available for rendering");
        if (!m_pCapturePin) throw std::runtime_error("No pins available for capturing");
        return true;
    } catch (const std::exception& e) {
        char text[512];
        std::snprintf(text, sizeof text, "An Exception Occured In CreatePins() Method:\r\n%s", e.what());
        if (m_pNotifier) m_pNotifier->ShowMessage(kAppTitle, text);
        // The render pin is deleted because this engine owns it; the capture pin is only closed,
        // its filter owns it.
        if (renderOpened && m_pRenderPin) {
            m_pRenderPin->ClosePin();
            delete m_pRenderPin;
        }
        if (captureOpened && m_pCapturePin) m_pCapturePin->ClosePin();
        m_pRenderPin = nullptr;
        m_pCapturePin = nullptr;
        return false;
    }
}

// Does nothing unless the virtual microphone was switched on. Any failure closes what was opened
// and sends a notice; Start goes on without the microphone either way.
void CStreamEngine::OpenVirtualMic() {
    if (!m_bVirtualMic) return;
    std::string why;
    // On the output's own server when it is on one: one graph, one clock.
    const std::string output = m_pRenderFilter ? m_pRenderFilter->GetDevicePath() : "";
    // The server name is the output path up to its first ':', the whole path when it has none,
    // empty when no render filter is selected.
    const std::string path = ksp::VirtualMicPath(output.substr(0, output.find(':')), &why);
    if (!path.empty()) {
        HRESULT hr = S_OK;
        m_pMicFilter = new CKsAudRenFilter(path.c_str(), &hr, ksp::kVirtualMicDescription);
        if (SUCCEEDED(hr) && SUCCEEDED(m_pMicFilter->Instantiate()) && SUCCEEDED(m_pMicFilter->EnumeratePins())) {
            WAVEFORMATEXTENSIBLE wfx{};
            wfx.Format.wFormatTag = WAVE_FORMAT_PCM;
            wfx.Format.nChannels = 2;
            wfx.Format.nSamplesPerSec = audioblock::kSampleRate;
            wfx.Format.nAvgBytesPerSec = audioblock::kSampleRate * audioblock::kBytesPerFrame;
            wfx.Format.nBlockAlign = audioblock::kBytesPerFrame;
            wfx.Format.wBitsPerSample = 16;
            m_pMicPin = m_pMicFilter->CreateRenderPin(&wfx.Format);
        }
        // Overrides the reason only when a path was found; an empty path keeps the reason
        // VirtualMicPath gave.
        if (!m_pMicPin) why = "the sound server refused it";
    }
    if (m_pMicPin) return;
    CloseVirtualMic();
    if (!m_pNotifier) return;
    const std::string text = "Tavi: the virtual microphone could not be published (" + why + "); the stream runs without it.";
    m_pNotifier->Remark(EngineNotice::kVirtualMicFailed, "", text.c_str());
}

// Each part is checked, so a call with nothing open does nothing; the pin is stopped before it is
// closed.
void CStreamEngine::CloseVirtualMic() {
    if (m_pMicPin) {
        m_pMicPin->SetState(KSSTATE_STOP);
        m_pMicPin->ClosePin();
        delete m_pMicPin;
        m_pMicPin = nullptr;
    }
    if (m_pMicFilter) {
        m_pMicFilter->DestroyLists();
        delete m_pMicFilter;
        m_pMicFilter = nullptr;
    }
}

// A false return from CreatePins has already undone its pins, so nothing needs releasing here.
bool CStreamEngine::Start() {
    if (m_bRunning) return false;
    if (!m_pRenderEnum) SelectRenderDeviceByIndex(m_nRenderDevice);
    if (!m_pCaptureEnum) SelectCaptureDeviceByIndex(m_nCaptureDevice);
    if (!CreatePins()) return false;
    OpenVirtualMic();

    ResetEvent(m_hStartEvent);
    ResetEvent(m_hStopEvent);
    m_stats.Reset();
    // Rounds down to whole 4-byte stereo frames: 1026 gives 1024, and mono capture then gets 512.
    const ULONG wholeBytes = static_cast<ULONG>(m_nBufferSize / 4 * 4);
    m_pPackets = std::make_unique<StreamPackets>(m_nBufferSize, wholeBytes,
                                                 m_nCaptureChannels == 1 ? wholeBytes / 2 : wholeBytes);
    m_bEffectAbandoned = false;
    // A fresh state per run; the lambda holds its own shared_ptr, so an abandoned thread keeps its
    // state alive after a later Start replaces it.
    m_pThreadState = std::make_shared<ThreadState>();
    realtime::Result scheduling;
    m_thread = realtime::StartThread(
        [this, state = m_pThreadState] {
            StreamLoop(*this, *state).Run();
            // done is set under the mutex before notifying, so Stop cannot miss the wake-up
            // between its check and its wait.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->ended.notify_all();
        },
        realtime::priority::kStream, scheduling);
    NoteScheduling(scheduling);
    // Marked running only once the thread exists; the start event is signalled last.
    m_bRunning = true;
    SetEvent(m_hStartEvent);
    return true;
}

void CStreamEngine::NoteScheduling(const realtime::Result& result) {
    m_stats.scheduling = result.grant;
    m_stats.realtime = result.grant != realtime::Grant::None;
    // Only a refused grant consumes the process-wide flag, and it is consumed even when there is
    // no notifier.
    if (result.grant == realtime::Grant::None && !g_realtimeNoticeGiven.test_and_set() && m_pNotifier)
        m_pNotifier->Remark(EngineNotice::kNoRealtime, "", realtime::RefusalNotice(result).c_str());
}

void CStreamEngine::Stop() {
    if (!m_bRunning) return;
    SetEvent(m_hStopEvent);
    // The engine's own waits are bounded; only a plug-in that never returns from a block
    // holds the thread longer. After kAbandonMs inside the plug-in, the thread is left to it:
    // it returns at once if the plug-in ever does, touching nothing of the engine.
    ThreadState& state = *m_pThreadState;
    // One deadline for the whole wait. Past it, each pass either abandons a thread marked inside
    // the plug-in or waits 50 ms more, so a thread outside the plug-in is always waited for until
    // done.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAbandonMs);
    bool abandoned = false;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        while (!state.done && !abandoned) {
            if (state.ended.wait_until(lock, limit) != std::cv_status::timeout) continue;
            int inside = ThreadState::kInPlugin;
            // The compare-exchange marks the state abandoned only if the thread is still inside
            // the plug-in at that instant.
            abandoned = state.where.compare_exchange_strong(inside, ThreadState::kAbandoned);
            if (!abandoned) state.ended.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    if (abandoned) {
        m_thread.detach();
        m_bEffectAbandoned = true;
        // The block the plug-in holds lives in the packets: they stay as long as the program.
        static_cast<void>(m_pPackets.release());
        if (m_pNotifier)
            m_pNotifier->Remark(EngineNotice::kPluginHung, "",
                                "Tavi: the plug-in did not return from processing a block; the stream was "
                                "stopped without it (it stays loaded, unused, until the program ends).");
    } else if (m_thread.joinable()) {
        m_thread.join();
    }

    // The render pin is deleted here; the capture pin is only closed and dropped, since its filter
    // owns it.
    m_pRenderPin->SetState(KSSTATE_STOP);
    m_pRenderPin->ClosePin();
    delete m_pRenderPin;
    m_pRenderPin = nullptr;
    m_pCapturePin->SetState(KSSTATE_STOP);
    m_pCapturePin->ClosePin();
    m_pCapturePin = nullptr;
    CloseVirtualMic();
    // Closed pins have completed every request: only now may the packets go.
    m_pPackets.reset();
    // A frozen server let the stop go on without its answer: the user must know why the next
    // start on it will not play.
    for (const std::string& server : ksp::TakeUnansweredServers()) {
        char text[256];
        std::snprintf(text, sizeof text, "Tavi: the %s server did not answer when the stream stopped; it may be "
                      "frozen. Start again once it answers, or choose another device.", server.c_str());
        if (m_pNotifier) m_pNotifier->Remark(EngineNotice::kServerNotAnswering, server.c_str(), text);
    }

    // Selections are dropped on every stop, so the next Start reselects by the stored indices.
    ReleaseEnumeration(m_pRenderEnum);
    ReleaseEnumeration(m_pCaptureEnum);
    m_pRenderFilter = nullptr;
    m_pCaptureFilter = nullptr;
    m_bRunning = false;
}
