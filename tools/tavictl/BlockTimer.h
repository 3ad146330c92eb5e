// Each streamed block's effect time and when it was captured, for measuring what a change of the
// chain costs the blocks around it. A probe: the engine calls it on the stream thread just before
// each block's effect, when the previous block's time is already in the engine's statistics, so
// each call takes the previous block's time from them (exact per block, no allocation). Another
// probe (the latency probe) may be chained behind it.
#pragma once

#include "StreamStats.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class BlockTimer : public IStreamProbe {
public:
    using Clock = std::chrono::steady_clock;
    struct Block {
        Clock::time_point captured; // just before its effect ran
        std::uint64_t effectNanos = 0;
    };

    // Keeps up to `capacity` blocks; the rest are not recorded.
    BlockTimer(const StreamStats& stats, std::size_t capacity, IStreamProbe* next = nullptr);
    void OnCaptured(std::int16_t* block, int frames) override;
    void OnDiscontinuity() override;

    // The blocks whose effect time is known (all but the last), in order; read after the stream stopped.
    std::vector<Block> Blocks() const;

private:
    const StreamStats& stats_;
    IStreamProbe* next_;
    std::vector<Clock::time_point> captured_;
    std::vector<std::uint64_t> nanosBefore_; // the statistics' total effect time at each capture
    std::size_t count_ = 0;
};
