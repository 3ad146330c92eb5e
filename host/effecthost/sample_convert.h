// The 16-bit block samples and the plug-ins' float samples (±1.0 full scale), and the block's
// interleaved stereo to and from the plug-in's channels; shared by every effect host so that
// all formats sound the same.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sampleconvert {

constexpr float kToFloat = 1.0f / 32768.0f;
constexpr float kToInt = 32768.0f;

// Back to 16 bits: truncation toward zero, saturating instead of wrapping (an overload must
// clip, not turn into a loud crackle). A sample that is not a finite number is the plug-in's
// failure, not a loud sound: it becomes silence (an infinity would otherwise play full scale)
// and sets bad, for the host to count.
inline std::int16_t ToSample(float x, bool& bad) {
    if (!(std::fabs(x) <= std::numeric_limits<float>::max())) {
        bad = true;
        return 0;
    }
    const float s = x * kToInt;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(s));
}

inline std::int16_t ToSample(float x) {
    bool bad = false;
    return ToSample(x, bad);
}

// The block's frames into the plug-in's inputs: two inputs get left and right; one input, or
// more than two, each get the mono mix (a voice effect's inputs all want the voice).
inline void Deinterleave(const std::int16_t* block, int frames, float* const* inputs, int channels) {
    if (channels == 2) {
        float* left = inputs[0];
        float* right = inputs[1];
        for (int i = 0; i < frames; ++i) {
            left[i] = block[2 * i] * kToFloat;
            right[i] = block[2 * i + 1] * kToFloat;
        }
        return;
    }
    float* mix = inputs[0];
    for (int i = 0; i < frames; ++i)
        mix[i] = (static_cast<float>(block[2 * i]) + static_cast<float>(block[2 * i + 1])) * 0.5f * kToFloat;
    for (int c = 1; c < channels; ++c) std::memcpy(inputs[c], mix, sizeof(float) * static_cast<std::size_t>(frames));
}

// The plug-in's left and right outputs (the same one for a mono plug-in) back into the block.
// Returns how many samples were not finite numbers (played as silence).
inline std::uint64_t Interleave(const float* left, const float* right, int frames, std::int16_t* block) {
    std::uint64_t broken = 0;
    for (int i = 0; i < frames; ++i) {
        bool badLeft = false, badRight = false;
        block[2 * i] = ToSample(left[i], badLeft);
        block[2 * i + 1] = ToSample(right[i], badRight);
        broken += static_cast<std::uint64_t>(badLeft) + static_cast<std::uint64_t>(badRight);
    }
    return broken;
}

} // namespace sampleconvert
