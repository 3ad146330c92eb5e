// The stream thread: one read outstanding on the capture pin, up to three writes queued on
// the render pin, each block processed in between.
#include "AudioBlock.h"
#include "CStreamEngine.h"
#include "CVstHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <sched.h>

namespace {

struct StreamPacket {
    KSSTREAM_HEADER Header;
    OVERLAPPED Signal;
};

constexpr int kRenderPackets = 3;
constexpr int kPackets = 6;
// After a stop, the capture pin completes its outstanding read; a device that never does
// must not keep the thread (and Stop) waiting forever.
constexpr DWORD kStopGraceMs = 2000;

std::atomic_flag g_realtimeNoticeGiven = ATOMIC_FLAG_INIT;

} // namespace

void CStreamEngine::RaiseRealtime() {
    sched_param param{};
    param.sched_priority = std::min(80, sched_get_priority_max(SCHED_FIFO));
    int error = pthread_setschedparam(m_thread.native_handle(), SCHED_FIFO, &param);
    m_stats.realtime = error == 0;
    if (error != 0 && !g_realtimeNoticeGiven.test_and_set() && m_pNotifier) {
        char text[512];
        std::snprintf(
            text, sizeof text,
            "Tavi: real-time scheduling was refused (%s); the stream runs at normal priority and may "
            "drop out under load. Allow it with an rtprio limit (e.g. membership of the 'audio' group).",
            std::strerror(error));
        m_pNotifier->Notice(text);
    }
}

void CStreamEngine::StreamThread() {
    const int bufferSize = m_nBufferSize;
    CVstHost* host = m_pEffectHost;
    // Whole frames only: a partial frame at the end of an odd-sized buffer is never moved.
    const int frames = bufferSize / audioblock::kBytesPerFrame;
    const ULONG wholeBytes = static_cast<ULONG>(frames * audioblock::kBytesPerFrame);
    const DWORD blockMs = std::max<DWORD>(1, static_cast<DWORD>(bufferSize / 192));
    const DWORD renderWaitMs = 4 * blockMs + 50;

    std::unique_ptr<char[]> memory(new char[static_cast<std::size_t>(kPackets) * bufferSize]());
    if (host) host->Setup(audioblock::kSampleRate, frames);

    StreamPacket packets[kPackets];
    std::memset(packets, 0, sizeof packets);
    for (int i = 0; i < kPackets; ++i) {
        StreamPacket& p = packets[i];
        p.Signal.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        p.Header.Size = sizeof(KSSTREAM_HEADER);
        p.Header.PresentationTime.Numerator = 1;
        p.Header.PresentationTime.Denominator = 1;
        p.Header.Data = memory.get() + static_cast<std::size_t>(i) * bufferSize;
        if (i < kRenderPackets) {
            p.Header.FrameExtent = p.Header.DataUsed = wholeBytes;
        } else {
            p.Header.DataUsed = 0;
            p.Header.FrameExtent = m_nCaptureChannels == 1 ? wholeBytes / 2 : wholeBytes;
        }
    }

    bool running = false;          // between the start and stop events
    bool stopping = false;         // the stop event came
    bool readOutstanding = false;  // exactly one read is queued while streaming
    int nextRead = kRenderPackets; // the read to queue when none is outstanding

    auto queueRead = [&](int n) {
        nextRead = n;
        packets[n].Header.DataUsed = 0;
        if (m_pCapturePin->ReadData(&packets[n].Header, &packets[n].Signal) == S_OK) {
            readOutstanding = true;
        } else {
            ++m_stats.readErrors; // retried after a block's time
        }
    };
    auto stop = [&] {
        m_pRenderPin->SetState(KSSTATE_STOP);
        running = false;
        m_pCapturePin->SetState(KSSTATE_STOP);
        stopping = true;
    };

    const HANDLE waits[5] = {packets[3].Signal.hEvent, packets[4].Signal.hEvent, packets[5].Signal.hEvent,
                             m_hStartEvent, m_hStopEvent};
    const HANDLE renderWaits[4] = {packets[0].Signal.hEvent, packets[1].Signal.hEvent,
                                   packets[2].Signal.hEvent, m_hStopEvent};
    for (;;) {
        if (stopping && !readOutstanding) break;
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
                m_stats.captureGone = true; // nothing more to read; wait for the stop
            else
                nextRead = kRenderPackets + (k + 1) % 3; // retried after a block's time, never in a spin
            continue;
        }
        queueRead(kRenderPackets + (k + 1) % 3); // before touching the block

        auto* block = static_cast<std::int16_t*>(captured.Header.Data);
        if (m_nCaptureChannels == 1)
            for (int j = frames - 1; j >= 0; --j) block[2 * j] = block[2 * j + 1] = block[j];
        if (m_pProbe) m_pProbe->OnCaptured(block, frames);
        if (host) {
            auto begin = std::chrono::steady_clock::now();
            host->Process(block);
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
        StreamPacket& out = packets[w - WAIT_OBJECT_0];
        if (!GetOverlappedResult(m_pRenderPin->GetHandle(), &out.Signal, &bytes, FALSE))
            ++m_stats.writeErrors;
        std::memcpy(out.Header.Data, block, wholeBytes);
        out.Header.DataUsed = wholeBytes;
        if (m_pRenderPin->WriteData(&out.Header, &out.Signal) != S_OK) {
            ++m_stats.writeErrors;
            SetEvent(out.Signal.hEvent); // never queued: the packet is free again
        }
        ++m_stats.blocks;
    }

    // The packets and their memory end with this thread: no request may stay queued on them.
    // Stopping a pin completes everything it holds.
    if (!stopping) stop();
    for (auto& p : packets) CloseHandle(p.Signal.hEvent);
}
