// Measures the stream's round trip when its output loops back into its input: a click is
// put into the captured stream and timed until it comes back through the loop. While it
// measures, the captured sound is replaced by silence so only the clicks circulate.
#pragma once

#include "StreamStats.h"

#include <atomic>
#include <vector>

class LatencyProbe : public IStreamProbe {
public:
    struct Trip {
        long frames; // the round trip
        long at;     // captured frames before the click came back (blocks dropped by restarts not counted)
    };

    LatencyProbe() { measured_.reserve(8192); } // the stream thread never allocates
    void OnCaptured(std::int16_t* block, int frames) override;
    // A click in flight was dropped with the blocks a restart discarded: send the next at once.
    void OnDiscontinuity() override;

    // Round trips measured so far, in order (read after the stream stopped).
    const std::vector<Trip>& Measurements() const { return measured_; }
    long Misses() const { return misses_; }
    // The latest round trip in frames, 0 until one was measured (readable while running).
    long Latest() const { return latest_.load(std::memory_order_relaxed); }

    static constexpr long kInterval = 12000; // a click every quarter second at most

private:
    static constexpr std::int16_t kClick = 20000;
    static constexpr std::int16_t kThreshold = 2000;
    static constexpr long kGiveUp = 96000; // two seconds without it coming back: missed
    static constexpr long kWarmUp = 24000;

    long position_ = 0; // captured frames so far
    long injectedAt_ = -1;
    long nextClick_ = kWarmUp;
    std::vector<Trip> measured_;
    long misses_ = 0;
    std::atomic<long> latest_{0};
};
