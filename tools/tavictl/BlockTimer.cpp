/*
 * Records each streamed block's capture time and the statistics' running effect-time total, after
 * passing the call to any chained probe. Blocks then subtracts consecutive totals, so block i's
 * time is nanosBefore_[i + 1] minus nanosBefore_[i].
 */
#include "BlockTimer.h"

BlockTimer::BlockTimer(const StreamStats& stats, std::size_t capacity, IStreamProbe* next)
    : stats_(stats), next_(next), captured_(capacity), nanosBefore_(capacity) {}

void BlockTimer::OnCaptured(std::int16_t* block, int frames) {
    if (next_) next_->OnCaptured(block, frames);
    // Once full, later blocks are dropped: the vectors are sized at construction and never grow on
    // the stream thread.
    if (count_ == captured_.size()) return;
    captured_[count_] = Clock::now();
    nanosBefore_[count_] = stats_.effectNanos.load(std::memory_order_relaxed);
    ++count_;
}

void BlockTimer::OnDiscontinuity() {
    if (next_) next_->OnDiscontinuity();
}

std::vector<BlockTimer::Block> BlockTimer::Blocks() const {
    std::vector<Block> blocks;
    for (std::size_t i = 0; i + 1 < count_; ++i)
        blocks.push_back({captured_[i], nanosBefore_[i + 1] - nanosBefore_[i]});
    return blocks;
}
