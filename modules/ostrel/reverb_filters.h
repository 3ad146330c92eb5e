// The two building blocks of the reverb: a damped feedback comb and a feedback all-pass, each on a
// delay buffer owned by the reverb. Samples read back as zero or denormal are flushed to exact zero so
// silence costs no denormal arithmetic.
#pragma once

#include <bit>
#include <cstdint>

namespace ostrel {

// Zero when the exponent bits are all zero (zero or denormal), else x unchanged.
inline float flushDenormal(float x) {
    return (std::bit_cast<std::uint32_t>(x) & 0x7F800000u) != 0 ? x : 0.0f;
}

struct CombFilter {
    float feedback = 0.0f;
    float store = 0.0f; // the one-pole low-pass in the loop
    float damp1 = 0.0f;
    float damp2 = 0.0f;
    float* buffer = nullptr;
    int length = 0;
    int index = 0;

    float process(float x) {
        const float out = flushDenormal(buffer[index]);
        store = flushDenormal(damp1 * store + damp2 * out);
        buffer[index] = store * feedback + x;
        if (++index == length) index = 0;
        return out;
    }
};

struct AllpassFilter {
    float feedback = 0.0f;
    float* buffer = nullptr;
    int length = 0;
    int index = 0;

    float process(float x) {
        const float b = flushDenormal(buffer[index]);
        const float result = b - x;
        buffer[index] = x + b * feedback;
        if (++index == length) index = 0;
        return result;
    }
};

} // namespace ostrel
