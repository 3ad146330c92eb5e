/*
 * Converts between the host's normalised values and physical units for the five parameters. Each
 * normalisedValue case inverts the matching physicalValue case, and both LP cut mappings depend on
 * the sample rate through lpCutCeiling.
 */
#include "teoma_parameters.h"

#include <algorithm>
#include <cmath>

namespace teoma {

namespace {
const char* const kNames[kNumParameters] = {"Mix", "Predelay", "Decay", "LP cut", "Level"};
// Each label is padded to four characters.
const char* const kLabels[kNumParameters] = {"    ", " ms ", " ms ", " Hz ", " dB "};

bool valid(std::int32_t index) {
    return index >= 0 && index < kNumParameters;
}
} // namespace

const char* parameterName(std::int32_t index) {
    return valid(index) ? kNames[index] : nullptr;
}

const char* parameterLabel(std::int32_t index) {
    return valid(index) ? kLabels[index] : nullptr;
}

double lpCutCeiling(double sampleRate) {
    if (sampleRate > 32000.0) return 16000.0;
    // At 22050 Hz: (11025 - 500) * 0.001 = 10.525, truncated to 10, gives 10000 Hz. Rates from 0
    // to 1000 Hz give 0.
    return 1000.0 * std::trunc((sampleRate * 0.5 - 500.0) * 0.001);
}

double physicalValue(std::int32_t index, double v, double sampleRate) {
    switch (index) {
    case kMix:
        return v;
    case kPredelay:
        return 1.0 + 249.0 * v;
    case kDecay:
        return 300.0 * std::pow(kDecayBase, v);
    case kLpCut:
        return 500.0 * std::pow(lpCutCeiling(sampleRate) / 500.0, v);
    case kLevel:
        // v = 5/6 gives 0 dB.
        return 3.0 - 18.0 * (1.0 - v);
    default:
        return 0.0;
    }
}

double normalisedValue(std::int32_t index, double p, double sampleRate) {
    switch (index) {
    case kMix:
        return p;
    case kPredelay:
        // A predelay below 1 ms maps to 0 rather than to a negative value.
        return (std::max(p, 1.0) - 1.0) / 249.0;
    case kDecay:
        return std::log(p / 300.0) / std::log(kDecayBase);
    case kLpCut: {
        double ceiling = lpCutCeiling(sampleRate);
        // log(0) is -inf, which turns every cut into 0 at a rate with no LP range.
        return ceiling > 0.0 ? std::log(p * 0.002) / std::log(ceiling * 0.002) : 0.0;
    }
    case kLevel:
        return 1.0 - (3.0 - p) / 18.0;
    default:
        return 0.0;
    }
}

} // namespace teoma
