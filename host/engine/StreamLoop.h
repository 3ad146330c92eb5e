// The stream thread: one read outstanding on the capture pin, up to three writes queued on
// the render pin, each block processed in between. Run() is the whole thread; OnCaptured() is
// the per-block path, as a sound server's process callback would be.
//
// The effect gets as long for a block as the output can wait: what is queued for playback
// when the block comes (render packets, and the device's own buffer when its driver says),
// never less than half a block. A slow moment of the plug-in then costs nothing audible
// where the output had audio to spare.
//
// After a dropout on either side the stream restarts both pins together, as full-duplex
// programs do: a render underrun pads the output with silence and a stall leaves captured
// blocks waiting, and without a restart that surplus stays in the loop as extra delay for
// the rest of the run. The restart drops what was waiting and returns the delay to two blocks.
#pragma once

#include "CStreamEngine.h"
#include "StreamPackets.h"

#include <chrono>
#include <cstdint>

class StreamLoop {
public:
    StreamLoop(CStreamEngine& engine, CStreamEngine::ThreadState& state);
    // Until the stop event, or a wait that failed. Returns without touching the engine when
    // Stop gave up on the thread while it was inside the plug-in.
    void Run();

private:
    enum class Step { kGoOn, kEnd, kAbandoned };

    // The stream.
    void OnStart();
    Step OnCaptured(int k); // capture packet k (0 to 2) completed
    bool ProcessBlock(std::int16_t* block); // false: abandoned inside the plug-in
    std::chrono::nanoseconds BlockBudget() const;
    Step WriteBlock(const std::int16_t* block);
    void WriteMic(const std::int16_t* block); // never waits: a block with no free packet is dropped

    // Waiting.
    bool Finished() const;
    DWORD WaitForCaptureOrControl();
    int WaitForRenderPacket(Step& step);
    Step OnQuiet(); // nothing came within the wait's time
    void QueueRead(int n);

    // Recovery.
    bool CaptureSucceeded(StreamPacket& captured, int k);
    bool RestartAfterDropout();
    void Restart();
    void Retire(StreamPacket& p);
    void Stop();
    void ReportGone(bool render);
    std::uint32_t Xruns() const;

    CStreamEngine& m_engine;
    CStreamEngine::ThreadState& m_state;
    StreamPackets& m_packets;
    IEffectHost* const m_host;
    CKsAudPin* const m_render;
    CKsAudPin* const m_capture;
    CKsAudPin* const m_mic; // the virtual microphone, or null
    const int m_frames;      // whole frames only: a partial frame at the end of a block never moves
    const ULONG m_wholeBytes;
    const DWORD m_blockMs;
    const DWORD m_renderWaitMs;
    HANDLE m_waits[5];       // capture packets, start, stop
    HANDLE m_renderWaits[4]; // render packets, stop
    HANDLE m_micWaits[3];    // virtual microphone packets

    bool m_running = false;         // between the start and stop events
    bool m_stopping = false;        // the stop event came
    bool m_stopRefused = false;     // the capture pin would not stop: its read never completes
    bool m_readOutstanding = false; // exactly one read is queued while streaming
    int m_nextRead = StreamPackets::kRender; // the read to queue when none is outstanding
    std::uint32_t m_xruns = 0;      // both pins' dropouts when the stream last (re)started
    std::chrono::steady_clock::time_point m_lastRestart;
};
