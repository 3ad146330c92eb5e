// Operations on the host's audio blocks: interleaved 16-bit signed stereo, left first.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace audioblock {

constexpr int kSampleRate = 48000;
constexpr int kBytesPerFrame = 4;
constexpr int kBytesPerMs = kSampleRate / 1000 * kBytesPerFrame;

// s := s * volume / 100 with a 32-bit product and truncation toward zero; volume in 0..100.
inline void ApplyVolume(std::int16_t* samples, std::size_t count, int volume) {
    if (volume == 100) return;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(samples[i]) * volume / 100);
}

// How long the effect may take with a block before the output runs dry: what is queued ahead
// of it (render packets not yet played, less the one playing now, which may be nearly done, and
// what the device holds beyond them, when it says: deviceFrames < 0 is unknown), less a margin
// for the write (a quarter of a block, at least 0.5 ms: the device's thread wakes well within
// that at real-time priority). Never less than half a block, the budget
// a block had before the output's depth was known.
inline std::chrono::nanoseconds BlockBudget(int blockFrames, int queuedPackets, long deviceFrames) {
    auto ns = [](long long frames) { return frames * 1'000'000'000LL / kSampleRate; };
    const long long block = ns(blockFrames);
    const long long ahead = std::max(0, queuedPackets - 1) * block + ns(std::max(0L, deviceFrames));
    const long long margin = std::max(500'000LL, block / 4);
    return std::chrono::nanoseconds(std::max(block / 2, ahead - margin));
}

} // namespace audioblock
