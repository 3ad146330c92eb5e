// Sample conversion between a pin's PCM format and 16-bit values, for the drivers.
#pragma once

#include "ks_driver.h"

#include <cmath>

namespace ksp {

// A sample on the +-1.0 scale as 16-bit, rounded and clipped.
inline int16_t Sample16FromUnit(float v) {
    long s = std::lround(v * 32768.0f);
    return static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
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
