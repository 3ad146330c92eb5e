// The stream thread: one read outstanding on the capture pin, up to three writes queued on
// the render pin, each block processed in between.
//
// After a dropout on either side the stream restarts both pins together, as full-duplex
// programs do: a render underrun pads the output with silence and a stall leaves captured
// blocks waiting, and without a restart that surplus stays in the loop as extra delay for
// the rest of the run. The restart drops what was waiting and returns the delay to two blocks.
#include "CStreamEngine.h"
#include "IEffectHost.h"
#include "StreamPackets.h"
#include "audio_block.h"
#include "ks_platform.h"
#include "realtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sched.h>

namespace {

constexpr int kRenderPackets = StreamPackets::kRender;
// After a stop, the capture pin completes its outstanding read; a device that never does
// must not keep the thread (and Stop) waiting forever.
constexpr DWORD kStopGraceMs = 2000;
// A device that drops out again and again is restarted at most this often, so a machine that
// cannot keep up still plays most of its blocks instead of losing them all to restarts.
constexpr auto kRestartHoldOff = std::chrono::milliseconds(100);

std::atomic_flag g_realtimeNoticeGiven = ATOMIC_FLAG_INIT;

// Under- and overruns a pin has recovered from so far.
std::uint32_t Xruns(CKsPin* pin) {
    ksp::PinDiagnostics d;
    return ksp::GetPinDiagnostics(pin->GetHandle(), &d) ? d.xruns : 0;
}

// The pin's device went away (its requests are refused from then on).
bool Gone(CKsPin* pin) {
    ksp::PinDiagnostics d;
    return ksp::GetPinDiagnostics(pin->GetHandle(), &d) && d.gone;
}

} // namespace

StreamPackets::StreamPackets(int bufferSize, ULONG wholeBytes, ULONG captureBytes)
    : m_memory(new char[static_cast<std::size_t>(kCount) * static_cast<std::size_t>(bufferSize)]()) {
    std::memset(m_packets, 0, sizeof m_packets);
    for (int i = 0; i < kCount; ++i) {
        StreamPacket& p = m_packets[i];
        p.Signal.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        p.Header.Size = sizeof(KSSTREAM_HEADER);
        p.Header.PresentationTime.Numerator = 1;
        p.Header.PresentationTime.Denominator = 1;
        p.Header.Data = m_memory.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(bufferSize);
        if (i < kRender) {
            p.Header.FrameExtent = p.Header.DataUsed = wholeBytes;
        } else {
            p.Header.DataUsed = 0;
            p.Header.FrameExtent = captureBytes;
        }
    }
}

StreamPackets::~StreamPackets() {
    for (auto& p : m_packets) CloseHandle(p.Signal.hEvent);
}

void CStreamEngine::NoteScheduling(const realtime::Result& result) {
    m_stats.scheduling = result.grant;
    m_stats.realtime = result.grant != realtime::Grant::None;
    if (result.grant == realtime::Grant::None && !g_realtimeNoticeGiven.test_and_set() && m_pNotifier)
        m_pNotifier->Remark(EngineNotice::kNoRealtime, "", realtime::RefusalNotice(result).c_str());
}

void CStreamEngine::StreamThread(ThreadState& state) {
    const int bufferSize = m_nBufferSize;
    IEffectHost* host = m_pEffectHost;
    // Whole frames only: a partial frame at the end of an odd-sized buffer is never moved.
    const int frames = bufferSize / audioblock::kBytesPerFrame;
    const ULONG wholeBytes = static_cast<ULONG>(frames * audioblock::kBytesPerFrame);
    const DWORD blockMs = std::max<DWORD>(1, static_cast<DWORD>(bufferSize / audioblock::kBytesPerMs));
    const DWORD renderWaitMs = 4 * blockMs + 50;

    if (host) host->Setup(audioblock::kSampleRate, frames);
    StreamPackets& packets = *m_pPackets;

    bool running = false;          // between the start and stop events
    bool stopping = false;         // the stop event came
    bool stopRefused = false;      // the capture pin would not stop: its read never completes
    bool readOutstanding = false;  // exactly one read is queued while streaming
    int nextRead = kRenderPackets; // the read to queue when none is outstanding
    std::uint32_t xruns = 0;       // both pins' dropouts when the stream last (re)started
    auto lastRestart = std::chrono::steady_clock::now() - kRestartHoldOff;

    // The user hears nothing more from a device that went away (unplugged, its sound server
    // stopped): say which one, once per run.
    auto gone = [&](bool render) {
        std::atomic<bool>& flag = render ? m_stats.renderGone : m_stats.captureGone;
        if (flag.exchange(true) || !m_pNotifier) return;
        const auto& names = render ? m_renderNames : m_captureNames;
        const int index = render ? m_nRenderDevice : m_nCaptureDevice;
        const char* name = index >= 0 && index < static_cast<int>(names.size()) ? names[index].c_str() : "?";
        char text[512];
        std::snprintf(text, sizeof text, "Tavi: the %s device \"%s\" went away; stop and start the stream "
                      "once it is back, or choose another device.", render ? "output" : "input", name);
        m_pNotifier->Remark(render ? EngineNotice::kOutputGone : EngineNotice::kInputGone, name, text);
    };
    auto queueRead = [&](int n) {
        nextRead = n;
        packets[n].Header.DataUsed = 0;
        if (m_pCapturePin->ReadData(&packets[n].Header, &packets[n].Signal) == S_OK) {
            readOutstanding = true;
        } else {
            ++m_stats.readErrors; // retried after a block's time
            if (Gone(m_pCapturePin)) gone(false);
        }
    };
    // A render packet whose event fired is free again; a write that failed is counted once,
    // here, and one that a stop cancelled is a dropped block.
    auto retire = [&](StreamPacket& p) {
        if (!p.queued) return;
        DWORD bytes = 0;
        if (!GetOverlappedResult(m_pRenderPin->GetHandle(), &p.Signal, &bytes, FALSE)) {
            DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) return; // still with the device
            if (error == ERROR_OPERATION_ABORTED)
                ++m_stats.droppedBlocks;
            else
                ++m_stats.writeErrors;
            if (error == ERROR_DEVICE_NOT_CONNECTED) gone(true);
        }
        p.queued = false;
    };
    auto stop = [&] {
        m_pRenderPin->SetState(KSSTATE_STOP);
        running = false;
        stopRefused = m_pCapturePin->SetState(KSSTATE_STOP) != S_OK;
        stopping = true;
    };
    // Both pins stop (dropping what they hold) and run again, so the stream restarts at its
    // floor. Called between reads: no read is outstanding.
    auto restart = [&] {
        if (m_pRenderPin->SetState(KSSTATE_STOP) != S_OK || m_pCapturePin->SetState(KSSTATE_STOP) != S_OK) {
            m_pRenderPin->SetState(KSSTATE_RUN);
            m_pCapturePin->SetState(KSSTATE_RUN);
            return;
        }
        for (int i = 0; i < kRenderPackets; ++i) retire(packets[i]);
        m_pRenderPin->SetState(KSSTATE_RUN);
        m_pCapturePin->SetState(KSSTATE_RUN);
        ++m_stats.restarts;
        if (m_pProbe) m_pProbe->OnDiscontinuity();
    };

    const HANDLE waits[5] = {packets[3].Signal.hEvent, packets[4].Signal.hEvent, packets[5].Signal.hEvent,
                             m_hStartEvent, m_hStopEvent};
    const HANDLE renderWaits[4] = {packets[0].Signal.hEvent, packets[1].Signal.hEvent,
                                   packets[2].Signal.hEvent, m_hStopEvent};
    for (;;) {
        if (stopping && (!readOutstanding || stopRefused)) break;
        // A wait answers the first signalled handle, and a device that completes at once
        // (unpaced, or a backlog) would keep the stop behind its reads for seconds.
        if (!stopping && WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) {
            stop();
            continue;
        }
        DWORD timeout = INFINITE;
        if (stopping)
            timeout = kStopGraceMs;
        else if (running && !readOutstanding)
            timeout = blockMs;
        DWORD r = WaitForMultipleObjects(5, waits, FALSE, timeout);
        if (r == WAIT_FAILED) break;
        if (r == WAIT_TIMEOUT) {
            if (stopping) break;
            if (running && !m_stats.captureGone) queueRead(nextRead);
            continue;
        }
        if (r == WAIT_OBJECT_0 + 3) { // start
            running = true;
            for (int i = 0; i < kRenderPackets; ++i) SetEvent(packets[i].Signal.hEvent);
            m_pRenderPin->SetState(KSSTATE_RUN);
            m_pCapturePin->SetState(KSSTATE_RUN);
            xruns = Xruns(m_pRenderPin) + Xruns(m_pCapturePin);
            queueRead(kRenderPackets);
            continue;
        }
        if (r == WAIT_OBJECT_0 + 4) { // stop
            stop();
            continue;
        }
        if (r > WAIT_OBJECT_0 + 2) continue;

        // A capture packet completed.
        const int k = static_cast<int>(r - WAIT_OBJECT_0);
        StreamPacket& captured = packets[kRenderPackets + k];
        readOutstanding = false;
        if (!running) break;
        DWORD bytes = 0;
        if (!GetOverlappedResult(m_pCapturePin->GetHandle(), &captured.Signal, &bytes, FALSE)) {
            ++m_stats.readErrors;
            if (GetLastError() == ERROR_DEVICE_NOT_CONNECTED)
                gone(false); // nothing more to read; wait for the stop
            else
                nextRead = kRenderPackets + (k + 1) % 3; // retried after a block's time, never in a spin
            continue;
        }
        const std::uint32_t xrunsNow = Xruns(m_pRenderPin) + Xruns(m_pCapturePin);
        if (xrunsNow != xruns && std::chrono::steady_clock::now() - lastRestart >= kRestartHoldOff) {
            lastRestart = std::chrono::steady_clock::now();
            // This block is part of what a dropout left waiting: it goes with the rest.
            ++m_stats.droppedBlocks;
            restart();
            xruns = Xruns(m_pRenderPin) + Xruns(m_pCapturePin);
            queueRead(kRenderPackets + (k + 1) % 3);
            continue;
        }
        queueRead(kRenderPackets + (k + 1) % 3); // before touching the block

        auto* block = static_cast<std::int16_t*>(captured.Header.Data);
        if (m_nCaptureChannels == 1)
            for (int j = frames - 1; j >= 0; --j) block[2 * j] = block[2 * j + 1] = block[j];
        if (m_pProbe) m_pProbe->OnCaptured(block, frames);
        if (host) {
            auto begin = std::chrono::steady_clock::now();
            state.where.store(ThreadState::kInPlugin);
            host->Process(block);
            int inside = ThreadState::kInPlugin;
            if (!state.where.compare_exchange_strong(inside, ThreadState::kOutside))
                return; // Stop gave up on this thread: nothing of the engine is its any more
            auto nanos = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin)
                    .count());
            m_stats.effectNanos += nanos;
            if (nanos > m_stats.effectMaxNanos) m_stats.effectMaxNanos = nanos;
        }
        audioblock::ApplyVolume(block, static_cast<std::size_t>(frames) * 2,
                                m_nVolume.load(std::memory_order_relaxed));

        DWORD w = WaitForMultipleObjects(4, renderWaits, FALSE, renderWaitMs);
        if (w == WAIT_FAILED) break;
        if (w == WAIT_OBJECT_0 + 3) {
            stop();
            continue;
        }
        if (w == WAIT_TIMEOUT) {
            ++m_stats.droppedBlocks; // the render device took nothing for several blocks
            continue;
        }
        StreamPacket& out = packets[static_cast<int>(w - WAIT_OBJECT_0)];
        retire(out);
        std::memcpy(out.Header.Data, block, wholeBytes);
        out.Header.DataUsed = wholeBytes;
        if (m_pRenderPin->WriteData(&out.Header, &out.Signal) == S_OK) {
            out.queued = true;
        } else {
            ++m_stats.writeErrors;
            if (Gone(m_pRenderPin)) gone(true);
            SetEvent(out.Signal.hEvent); // never queued: the packet is free again
        }
        ++m_stats.blocks;
    }

    // Stopping a pin completes everything it holds; a pin that refuses is closed by Stop
    // before the packets go away.
    if (!stopping) stop();
}
