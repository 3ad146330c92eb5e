// What a run of the stream thread did, readable from any thread while it runs.
#pragma once

#include "realtime.h"

#include <atomic>
#include <cstdint>

struct StreamStats {
    std::atomic<std::uint64_t> blocks{0};         // blocks captured, processed and queued for render
    std::atomic<std::uint64_t> droppedBlocks{0};  // blocks never played: no free render packet in time,
                                                  // or dropped by a restart after a dropout
    std::atomic<std::uint64_t> restarts{0};       // both pins restarted after a dropout
    std::atomic<std::uint64_t> effectNanos{0};    // time spent in the effect, all blocks
    std::atomic<std::uint64_t> effectMaxNanos{0}; // the slowest block
    std::atomic<std::uint64_t> readErrors{0};     // reads refused or completed with an error
    std::atomic<std::uint64_t> writeErrors{0};    // writes refused or completed with an error
    std::atomic<std::uint64_t> micDropped{0};     // blocks the virtual microphone had no room for
    std::atomic<bool> captureGone{false};         // the capture device disappeared
    std::atomic<bool> renderGone{false};          // the render device disappeared
    std::atomic<bool> realtime{false};            // the stream thread got real-time scheduling
    std::atomic<realtime::Grant> scheduling{realtime::Grant::None}; // and how

    void Reset() {
        blocks = droppedBlocks = restarts = effectNanos = effectMaxNanos = readErrors = writeErrors = micDropped = 0;
        captureGone = renderGone = realtime = false;
        scheduling = realtime::Grant::None;
    }
};

// Sees every captured block (after mono expansion, before the effect), on the stream thread.
// For measurements; it must not block.
class IStreamProbe {
public:
    virtual ~IStreamProbe() = default;
    virtual void OnCaptured(std::int16_t* block, int frames) = 0;
    // The stream restarted after a dropout: blocks were dropped and the devices start afresh.
    virtual void OnDiscontinuity() {}
};
