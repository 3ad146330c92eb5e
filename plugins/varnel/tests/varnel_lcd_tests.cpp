// The LCD's column rotation and the text conversions of its fields.
#include "teoma_lcd.h"
#include "teoma_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace teoma;

namespace {

// Copies the label from its fixed kLcdTextSize buffer into a std::string, so EXPECT_EQ compares
// text rather than pointers.
std::string label(float value) {
    char text[kLcdTextSize];
    lcdLabelText(value, text);
    return text;
}

// The same wrapping for lcdValueText, the text a field's number is shown as.
std::string shown(float value) {
    char text[kLcdTextSize];
    lcdValueText(value, text);
    return text;
}

} // namespace

// A selection s in 1..4 rotates the four parameters left by s − 1, which puts the selected one in
// the first column: 3 gives Decay, LP Cut, Mix, Predelay.
TEST(VarnelLcd, ColumnsRotateTheSelectedParameterFirst) {
    using Columns = std::array<std::int32_t, 4>;
    EXPECT_EQ(lcdColumns(1), (Columns{kMix, kPredelay, kDecay, kLpCut}));
    EXPECT_EQ(lcdColumns(2), (Columns{kPredelay, kDecay, kLpCut, kMix}));
    EXPECT_EQ(lcdColumns(3), (Columns{kDecay, kLpCut, kMix, kPredelay}));
    EXPECT_EQ(lcdColumns(4), (Columns{kLpCut, kMix, kPredelay, kDecay}));
    // Any selection outside 1..4, including zero and negatives, gets the layout of selection 1.
    for (int outside : {0, 5, -1, 100}) EXPECT_EQ(lcdColumns(outside), lcdColumns(1)) << outside;
}

// Selections are 1-based and cycle over four: stepping back from 1 lands on 4, and stepping
// forward from 4 lands on 1.
TEST(VarnelLcd, SelectionStepsWrapAround) {
    EXPECT_EQ(previousSelection(1), 4);
    EXPECT_EQ(previousSelection(3), 2);
    EXPECT_EQ(nextSelection(4), 1);
    EXPECT_EQ(nextSelection(2), 3);
}

// The cases read the value by its whole part, 1.5 as Mix and 4.9 as LP Cut; anything below 1, from
// 5 up, or negative gives an empty label.
TEST(VarnelLcd, LabelConversion) {
    const struct {
        float value;
        const char* text;
    } cases[] = {{1.0f, "Mix"}, {2.0f, "Predly"}, {3.0f, "Decay"}, {4.0f, "LP Cut"}, {4.9f, "LP Cut"},
                 {1.5f, "Mix"}, {0.0f, ""},       {0.99f, ""},     {5.0f, ""},       {-1.0f, ""}};
    for (const auto& c : cases) EXPECT_EQ(label(c.value), c.text) << c.value;
    // NaN also gives an empty label.
    EXPECT_EQ(label(std::nanf("")), "");
}

// Each entry pins one format: 0.5 and −15 get two decimals, 1200 prints whole, 1.5 rounds to a
// padded " 2", and values below −250 print as a different whole reading, −251 as "250".
TEST(VarnelLcd, ValueConversion) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.50"},   {1.0f, "1.00"},   {0.0f, "0.00"},     {1200.0f, "1200"},    {10000.0f, "10000"},
        {3.0f, " 3"},     {1.5f, " 2"},     {-15.0f, "-15.00"}, {-250.0f, "-250.00"}, {-468.0f, "32"},
        {-251.0f, "250"}, {-252.0f, "248"}, {-500.0f, " 0"},    {-1e-6f, "0.00"}, // a zero reading carries no
                                                                                  // sign
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.value), c.text) << c.value;
}

// The first four values are the default program's normalized settings, the same ones the network
// tests use; each is turned into display units at the given rate before formatting.
TEST(VarnelLcd, FieldValuesOfTheDefaultProgramAndTheExtremes) {
    const double fs = 44100.0;
    EXPECT_EQ(shown(lcdFieldValue(kMix, 0.5f, fs)), "0.50");
    EXPECT_EQ(shown(lcdFieldValue(kPredelay, 0.128514f, fs)), "32"); // 33 ms applied, 32 shown
    EXPECT_EQ(shown(lcdFieldValue(kDecay, 0.422211f, fs)), "1200");
    EXPECT_EQ(shown(lcdFieldValue(kLpCut, 0.864386f, fs)), "10000");
    EXPECT_EQ(shown(lcdFieldValue(kPredelay, 1.0f, fs)), "250");
    EXPECT_EQ(shown(lcdFieldValue(kPredelay, 0.0f, fs)), " 0");
    // Decay reads 300 at its bottom and 8000 at its top, while Predelay spans 0 to 250.
    EXPECT_EQ(shown(lcdFieldValue(kDecay, 0.0f, fs)), "300");
    EXPECT_EQ(shown(lcdFieldValue(kDecay, 1.0f, fs)), "8000");
    // The LP range follows the rate: 10 kHz at the top at 22050 Hz.
    EXPECT_EQ(shown(lcdFieldValue(kLpCut, 1.0f, 22050.0)), "10000");
    EXPECT_EQ(shown(lcdFieldValue(kLpCut, 1.0f, 48000.0)), "16000");
    // The bottom of the LP range stays at 500 at 48 kHz; only the top follows the rate.
    EXPECT_EQ(shown(lcdFieldValue(kLpCut, 0.0f, 48000.0)), "500");
}

// All four cases fit a straight line, readout = 18·level − 15: level 0.5 gives 9 − 15 = −6, and
// 5/6 gives 0.
TEST(VarnelLcd, LevelReadout) {
    EXPECT_EQ(shown(levelReadoutValue(1.0f)), " 3");
    EXPECT_EQ(shown(levelReadoutValue(0.0f)), "-15.00");
    EXPECT_EQ(shown(levelReadoutValue(5.0f / 6.0f)), "0.00");
    EXPECT_EQ(shown(levelReadoutValue(0.5f)), "-6.00");
}
