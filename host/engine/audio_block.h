// Operations on the host's audio blocks: interleaved 16-bit signed stereo, left first.
#pragma once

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

} // namespace audioblock
