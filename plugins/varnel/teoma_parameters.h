// Varnel's five parameters: indices, names, labels and the mappings between the normalised
// values the host sees and the physical values the reverb and the displays use.
#pragma once

#include <cstdint>

namespace teoma {

enum Parameter : std::int32_t { kMix = 0, kPredelay, kDecay, kLpCut, kLevel, kNumParameters };

constexpr std::int32_t kNumPrograms = 24;

// Bases of the exponential Decay and size mappings (80/3 and 2000/3).
constexpr double kDecayBase = 26.666666666666668;
constexpr double kSizeBase = 666.6666666666666;

const char* parameterName(std::int32_t index);  // null outside 0..4
const char* parameterLabel(std::int32_t index); // null outside 0..4

// Top of the LP cut range for a sample rate: 16 kHz above 32 kHz, otherwise whole kilohertz
// below half the rate minus 500 Hz.
double lpCutCeiling(double sampleRate);

// Physical value of a normalised one: Mix as is, Predelay and Decay in ms, LP cut in Hz,
// Level in dB. Zero outside 0..4.
double physicalValue(std::int32_t index, double normalised, double sampleRate);

// The inverse, as the built-in programs are stored.
double normalisedValue(std::int32_t index, double physical, double sampleRate);

} // namespace teoma
