/*
 * Checks the form's layout table. Control names must be unique, and every control except the
 * renderer must lie inside kFormWidth by kFormHeight. Find must resolve names, giving null for
 * unknown ones. Parameters 3 to 26 must each belong to exactly one control, with defaults in the
 * control range. PictureSize must give each listed control and role the expected dimensions.
 */
#include "kessa_form.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kessa::form;

TEST(KessaForm, ControlsFitTheFormAndNamesAreUnique) {
    std::set<std::string_view> names;
    for (const Control& c : Controls()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        if (c.kind == Kind::Renderer) continue; // the renderer component pokes out at the right edge
        EXPECT_GE(c.rect.x, 0) << c.name;
        EXPECT_GE(c.rect.y, 0) << c.name;
        EXPECT_LE(c.rect.Right(), kFormWidth) << c.name;
        EXPECT_LE(c.rect.Bottom(), kFormHeight) << c.name;
    }
    EXPECT_EQ(Find("AboutImage"), &AboutPicture());
    EXPECT_EQ(Find("NoSuchControl"), nullptr);
}

// Every parameter from 3 to 26 is reachable from exactly one control (a plot covers four).
TEST(KessaForm, ParametersAreCoveredOnce) {
    std::multiset<int> numbers;
    for (const Control& c : Controls()) {
        // A negative controller number marks a control bound to no parameter, so it is left out of
        // the count.
        if (c.controllerNumber < 0) continue;
        // A frequency plot claims 2 * kEQBands consecutive numbers, starting at its own controller
        // number.
        const int count = c.kind == Kind::FrequencyPlot ? 2 * kEQBands : 1;
        for (int i = 0; i < count; ++i) numbers.insert(c.controllerNumber + i);
        EXPECT_GE(c.defaultValue, kControlMin) << c.name;
        EXPECT_LE(c.defaultValue, kControlMax) << c.name;
    }
    for (int n = 3; n <= 26; ++n) EXPECT_EQ(numbers.count(n), 1u) << n;
    // Together with the check on each number, a total of 24 rules out any number outside 3..26 and
    // any repeat.
    EXPECT_EQ(numbers.size(), 24u);
}

TEST(KessaForm, PictureSizesFollowTheControls) {
    struct Case {
        const char* control;
        Role role;
        int width, height;
    };
    // The knob strip's height is 128 frames of 41 pixels, the smallest frame count
    // GenerateKnobList renders.
    const Case cases[] = {
        {"BackgroundImage", Role::Picture, 521, 403}, {"KnobImageList", Role::Frames, 41, 41 * 128},
        {"EarlyScrollBar", Role::Rail, 36, 194},      {"EarlyScrollBar", Role::RailShadow, 36, 194},
        {"EarlyScrollBar", Role::Thumb, 34, 20},      {"VUMeterBoxR", Role::OnGlyph, 10, 131},
        {"KnobValueLabelBox", Role::Glyph, 40, 16},   {"InClipRSwitch", Role::DownOffGlyph, 10, 8},
        {"AboutImage", Role::Picture, 308, 141},
    };
    for (const Case& k : cases) {
        const Control* c = Find(k.control);
        ASSERT_NE(c, nullptr) << k.control;
        EXPECT_TRUE(HasRole(c->roles, k.role)) << k.control << "." << RoleName(k.role);
        const Size s = PictureSize(*c, k.role);
        EXPECT_EQ(s.width, k.width) << k.control;
        EXPECT_EQ(s.height, k.height) << k.control;
    }
    // Only the right input lamp has pressed pictures.
    EXPECT_FALSE(HasRole(Find("InClipLSwitch")->roles, Role::DownGlyph));
}
