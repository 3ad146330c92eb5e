#include "StreamLoop.h"

#include "IEffectHost.h"
#include "audio_block.h"
#include "ks_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kRenderPackets = StreamPackets::kRender;
constexpr DWORD kStartSignalled = WAIT_OBJECT_0 + 3;
constexpr DWORD kStopSignalled = WAIT_OBJECT_0 + 4;
// After a stop, the capture pin completes its outstanding read; a device that never does
// must not keep the thread (and Stop) waiting forever.
constexpr DWORD kStopGraceMs = 2000;
// A device that drops out again and again is restarted at most this often, so a machine that
// cannot keep up still plays most of its blocks instead of losing them all to restarts.
constexpr auto kRestartHoldOff = std::chrono::milliseconds(100);

// Under- and overruns a pin has recovered from so far.
std::uint32_t PinXruns(CKsPin* pin) {
    ksp::PinDiagnostics d;
    return ksp::GetPinDiagnostics(pin->GetHandle(), &d) ? d.xruns : 0;
}

// The pin's device went away (its requests are refused from then on).
bool Gone(CKsPin* pin) {
    ksp::PinDiagnostics d;
    return ksp::GetPinDiagnostics(pin->GetHandle(), &d) && d.gone;
}

// The read after capture packet k.
int NextRead(int k) {
    return kRenderPackets + (k + 1) % 3;
}

} // namespace

StreamLoop::StreamLoop(CStreamEngine& engine, CStreamEngine::ThreadState& state)
    : m_engine(engine), m_state(state), m_packets(*engine.m_pPackets), m_host(engine.m_pEffectHost),
      m_render(engine.m_pRenderPin), m_capture(engine.m_pCapturePin), m_mic(engine.m_pMicPin),
      m_frames(engine.m_nBufferSize / audioblock::kBytesPerFrame),
      m_wholeBytes(static_cast<ULONG>(m_frames * audioblock::kBytesPerFrame)),
      m_blockMs(std::max<DWORD>(1, static_cast<DWORD>(engine.m_nBufferSize / audioblock::kBytesPerMs))),
      m_renderWaitMs(4 * m_blockMs + 50),
      m_waits{m_packets[3].Signal.hEvent, m_packets[4].Signal.hEvent, m_packets[5].Signal.hEvent,
              engine.m_hStartEvent, engine.m_hStopEvent},
      m_renderWaits{m_packets[0].Signal.hEvent, m_packets[1].Signal.hEvent, m_packets[2].Signal.hEvent,
                    engine.m_hStopEvent},
      m_micWaits{m_packets[6].Signal.hEvent, m_packets[7].Signal.hEvent, m_packets[8].Signal.hEvent},
      m_lastRestart(std::chrono::steady_clock::now() - kRestartHoldOff) {}

void StreamLoop::Run() {
    if (m_host) m_host->Setup(audioblock::kSampleRate, m_frames);
    Step step = Step::kGoOn;
    while (step == Step::kGoOn && !Finished()) {
        const DWORD r = WaitForCaptureOrControl();
        if (r == WAIT_FAILED)
            step = Step::kEnd;
        else if (r == WAIT_TIMEOUT)
            step = OnQuiet();
        else if (r == kStartSignalled)
            OnStart();
        else if (r == kStopSignalled)
            Stop();
        else if (r <= WAIT_OBJECT_0 + 2)
            step = OnCaptured(static_cast<int>(r - WAIT_OBJECT_0));
    }
    if (step == Step::kAbandoned) return; // nothing of the engine is this thread's any more
    // Stopping a pin completes everything it holds; a pin that refuses is closed by Stop
    // before the packets go away.
    if (!m_stopping) Stop();
}

void StreamLoop::OnStart() {
    m_running = true;
    for (int i = 0; i < kRenderPackets; ++i) SetEvent(m_packets[i].Signal.hEvent);
    m_render->SetState(KSSTATE_RUN);
    m_capture->SetState(KSSTATE_RUN);
    if (m_mic) {
        for (HANDLE h : m_micWaits) SetEvent(h);
        m_mic->SetState(KSSTATE_RUN);
    }
    m_xruns = Xruns();
    QueueRead(kRenderPackets);
}

StreamLoop::Step StreamLoop::OnCaptured(int k) {
    m_readOutstanding = false;
    if (!m_running) return Step::kEnd;
    StreamPacket& captured = m_packets[kRenderPackets + k];
    if (!CaptureSucceeded(captured, k)) return Step::kGoOn;
    const bool restarted = RestartAfterDropout(); // this block goes with what the dropout left
    QueueRead(NextRead(k));                       // before touching the block
    if (restarted) return Step::kGoOn;
    auto* block = static_cast<std::int16_t*>(captured.Header.Data);
    if (!ProcessBlock(block)) return Step::kAbandoned;
    return WriteBlock(block);
}

bool StreamLoop::ProcessBlock(std::int16_t* block) {
    if (m_engine.m_nCaptureChannels == 1)
        for (int j = m_frames - 1; j >= 0; --j) block[2 * j] = block[2 * j + 1] = block[j];
    if (m_engine.m_pProbe) m_engine.m_pProbe->OnCaptured(block, m_frames);
    if (m_host) {
        const auto begin = std::chrono::steady_clock::now();
        m_host->SetBlockDeadline(begin + BlockBudget());
        m_state.where.store(CStreamEngine::ThreadState::kInPlugin);
        m_host->Process(block);
        int inside = CStreamEngine::ThreadState::kInPlugin;
        if (!m_state.where.compare_exchange_strong(inside, CStreamEngine::ThreadState::kOutside))
            return false; // Stop gave up on this thread
        const auto nanos = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
        StreamStats& stats = m_engine.m_stats;
        stats.effectNanos += nanos;
        if (nanos > stats.effectMaxNanos) stats.effectMaxNanos = nanos;
    }
    audioblock::ApplyVolume(block, static_cast<std::size_t>(m_frames) * 2,
                            m_engine.m_nVolume.load(std::memory_order_relaxed));
    return true;
}

std::chrono::nanoseconds StreamLoop::BlockBudget() const {
    int queued = 0;
    for (int i = 0; i < kRenderPackets; ++i)
        queued += m_packets[i].queued && !HasOverlappedIoCompleted(&m_packets[i].Signal);
    std::uint32_t device = 0;
    const bool known = ksp::GetPinBufferedFrames(m_render->GetHandle(), &device);
    return audioblock::BlockBudget(m_frames, queued, known ? static_cast<long>(device) : -1L);
}

StreamLoop::Step StreamLoop::WriteBlock(const std::int16_t* block) {
    Step step = Step::kGoOn;
    const int free = WaitForRenderPacket(step);
    if (free < 0) return step;
    StreamPacket& out = m_packets[free];
    Retire(out);
    if (m_engine.m_bOutputMuted.load(std::memory_order_relaxed))
        std::memset(out.Header.Data, 0, m_wholeBytes);
    else
        std::memcpy(out.Header.Data, block, m_wholeBytes);
    out.Header.DataUsed = m_wholeBytes;
    if (m_render->WriteData(&out.Header, &out.Signal) == S_OK) {
        out.queued = true;
    } else {
        ++m_engine.m_stats.writeErrors;
        if (Gone(m_render)) ReportGone(true);
        SetEvent(out.Signal.hEvent); // never queued: the packet is free again
    }
    ++m_engine.m_stats.blocks;
    WriteMic(block);
    return Step::kGoOn;
}

// The virtual microphone gets the block the output got (before any muting), without making the
// stream wait: its server plays it in its own cycle, and a server that is behind loses blocks.
void StreamLoop::WriteMic(const std::int16_t* block) {
    if (!m_mic) return;
    const DWORD w = WaitForMultipleObjects(3, m_micWaits, FALSE, 0);
    if (w > WAIT_OBJECT_0 + 2) {
        ++m_engine.m_stats.micDropped;
        return;
    }
    StreamPacket& p = m_packets[StreamPackets::kMic + static_cast<int>(w - WAIT_OBJECT_0)];
    std::memcpy(p.Header.Data, block, m_wholeBytes);
    p.Header.DataUsed = m_wholeBytes;
    if (m_mic->WriteData(&p.Header, &p.Signal) != S_OK) {
        ++m_engine.m_stats.micDropped;
        SetEvent(p.Signal.hEvent); // never queued: free again
    }
}

// Waiting.

bool StreamLoop::Finished() const {
    return m_stopping && (!m_readOutstanding || m_stopRefused);
}

DWORD StreamLoop::WaitForCaptureOrControl() {
    // A wait answers the first signalled handle, and a device that completes at once
    // (unpaced, or a backlog) would keep the stop behind its reads for seconds.
    if (!m_stopping && WaitForSingleObject(m_engine.m_hStopEvent, 0) == WAIT_OBJECT_0) return kStopSignalled;
    DWORD timeout = INFINITE;
    if (m_stopping)
        timeout = kStopGraceMs;
    else if (m_running && !m_readOutstanding)
        timeout = m_blockMs; // a read that failed is retried after a block's time
    return WaitForMultipleObjects(5, m_waits, FALSE, timeout);
}

// A render packet the device has let go of, or -1: the stop came, the wait failed (`step`
// says which), or the device took nothing for several blocks and this block is dropped.
int StreamLoop::WaitForRenderPacket(Step& step) {
    const DWORD w = WaitForMultipleObjects(4, m_renderWaits, FALSE, m_renderWaitMs);
    if (w == WAIT_FAILED)
        step = Step::kEnd;
    else if (w == WAIT_OBJECT_0 + 3)
        Stop();
    else if (w == WAIT_TIMEOUT)
        ++m_engine.m_stats.droppedBlocks;
    else
        return static_cast<int>(w - WAIT_OBJECT_0);
    return -1;
}

StreamLoop::Step StreamLoop::OnQuiet() {
    if (m_stopping) return Step::kEnd;
    if (m_running && !m_engine.m_stats.captureGone) QueueRead(m_nextRead);
    return Step::kGoOn;
}

void StreamLoop::QueueRead(int n) {
    m_nextRead = n;
    m_packets[n].Header.DataUsed = 0;
    if (m_capture->ReadData(&m_packets[n].Header, &m_packets[n].Signal) == S_OK) {
        m_readOutstanding = true;
    } else {
        ++m_engine.m_stats.readErrors; // retried after a block's time
        if (Gone(m_capture)) ReportGone(false);
    }
}

// Recovery.

bool StreamLoop::CaptureSucceeded(StreamPacket& captured, int k) {
    DWORD bytes = 0;
    if (GetOverlappedResult(m_capture->GetHandle(), &captured.Signal, &bytes, FALSE)) return true;
    ++m_engine.m_stats.readErrors;
    if (GetLastError() == ERROR_DEVICE_NOT_CONNECTED)
        ReportGone(false); // nothing more to read; wait for the stop
    else
        m_nextRead = NextRead(k); // retried after a block's time, never in a spin
    return false;
}

bool StreamLoop::RestartAfterDropout() {
    if (Xruns() == m_xruns || std::chrono::steady_clock::now() - m_lastRestart < kRestartHoldOff) return false;
    m_lastRestart = std::chrono::steady_clock::now();
    ++m_engine.m_stats.droppedBlocks;
    Restart();
    m_xruns = Xruns();
    return true;
}

// Both pins stop (dropping what they hold) and run again, so the stream restarts at its
// floor. Called between reads: no read is outstanding.
void StreamLoop::Restart() {
    if (m_render->SetState(KSSTATE_STOP) != S_OK || m_capture->SetState(KSSTATE_STOP) != S_OK) {
        m_render->SetState(KSSTATE_RUN);
        m_capture->SetState(KSSTATE_RUN);
        return;
    }
    for (int i = 0; i < kRenderPackets; ++i) Retire(m_packets[i]);
    // The virtual microphone restarts with the output, at its floor too: recorders keep the
    // output's samples at the offset they had, not at whatever the dropout left queued.
    if (m_mic && m_mic->SetState(KSSTATE_STOP) == S_OK) m_mic->SetState(KSSTATE_RUN);
    m_render->SetState(KSSTATE_RUN);
    m_capture->SetState(KSSTATE_RUN);
    ++m_engine.m_stats.restarts;
    if (m_engine.m_pProbe) m_engine.m_pProbe->OnDiscontinuity();
}

// A render packet whose event fired is free again; a write that failed is counted once,
// here, and one that a stop cancelled is a dropped block.
void StreamLoop::Retire(StreamPacket& p) {
    if (!p.queued) return;
    DWORD bytes = 0;
    if (!GetOverlappedResult(m_render->GetHandle(), &p.Signal, &bytes, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) return; // still with the device
        if (error == ERROR_OPERATION_ABORTED)
            ++m_engine.m_stats.droppedBlocks;
        else
            ++m_engine.m_stats.writeErrors;
        if (error == ERROR_DEVICE_NOT_CONNECTED) ReportGone(true);
    }
    p.queued = false;
}

void StreamLoop::Stop() {
    m_render->SetState(KSSTATE_STOP);
    if (m_mic) m_mic->SetState(KSSTATE_STOP);
    m_running = false;
    m_stopRefused = m_capture->SetState(KSSTATE_STOP) != S_OK;
    m_stopping = true;
}

// The user hears nothing more from a device that went away (unplugged, its sound server
// stopped): say which one, once per run.
void StreamLoop::ReportGone(bool render) {
    std::atomic<bool>& flag = render ? m_engine.m_stats.renderGone : m_engine.m_stats.captureGone;
    if (flag.exchange(true) || !m_engine.m_pNotifier) return;
    const auto& names = render ? m_engine.m_renderNames : m_engine.m_captureNames;
    const int index = render ? m_engine.m_nRenderDevice : m_engine.m_nCaptureDevice;
    const char* name = index >= 0 && index < static_cast<int>(names.size()) ? names[index].c_str() : "?";
    char text[512];
    std::snprintf(text, sizeof text, "Tavi: the %s device \"%s\" went away; stop and start the stream "
                  "once it is back, or choose another device.", render ? "output" : "input", name);
    m_engine.m_pNotifier->Remark(render ? EngineNotice::kOutputGone : EngineNotice::kInputGone, name, text);
}

// Both pins' dropouts so far.
std::uint32_t StreamLoop::Xruns() const {
    return PinXruns(m_render) + PinXruns(m_capture);
}
