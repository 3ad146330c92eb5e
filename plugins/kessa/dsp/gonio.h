// The goniometer capture shared by the audio thread (writer) and the editor (reader)
// without locks: a sequence counter that is odd while the writer is inside, and sample
// slots stored with release and loaded with acquire (plain moves on x86), so a reader that
// sees any sample of a pass also sees the counter that pass made odd. No standalone fences,
// which ThreadSanitizer cannot follow. The writer never waits; a reader that meets a write
// tries again a few times and otherwise keeps its previous picture.
#pragma once

#include "samples.h"

#include <atomic>
#include <cstdint>

namespace kessa {

class TGonioWrite {
public:
    explicit TGonioWrite(std::atomic<std::uint32_t>& sequence) : sequence_(sequence) {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    ~TGonioWrite() {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    TGonioWrite(const TGonioWrite&) = delete;
    TGonioWrite& operator=(const TGonioWrite&) = delete;

    static void Store(float& slot, float value) {
        std::atomic_ref<float>(slot).store(value, std::memory_order_release);
    }

private:
    std::atomic<std::uint32_t>& sequence_;
};

// Copies frames of buffer into left and right (each at least frames long) as one
// consistent snapshot. False when every try met a write (the copy may then be torn).
// sequenceOut receives the counter the snapshot belongs to.
inline bool ReadGonioSnapshot(const TStereoSample32& buffer, const std::atomic<std::uint32_t>& sequence,
                              float* left, float* right, std::int32_t frames, std::uint32_t* sequenceOut) {
    if (!buffer.left.data || !buffer.right.data) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] = std::atomic_ref<float>(buffer.left.data[i]).load(std::memory_order_acquire);
            right[i] = std::atomic_ref<float>(buffer.right.data[i]).load(std::memory_order_acquire);
        }
        if (sequence.load(std::memory_order_relaxed) == before) {
            if (sequenceOut) *sequenceOut = before;
            return true;
        }
    }
    if (sequenceOut) *sequenceOut = sequence.load(std::memory_order_relaxed);
    return false;
}

} // namespace kessa
