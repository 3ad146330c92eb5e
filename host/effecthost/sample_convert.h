// The 16-bit block samples and the plug-ins' float samples (±1.0 full scale), shared by every
// effect host so that all formats sound the same.
#pragma once

#include <cstdint>

namespace sampleconvert {

constexpr float kToFloat = 1.0f / 32768.0f;
constexpr float kToInt = 32768.0f;

// Back to 16 bits: truncation toward zero, saturating instead of wrapping (an overload must
// clip, not turn into a loud crackle). NaN, which no sound has, becomes silence.
inline std::int16_t ToSample(float x) {
    float s = x * kToInt;
    if (!(s == s)) return 0;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(s));
}

} // namespace sampleconvert
