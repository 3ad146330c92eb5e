/*
 * Maps the selected parameter and the normalised values to what the LCD's columns and fields hold.
 * lcdColumns rotates the four parameters, lcdFieldValue gives each field its number, and the two
 * text conversions turn those numbers into labels and readings. Predelay's number is pushed below
 * -250, so lcdValueText can tell it from the other values by range alone.
 */
#include "teoma_lcd.h"

#include "teoma_parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace teoma {

std::array<std::int32_t, 4> lcdColumns(int selection) {
    const int first = selection >= 1 && selection <= kNumSelections ? selection - 1 : 0;
    std::array<std::int32_t, 4> columns{};
    // Selection 3 gives the columns 2, 3, 0, 1: Decay, LP cut, Mix, Predelay.
    for (int i = 0; i < 4; ++i) columns[i] = (first + i) % kNumSelections;
    return columns;
}

int previousSelection(int selection) {
    return selection <= 1 ? kNumSelections : selection - 1;
}

int nextSelection(int selection) {
    return selection >= kNumSelections ? 1 : selection + 1;
}

float lcdFieldValue(std::int32_t parameter, float v, double sampleRate) {
    switch (parameter) {
    case kMix:
        return v;
    case kPredelay:
        return 249.0f * v + 1.0f - 501.0f;
    case kDecay:
        return static_cast<float>(300.0 * std::pow(kDecayBase, v));
    case kLpCut:
        return static_cast<float>(500.0 * std::pow(lpCutCeiling(sampleRate) * 0.002, v));
    default:
        return 0.0f;
    }
}

float levelReadoutValue(float v) {
    return 3.0f - 18.0f * (1.0f - v);
}

void lcdLabelText(float value, char* text) {
    static const char* const kLabels[] = {"Mix", "Predly", "Decay", "LP Cut"};
    text[0] = 0;
    // A label number is truncated, so 2.7 shows Predly.
    if (!(value >= 1.0f && value < 5.0f)) return; // also NaN
    std::strcpy(text, kLabels[static_cast<int>(value) - 1]);
}

void lcdValueText(float value, char* text) {
    if (std::isnan(value)) {
        text[0] = 0;
        return;
    }
    if (value > 1.0f) {
        std::snprintf(text, kLcdTextSize, "%2.0f", value);
    } else if (value >= -250.0f) {
        std::snprintf(text, kLcdTextSize, "%2.2f", value);
        // 0 dB is stored as 5/6 in single precision and lands a hair below zero: a reading of
        // zero carries no sign, or it would look like a cut.
        if (std::strcmp(text, "-0.00") == 0) std::strcpy(text, "0.00");
    } else {
        // Predelay's field is 249v - 500, so shifted is 249v: v = 0 reads 0, and v = 1, which
        // gives 249, reads 250.
        float shifted = value + 500.0f;
        if (shifted == 249.0f) shifted = 250.0f;
        std::snprintf(text, kLcdTextSize, "%2.0f", shifted);
    }
}

} // namespace teoma
