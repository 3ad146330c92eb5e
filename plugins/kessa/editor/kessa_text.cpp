#include "kessa_text.h"

#include "AParametricEQ.h"
#include "programs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kessa {

std::string FloatToStrD(double x) {
    const std::int32_t n = RoundHalfEven(x * 10.0);
    const long long a = std::llabs(static_cast<long long>(n));
    const std::string digits = std::to_string(a / 10) + "." + std::to_string(a % 10);
    return n < 0 ? "-" + digits : digits;
}

std::string SingleToDBStr(double x) {
    if (x < 1e-9) return "Off";
    return FloatToStrD(20.0 * std::log10(x));
}

std::string KnobValueText(int number, float v) {
    switch (number) {
    case kParamReverbTime: {
        if (v > 0.999f) return "Freeze";
        // The effect decays a value stored below 0 like 0; it reads out so.
        if (!(v > 0.0f)) v = 0.0f;
        // Time for the late tail to fall by 60 dB at the comb feedback this value gives.
        const double t = std::log(0.001) / std::log(0.5 + 0.5 * std::pow(v, 0.2)) * 1000.0 / 44100.0;
        return FloatToStrD(t) + " s";
    }
    case kParamInputMix:
        if (v < 0.49f) return std::to_string(RoundHalfEven((0.5 - v) * 200.0)) + " Inv";
        if (v < 0.51f) return "Mono";
        return std::to_string(RoundHalfEven((v - 0.5) * 200.0)) + " Dir";
    case kParamPreDelay:
        // The effect delays by nothing for a value stored below 0.
        return std::to_string(RoundHalfEven(std::max(v, 0.0f) * 100.0)) + " ms";
    case kParamGate:
        if (v > 0.0f) return std::to_string(RoundHalfEven((v - 1.1) * 60.0)) + " dB";
        return "Off";
    default:
        return std::to_string(RoundHalfEven(v * 100.0));
    }
}

} // namespace kessa
