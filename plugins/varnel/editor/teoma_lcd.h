// What Varnel's LCD shows: which parameter sits in which column for a selection, the number
// each value field holds, and the two text conversions the fields apply to their numbers.
#pragma once

#include <array>
#include <cstdint>

namespace teoma {

// Selections 1..4 edit Mix, Predelay, Decay and LP cut (parameter index = selection - 1).
constexpr int kNumSelections = 4;

// The parameter indices of columns 1..4: the four in their order, rotated so that the
// selected one comes first. Any selection outside 1..4 counts as 1.
std::array<std::int32_t, 4> lcdColumns(int selection);

// Selection one step left (1 wraps to 4) or right (4 wraps to 1).
int previousSelection(int selection);
int nextSelection(int selection);

// The number a value field holds for a parameter's normalised value. Predelay is stored
// shifted below -250 so that the value conversion shows it as whole milliseconds from 0.
float lcdFieldValue(std::int32_t parameter, float normalised, double sampleRate);

// The level readout's number: the Level parameter in dB.
float levelReadoutValue(float normalised);

// Text conversions of the fields; text holds at least kLcdTextSize bytes.
constexpr int kLcdTextSize = 32;
// 1 "Mix", 2 "Predly", 3 "Decay", 4 "LP Cut" (the value truncated); anything else is empty.
void lcdLabelText(float value, char* text);
// Above 1 a whole number; from -250 to 1 two decimals; below -250 the shifted predelay.
void lcdValueText(float value, char* text);

} // namespace teoma
