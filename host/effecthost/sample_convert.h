// The 16-bit block samples and the plug-ins' float samples (±1.0 full scale), shared by every
// effect host so that all formats sound the same.
#pragma once

#include <cmath>
#include <cstdint>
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

} // namespace sampleconvert
