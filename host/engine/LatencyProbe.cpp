/*
 * Times clicks around the loop in captured-frame positions: each block is searched for the click
 * in flight, whose trip is kept while reserved room remains, or counted missed after kGiveUp
 * frames; then the block is silenced and, with no click in flight and its time reached, a new
 * click starts it.
 */
#include "LatencyProbe.h"

#include <cstdlib>
#include <cstring>

void LatencyProbe::OnCaptured(std::int16_t* block, int frames) {
    if (injectedAt_ >= 0) {
        for (int i = 0; i < frames; ++i) {
            // A frame is the returning click once either channel reaches kThreshold; quieter
            // frames are passed over.
            if (std::abs(block[2 * i]) < kThreshold && std::abs(block[2 * i + 1]) < kThreshold) continue;
            const long trip = position_ + i - injectedAt_;
            if (measured_.size() < measured_.capacity()) measured_.push_back({trip, position_ + i});
            latest_.store(trip, std::memory_order_relaxed);
            injectedAt_ = -1;
            break;
        }
        if (injectedAt_ >= 0 && position_ + frames - injectedAt_ > kGiveUp) {
            ++misses_;
            injectedAt_ = -1;
        }
    }
    std::memset(block, 0, sizeof(std::int16_t) * 2 * static_cast<std::size_t>(frames));
    if (injectedAt_ < 0 && position_ >= nextClick_ && frames > 0) {
        block[0] = block[1] = kClick;
        injectedAt_ = position_;
        nextClick_ = position_ + kInterval;
    }
    position_ += frames;
}

void LatencyProbe::OnDiscontinuity() {
    if (injectedAt_ < 0) return;
    injectedAt_ = -1;
    if (position_ >= kWarmUp) nextClick_ = position_;
}
