// Sample conversion between a pin's PCM format and 16-bit values, for the drivers.
#pragma once

#include "ks_driver.h"

#include <cmath>

namespace ksp {

// A sample on the +-1.0 scale as 16-bit, rounded and clipped (an infinity to its rail). NaN,
// which no sound has, is silence.
inline int16_t Sample16FromUnit(float v) {
    if (v != v) return 0;
    const float s = v * 32768.0f;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lround(s));
}

inline int16_t ReadSample16(const BYTE* p, const PcmFormat& f) {
    if (f.isFloat) {
        float v;
        std::memcpy(&v, p, 4);
        return Sample16FromUnit(v);
    }
    switch (f.bits) {
    case 8:
        return static_cast<int16_t>((p[0] - 128) * 256);
    case 16:
        return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 24:
        return static_cast<int16_t>(p[1] | (p[2] << 8));
    default:
        return static_cast<int16_t>(p[2] | (p[3] << 8));
    }
}

inline void WriteSample16(BYTE* p, const PcmFormat& f, int16_t s) {
    if (f.isFloat) {
        float v = s / 32768.0f;
        std::memcpy(p, &v, 4);
        return;
    }
    uint16_t u = static_cast<uint16_t>(s);
    switch (f.bits) {
    case 8:
        p[0] = static_cast<BYTE>((s >> 8) + 128);
        break;
    case 16:
        p[0] = u & 0xFF, p[1] = u >> 8;
        break;
    case 24:
        p[0] = 0, p[1] = u & 0xFF, p[2] = u >> 8;
        break;
    default:
        p[0] = 0, p[1] = 0, p[2] = u & 0xFF, p[3] = u >> 8;
        break;
    }
}

} // namespace ksp
