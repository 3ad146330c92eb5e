// Kessa's controls on the kit's off-screen backend: value models, mouse, wheel and keys,
// and what they paint.
#include "kessa_text.h"
#include "TEQFrequencyPlot.h"
#include "TGlyphScrollBar.h"
#include "TGlyphSwitch.h"
#include "TGoniometer.h"
#include "TKnobList.h"
#include "TLevelBox.h"
#include "gonio.h"

#include "Frame.h"
#include "OffscreenBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kessa {
namespace {

using ui::Point;

// Flushes first so pending cairo drawing reaches memory. The stride is in bytes, so the row is
// found on the byte pointer before indexing x as a 32-bit pixel.
std::uint32_t PixelAt(const ui::Frame& f, int x, int y) {
    cairo_surface_t* s = f.Image();
    cairo_surface_flush(s);
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                  y * cairo_image_surface_get_stride(s))[x];
}

// Repeatable white noise in -1..1 for the scope's inputs.
struct Noise {
    // A linear congruential step. The top 24 bits of the seed, minus 2^23, are scaled by 2^-23,
    // giving values from -1 up to just under 1.
    std::uint32_t seed;
    float operator()() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
};

ui::Image Solid(int w, int h, std::uint32_t argb) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h), argb);
    return ui::Image::FromArgb(px.data(), w, h);
}

TEST(KessaText, ReadOuts) {
    struct Case {
        int number;
        float value;
        const char* text;
    };
    // The stored values below 0 for numbers 4 and 12 read the same as 0: "0.2 s" and "0 ms".
    const Case cases[] = {
        {8, 0.5f, "Mono"},   {8, 0.25f, "50 Inv"}, {8, 1.0f, "100 Dir"}, {8, 0.495f, "Mono"},
        {13, 0.0f, "Off"},   {13, 1.0f, "-6 dB"},  {12, 0.37f, "37 ms"}, {4, 0.425f, "1.9 s"},
        {4, 1.0f, "Freeze"}, {5, 0.333f, "33"},    {14, 0.5f, "50"},
        // Stored below 0: read out as the effect uses them, as 0.
        {4, -0.3f, "0.2 s"}, {4, 0.0f, "0.2 s"},   {12, -0.3f, "0 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnobValueText(c.number, c.value), c.text) << c.number << " " << c.value;

    EXPECT_EQ(SingleToDBStr(0.0), "Off");
    // 0.7937^3 is about 0.499999, so the input is about 0.999998 and its level is about -0.00001
    // dB. This rounds to "0.0", without a sign. By the same rule, 2.0 gives 20·log10(2) = 6.02,
    // which reads "6.0".
    EXPECT_EQ(SingleToDBStr(2.0 * std::pow(0.7937, 3.0)), "0.0");
    EXPECT_EQ(SingleToDBStr(2.0), "6.0");
    // Worked roundings at one decimal. -3.25 gives -32.5, which halves to even as -32 and reads
    // "-3.2". -0.04 gives -0.4, which rounds to 0 and reads "0.0" with no minus sign. -0.06 gives
    // -0.6, which rounds to -1 and reads "-0.1".
    for (auto [x, text] : {std::pair{6.02, "6.0"},
                           {0.5, "0.5"},
                           {-3.25, "-3.2"},
                           {0.0, "0.0"},
                           {123.44, "123.4"},
                           {-0.04, "0.0"},
                           {-0.06, "-0.1"}})
        EXPECT_EQ(FloatToStrD(x), text) << x;
}

struct Controls : ::testing::Test {
    ui::Frame frame{300, 250};
    // `screen` injects the synthetic presses, moves, wheel turns and keys; `frame.Idle()` then
    // delivers them and paints.
    ui::OffscreenBackend* screen = frame.OpenOffscreen();
};

struct KnobFixture : Controls {
    // A 41×41 knob at (10,10) with no margin, so its circle is centred near (30,30). Controller 4
    // and default 70 are what the drag, report and Ctrl-click tests expect.
    TKnobList* knob = frame.Add<TKnobList>(ui::Rect{10, 10, 41, 41});
    int changes = 0, ends = 0;
    std::vector<std::pair<int, float>> controller;

    KnobFixture() {
        knob->ControllerNumber = 4;
        knob->DefaultValue = 70;
        knob->Margin = 0;
        knob->OnChange = [this](TKnobList&) { ++changes; };
        knob->OnChangeEnd = [this](TKnobList&) { ++ends; };
        knob->OnControllerChange = [this](TController*, int n, float v) { controller.emplace_back(n, v); };
    }
};

TEST_F(KnobFixture, ValueModelAndSilentSetter) {
    // Values run 0..200. Position 100 is 0.5 in the float scale, and 16384 in the 0..32768 integer
    // scale.
    knob->SetValue(100);
    EXPECT_EQ(changes, 1);
    EXPECT_FLOAT_EQ(knob->GetControllerValueS(), 0.5f);
    EXPECT_EQ(knob->GetControllerValue(), 16384);
    // The silent setter moves the value without firing OnChange: 0.505 × 200 = 101.
    knob->SetControllerValueSSilent(0.505f);
    EXPECT_EQ(knob->Value(), 101);
    EXPECT_EQ(changes, 1);
    knob->SetControllerValueSSilent(7.0f); // clamped
    EXPECT_EQ(knob->Value(), 200);
    knob->SetValue(-3);
    EXPECT_EQ(knob->Value(), 0);
    knob->SetControllerValue(32768);
    EXPECT_EQ(knob->Value(), 200);
    knob->SetMax(100); // Max re-clamps the value
    EXPECT_EQ(knob->Value(), 100);
    // With Min = Max = 100 the range is empty. SetValue neither moves the value nor reports a
    // change.
    knob->SetMin(100); // Min = Max: changes are ignored
    const int before = changes;
    knob->SetValue(5);
    EXPECT_EQ(knob->Value(), 100);
    EXPECT_EQ(changes, before);
}

TEST_F(KnobFixture, DragCountsOneStepPerFivePixelsAndPutsThePointerBack) {
    knob->SetValue(100);
    changes = 0;
    const Point press{30, 30};
    screen->Press(press);
    frame.Idle();
    EXPECT_TRUE(screen->CursorHidden());
    // Each one-pixel move is warped back to the press point, yet the travel accumulates. Five such
    // moves make 5 px, which is one step: 100 → 101.
    for (int i = 0; i < 5; ++i) {
        screen->Move({press.x, press.y - 1}); // one pixel up, then warped back
        frame.Idle();
        EXPECT_EQ(screen->Pointer(), press);
    }
    EXPECT_EQ(knob->Value(), 101);
    // Ten pixels down at 5 px a step is two steps down: 101 → 99.
    screen->Move({press.x, press.y + 10}); // ten down: two steps
    frame.Idle();
    EXPECT_EQ(knob->Value(), 99);
    // During the drag only OnChange fires. The end report and the single controller message wait
    // for the release.
    EXPECT_EQ(ends, 0);
    screen->Release(press);
    frame.Idle();
    EXPECT_FALSE(screen->CursorHidden());
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(controller.size(), 1u);
    EXPECT_EQ(controller[0].first, 4);
    // The controller gets the value in the 0..32768 scale: 99/200 = 0.495, times 32768 is
    // 16220.16, which rounds to 16220.
    EXPECT_EQ(controller[0].second, std::round(0.495f * 32768));
}

TEST_F(KnobFixture, DragPastTheEndsDoesNotStoreTravel) {
    knob->SetValue(199);
    screen->Press({30, 30});
    // From 199 the top is one step (5 px) away. The other 25 px of the 30 px move are dropped, not
    // banked.
    screen->Move({30, 0}); // 30 px up: the top is 5 px away
    frame.Idle();
    EXPECT_EQ(knob->Value(), 200);
    // Because no overshoot was stored, 5 px down leaves the top at once. Had the overshoot been
    // stored, it would take 30 px.
    screen->Move({30, 35}); // 5 px down comes straight off the top
    frame.Idle();
    EXPECT_EQ(knob->Value(), 199);
    screen->Release({30, 30});
    frame.Idle();
}

TEST_F(KnobFixture, ReleaseWithoutChangeReportsNothing) {
    screen->Press({30, 30});
    // 2 px is under the 5 px step, so the value never changes. The release then reports neither an
    // end nor a controller value.
    screen->Move({30, 28}); // less than a step
    screen->Release({30, 30});
    frame.Idle();
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(controller.empty());
}

TEST_F(KnobFixture, WheelKeysAndCtrlClick) {
    knob->SetValue(100);
    // One wheel notch is two steps: +1 takes 100 → 102, and -3 takes 102 → 96.
    screen->Wheel({30, 30}, 1);
    frame.Idle();
    EXPECT_EQ(knob->Value(), 102);
    screen->Wheel({30, 30}, -3);
    frame.Idle();
    EXPECT_EQ(knob->Value(), 96);
    knob->TabStop = true;
    // Ctrl with the click resets to DefaultValue 70 instead of starting a drag.
    screen->Press({30, 30}, ui::Button::Left, ui::kCtrl);
    screen->Release({30, 30}, ui::Button::Left, ui::kCtrl);
    frame.Idle();
    EXPECT_EQ(knob->Value(), 70);
    knob->SetFocus();
    // Each arrow key is one step: 70 + 1 + 1 - 1 = 71.
    screen->Key(ui::Key::Up);
    screen->Key(ui::Key::Up);
    screen->Key(ui::Key::Down);
    frame.Idle();
    EXPECT_EQ(knob->Value(), 71);
}

TEST_F(KnobFixture, HoverReportsEveryMoveAndCornersOutsideTheCircleAreNotTheKnob) {
    int hovers = 0;
    knob->OnMouseMove = [&](TKnobList&) { ++hovers; };
    screen->Move({30, 30});
    frame.Idle();
    screen->Move({31, 30});
    frame.Idle();
    EXPECT_EQ(hovers, 2);
    // (11,11) is about 27.6 px from the circle's centre, past its radius of about 20.5. The press
    // neither grabs the knob (the cursor stays visible) nor hits it.
    screen->Press({11, 11}); // the square's corner, outside the circle
    screen->Release({11, 11});
    frame.Idle();
    EXPECT_FALSE(screen->CursorHidden());
    EXPECT_EQ(frame.WidgetAt({11, 11}), &frame);
}

TEST_F(KnobFixture, PaintsTheFrameOfItsPosition) {
    // 128 frames of 41×41, each filled with its own index in the low byte.
    std::vector<std::uint32_t> px(41 * 41 * 128);
    for (int i = 0; i < 128; ++i)
        std::fill_n(px.begin() + i * 41 * 41, 41 * 41, 0xff000000u | static_cast<std::uint32_t>(i));
    const ui::ImageList list(ui::Image::FromArgb(px.data(), 41, 41 * 128), 41, 41);
    knob->Images = &list;
    // The pairs fit round(value × 127 / 200): 100 gives 63.5 → 64, 101 gives 64.1 → 64, and 3
    // gives 1.9 → 2.
    for (auto [value, frameIndex] : {std::pair{0, 0}, {100, 64}, {200, 127}, {101, 64}, {3, 2}}) {
        knob->SetValue(value);
        frame.Idle();
        EXPECT_EQ(PixelAt(frame, 30, 30) & 0xff, static_cast<std::uint32_t>(frameIndex)) << value;
    }
    // At value 3 the knob shows frame 2 (0xff000002). A pure 0xff000000 at the corner means the
    // knob drew nothing there.
    EXPECT_EQ(PixelAt(frame, 10, 10), 0xff000000u); // clipped to the circle
}

struct FaderFixture : Controls {
    // A 36×194 fader at (20,20). DefaultValue 159 is in the controller's scale, and on the
    // reversed position scale it is 200 - 159 = 41.
    TGlyphScrollBar* bar = frame.Add<TGlyphScrollBar>(ui::Rect{20, 20, 36, 194});
    int changes = 0, starts = 0, ends = 0;
    FaderFixture() {
        bar->DefaultValue = 159;
        bar->OnChange = [this](TGlyphScrollBar&) { ++changes; };
        bar->OnChangeStart = [this](TGlyphScrollBar&) { ++starts; };
        bar->OnChangeEnd = [this](TGlyphScrollBar&) { ++ends; };
    }
};

TEST_F(FaderFixture, ReversedScaleAndSetters) {
    bar->SetPosition(41);
    // The position scale is reversed: position 41 is (200 - 41) / 200 = 0.795.
    EXPECT_NEAR(bar->GetControllerValueS(), 0.795f, 1e-6);
    bar->SetControllerValueS(1.0f);
    EXPECT_EQ(bar->Position(), 0); // top of a reversed fader
    bar->SetControllerValueS(0.7937f);
    // 0.7937 × 200 = 158.74, and 200 - 158.74 = 41.26, which becomes position 41.
    EXPECT_EQ(bar->Position(), 41);
    changes = 0;
    bar->SetControllerValueSSilent(0.25f);
    EXPECT_EQ(bar->Position(), 150);
    EXPECT_EQ(changes, 0);
    // Thumb travel is 174 px, and the thumb top is position × 174 / 200. Position 150 gives 130.
    EXPECT_EQ(bar->Track(), 174);
    EXPECT_EQ(bar->ThumbTop(), 150 * 174 / 200);
}

TEST_F(FaderFixture, CtrlClickGoesToTheDefault) {
    bar->SetPosition(0);
    screen->Press({30, 100}, ui::Button::Left, ui::kCtrl);
    screen->Release({30, 100});
    frame.Idle();
    // Ctrl-click goes to DefaultValue 159, which is position 41. It is still framed by one start
    // and one end report.
    EXPECT_EQ(bar->Position(), 41);
    EXPECT_NEAR(bar->GetControllerValueS(), 0.795f, 1e-6);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
}

TEST_F(FaderFixture, ThumbDragKeepsTheGrabPointAndRailClicksPage) {
    bar->SetPosition(100); // thumb top 87
    const int top = 20 + bar->ThumbTop();
    // Position 100 puts the thumb top at 87. The press grabs 5 px inside the thumb, and that
    // offset is kept while dragging.
    screen->Press({38, top + 5});
    // Moving 87 px puts the thumb top at 174, the bottom of the travel, which is position 200.
    screen->Move({38, top + 5 + 87}); // thumb top to 174: the bottom
    frame.Idle();
    EXPECT_EQ(bar->Position(), 200);
    screen->Move({38, top + 5 - 200}); // far above: clamped
    frame.Idle();
    EXPECT_EQ(bar->Position(), 0);
    screen->Release({38, 0});
    frame.Idle();
    bar->SetPosition(100);
    // Rail clicks page instead of grabbing the thumb. One page up and two down end at 104 from
    // 100, which fits a page of 4.
    screen->Press({38, 25}); // rail above the thumb
    screen->Release({38, 25});
    screen->Press({38, 205}); // rail below
    screen->Release({38, 205});
    screen->Press({38, 206});
    screen->Release({38, 206});
    frame.Idle();
    EXPECT_EQ(bar->Position(), 104);
}

TEST_F(FaderFixture, PaintsRailShadowAndThumb) {
    bar->Rail = Solid(36, 194, 0xff808080);
    bar->RailShadow = Solid(36, 194, 0xff101010);
    bar->Thumb = Solid(34, 20, 0xffc0c0c0);
    bar->SetPosition(0);
    frame.Idle();
    // Thumb at x 1..34, y 0..19; its shadow 2 px right and below.
    EXPECT_EQ(PixelAt(frame, 20 + 1, 20 + 0), 0xffc0c0c0u);
    // The thumb spans x 1..34 and y 0..19, so its shadow, 2 px right and down, covers x 3..36 and
    // y 2..21. (35,21) is shadow only.
    EXPECT_EQ(PixelAt(frame, 20 + 35, 20 + 21), 0xff101010u);
    EXPECT_EQ(PixelAt(frame, 20 + 35, 20 + 1), 0xff808080u); // shadow starts 2 px down
    // Far below the thumb, only the rail shows.
    EXPECT_EQ(PixelAt(frame, 20 + 10, 20 + 100), 0xff808080u);
}

TEST_F(Controls, MeterLightsLevelOver200OfItsHeight) {
    // A 10×131 meter. Lit rows are level × 131 / 200, clamped to 0..131.
    auto* meter = frame.Add<TLevelBox>(ui::Rect{5, 5, 10, 131});
    meter->OnGlyph = Solid(10, 131, 0xff00ff00);
    meter->OffGlyph = Solid(10, 131, 0xff202020);
    struct Case {
        int level;
        int lit;
    };
    // Worked numbers: 160 → 104.8 → 104 rows, 1 → 0.655 → 0 rows, 2 → 1.31 → 1 row. 256 and 1000
    // clamp to 131, and -5 clamps to 0.
    for (Case c : {Case{160, 104}, {200, 131}, {0, 0}, {256, 131}, {1000, 131}, {-5, 0}, {1, 0}, {2, 1}}) {
        meter->SetLevel(c.level);
        frame.Idle();
        int lit = 0;
        for (int y = 0; y < 131; ++y) lit += PixelAt(frame, 9, 5 + y) == 0xff00ff00u;
        EXPECT_EQ(lit, c.lit) << c.level;
        if (c.lit > 0) {
            EXPECT_EQ(PixelAt(frame, 9, 5 + 130), 0xff00ff00u); // lit from the bottom
        }
    }
    frame.ClearCounters();
    // Setting the same level again must not repaint at all, which is checked by the painted-pixel
    // counter.
    meter->SetLevel(meter->Level()); // no change, no paint
    frame.Idle();
    EXPECT_EQ(frame.PixelsPainted(), 0u);
}

// Under moving audio the meters change every tick: only the rows between the old and the
// new edge of the lit part are repainted, and the picture is the one a full repaint gives,
// through cairo or, opaque, written by the meter itself.
TEST_F(Controls, MeterRepaintsOnlyTheRowsThatChange) {
    // Rows is the change in lit rows. 160 → 150 is 104 - 98 = 6. 2 → 3 is 1 - 1 = 0. 40 → 120 is
    // 78 - 26 = 52.
    struct Case {
        bool inverse;
        int from, to;
        int rows; // 131 rows: a level lights level * 131 / 200 of them
    };
    for (bool opaque : {false, true})
    for (Case c : {Case{false, 160, 150, 6}, {false, 150, 160, 6}, {false, 160, 161, 1}, {false, 2, 3, 0},
                   {false, 0, 200, 131}, {true, 160, 150, 6}, {true, 40, 120, 52}}) {
        // A fresh frame for each case, so the counters and pixels reflect only this level change.
        ui::Frame f(20, 140);
        f.OpenOffscreen();
        auto* meter = f.Add<TLevelBox>(ui::Rect{5, 5, 10, 131});
        meter->OnGlyph = Solid(10, 131, 0xff00ff00);
        meter->OffGlyph = Solid(10, 131, 0xff202020);
        meter->Inverse = c.inverse;
        meter->Opaque = opaque;
        meter->SetLevel(c.from);
        f.Idle();
        f.ClearCounters();
        meter->SetLevel(c.to);
        f.Idle();
        // The meter is 10 px wide, so repainting n rows paints exactly 10·n pixels. This holds
        // whether cairo draws the rows or the meter writes them itself (Opaque).
        EXPECT_EQ(f.PixelsPainted(), 10u * c.rows) << opaque << c.inverse << " " << c.from << " " << c.to;
        const int lit = c.to * 131 / 200;
        for (int y = 0; y < 131; ++y) {
            // An inverse meter lights from the top down; otherwise it lights from the bottom up.
            const bool on = c.inverse ? y < lit : y >= 131 - lit;
            ASSERT_EQ(PixelAt(f, 9, 5 + y), on ? 0xff00ff00u : 0xff202020u)
                << opaque << c.inverse << " " << c.from << " " << c.to << " row " << y;
        }
    }
}

TEST_F(Controls, IndicatorLampClickOnlyReportsAndPressedPictureShowsWhileHeld) {
    // A 10×8 lamp at (50,50); (55,54) is inside it.
    auto* lamp = frame.Add<TGlyphSwitch>(ui::Rect{50, 50, 10, 8});
    lamp->OnGlyph = Solid(10, 8, 0xffff0000);
    lamp->OffGlyph = Solid(10, 8, 0xff400000);
    lamp->DownOffGlyph = Solid(10, 8, 0xffff8080);
    int clicks = 0, changes = 0;
    lamp->OnClick = [&](TGlyphSwitch&) { ++clicks; };
    lamp->OnChange = [&](TGlyphSwitch&) { ++changes; };
    frame.Idle();
    EXPECT_EQ(PixelAt(frame, 55, 54), 0xff400000u);
    screen->Press({55, 54});
    frame.Idle();
    // While held, an off lamp shows DownOffGlyph.
    EXPECT_EQ(PixelAt(frame, 55, 54), 0xffff8080u);
    screen->Release({55, 54});
    frame.Idle();
    EXPECT_EQ(clicks, 1);
    // The click only fires OnClick. The lamp's state stays off.
    EXPECT_FALSE(lamp->State());
    lamp->SetStateSilent(true);
    frame.Idle();
    EXPECT_EQ(PixelAt(frame, 55, 54), 0xffff0000u);
    // The silent setter repaints to the on picture without firing OnChange.
    EXPECT_EQ(changes, 0);
    // A press that leaves the lamp before the release is no click.
    screen->Press({55, 54});
    // The release lands outside the lamp, so no click is counted.
    screen->Release({150, 150});
    frame.Idle();
    EXPECT_EQ(clicks, 1);
}

struct PlotFixture : Controls {
    // A 152×93 plot with two bands, bound to controller 15. Each band has a frequency and a gain
    // sub-value, so the bands take numbers 15..18.
    TEQFrequencyPlot* plot = frame.Add<TEQFrequencyPlot>(ui::Rect{10, 24, 152, 93}, 2);
    std::vector<std::pair<int, float>> changes;
    PlotFixture() {
        plot->ControllerNumber = 15;
        plot->OnControllerChange = [this](TController*, int n, float v) { changes.emplace_back(n, v); };
    }
};

TEST_F(PlotFixture, AxisMappings) {
    // W = 150.
    for (auto [f, x] :
         {std::pair{10.0, 0},
          {19.9, 0},
          {20.0, 2},
          {30.0, 2},
          {20000.0, 151},
          {40000.0, 151},
          {1000.0, 2 + static_cast<int>(std::lrint(std::log2(1000 / 30.0) / std::log2(20000 / 30.0) * 150))}})
        EXPECT_EQ(plot->XForFrequency(f), x) << f;
    EXPECT_EQ(plot->FrequencyForX(1), 30);
    EXPECT_EQ(plot->FrequencyForX(151), 20000);
    EXPECT_EQ(plot->FrequencyForX(-100), 20);
    // Out-of-range x is clamped too: far left gives 20 and far right gives 20000.
    EXPECT_EQ(plot->FrequencyForX(1000), 20000);
    // y = round((0.5 - gain / 48) × 93), so the view spans ±24 dB. 0 dB gives 46.5, which halves
    // to even as 46.
    EXPECT_EQ(plot->YForGain(0), 46); // round(46.5) to even
    EXPECT_EQ(plot->YForGain(24), 0);
    EXPECT_EQ(plot->YForGain(-24), 93);
    EXPECT_NEAR(plot->GainForY(0), 24.0, 1e-9);
    EXPECT_NEAR(plot->GainForY(93), -24.0, 1e-9);
    // Bypass coefficient sets: a flat line at 0 dB.
    EXPECT_EQ(plot->CurveY(0), 46);
    EXPECT_EQ(plot->CurveY(150), 46);
}

TEST_F(PlotFixture, SubValuesUseTheHandleMapping) {
    // Sub-value 2k is band k's frequency and 2k+1 its gain. A gain sub-value v maps to (2v - 1) ×
    // 18 dB, so 1.0 gives 18 and 0.25 gives -9.
    plot->SetMultiControllerValueS(0, 1.0f);
    plot->SetMultiControllerValueS(1, 1.0f);
    plot->SetMultiControllerValueS(2, 0.0f);
    plot->SetMultiControllerValueS(3, 0.25f);
    EXPECT_EQ(plot->GetBand(0).frequency, 20000);
    EXPECT_FLOAT_EQ(plot->GetBand(0).gain, 18.0f);
    EXPECT_EQ(plot->GetBand(1).frequency, 30);
    EXPECT_FLOAT_EQ(plot->GetBand(1).gain, -9.0f);
    EXPECT_FLOAT_EQ(plot->GetMultiControllerValueS(1), 1.0f);
    EXPECT_FLOAT_EQ(plot->GetMultiControllerValueS(3), 0.25f);
    EXPECT_FLOAT_EQ(plot->GetMultiControllerValueS(2), 0.0f);
    // Two bands have sub-values 0..3. Index 4 is past them and reads -1.
    EXPECT_EQ(plot->GetMultiControllerValueS(4), -1.0f); // past the bands
    plot->ControllerNumber = 0;                          // unbound plots ignore values
    plot->SetMultiControllerValueS(0, 0.0f);
    EXPECT_EQ(plot->GetBand(0).frequency, 20000);
}

TEST_F(PlotFixture, PressGrabsOnlyAHandleCloserThanTen) {
    plot->SetBandFrequency(0, 1000);
    plot->SetBandGain(0, 0);
    plot->SetBandFrequency(1, 30);
    plot->SetBandGain(1, 18);
    // (10,24) is the plot's offset in the frame, so h is the band-0 handle in frame coordinates.
    const Point h{10 + plot->XForFrequency(1000), 24 + plot->YForGain(0)};
    // The distances in these comments are |dx| + |dy|. The 6 + 6 = 12 here misses, although its
    // straight-line distance is only 8.5.
    screen->Press({h.x + 6, h.y + 6}); // distance 12
    screen->Move({h.x + 20, h.y + 20});
    screen->Release({h.x + 20, h.y + 20});
    frame.Idle();
    EXPECT_EQ(plot->GetBand(0).frequency, 1000);
    EXPECT_TRUE(changes.empty());

    // 5 + 4 = 9 is under ten, so band 0 is grabbed.
    screen->Press({h.x + 5, h.y + 4}); // distance 9
    // The top-left corner means 20 kHz and +24 dB. The gain stops at the 18 dB handle range.
    screen->Move({10 + 151, 24 + 0});  // to 20 kHz and beyond the handle range
    screen->Release({10 + 151, 24 + 0});
    frame.Idle();
    EXPECT_EQ(plot->GetBand(0).frequency, 20000);
    EXPECT_FLOAT_EQ(plot->GetBand(0).gain, 18.0f);
    // One report per sub-value, on controller 15 (frequency) and 16 (gain). Both are at the top of
    // their scale.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::make_pair(15, 1.0f));
    EXPECT_EQ(changes[1], std::make_pair(16, 1.0f));
}

TEST_F(PlotFixture, CurveFollowsTheCoefficientSets) {
    TIIRCoeffs half; // a plain gain of 0.5 (-6 dB)
    half.b0 = 0.5f;
    plot->SetBandCoeffs(1, half);
    const int y = plot->CurveY(75);
    // A gain of 0.5 is 20·log10(0.5) = -6.02 dB. That gives (0.5 + 0.125) × 93 ≈ 58.2, so y 58,
    // while band 0 stays flat.
    EXPECT_EQ(y, static_cast<int>(std::lrint((0.5 + 20 * std::log10(0.5) / -48.0) * 93)));
    TIIRCoeffs zero;
    zero.b0 = 0;
    plot->SetBandCoeffs(0, zero); // silence: -200 dB, far below the view
    // A zero gain reads as -200 dB, which is far beyond the -24 dB at the bottom of the 93 px
    // view.
    EXPECT_GT(plot->CurveY(75), 93);
}

TEST_F(Controls, GoniometerMapsSideAndMidWithAutomaticGain) {
    TStereoSample32 buf;
    ASSERT_TRUE(buf.Alloc(4));
    // Frame 0 is mono (l = r), frame 1 is antiphase, frame 2 is silent, and frame 3 is right-only
    // negative.
    const float l[] = {1000, -1000, 0, 0}, r[] = {1000, 1000, 0, -1000};
    for (int i = 0; i < 4; ++i) {
        buf.left.data[i] = l[i];
        buf.right.data[i] = r[i];
    }
    std::atomic<std::uint32_t> seq{2};
    auto* g = frame.Add<TGoniometer>(ui::Rect{0, 0, 48, 48});
    // Binding the source takes a snapshot at once. `seq` decides when a new one is read.
    g->SetSource(&buf, &seq);
    const auto pts = g->Points();
    ASSERT_EQ(pts.size(), 4u);
    // The automatic gain scales the loudest sample, 1000, to 0.49 of the width around the centre
    // (24,24). So x = 24 + (r - l)·k and y = 24 - (l + r)·k.
    const double k = 0.49 / (1000 + 0.01) * 24;
    EXPECT_EQ(pts[0], (Point{24, static_cast<int>(std::lrint(24 - 2000 * k))})); // mono: straight up
    EXPECT_EQ(pts[1], (Point{static_cast<int>(std::lrint(2000 * k + 24)), 24})); // antiphase: sideways
    EXPECT_EQ(pts[2], (Point{24, 24}));
    // The buffer changes, but with `seq` unmoved, Refresh keeps the old snapshot.
    buf.left.data[2] = 500; // unchanged counter: the snapshot stays
    g->Refresh();
    EXPECT_EQ(g->Points()[2], (Point{24, 24}));
    seq = 4;
    g->Refresh();
    EXPECT_NE(g->Points()[2], (Point{24, 24}));
    buf.Dispose();
}

TEST_F(Controls, GoniometerRepaintsOnlyWhenTheCapturedFramesChange) {
    TStereoSample32 buf;
    ASSERT_TRUE(buf.Alloc(64));
    for (int i = 0; i < 64; ++i) {
        buf.left.data[i] = static_cast<float>(i % 7);
        buf.right.data[i] = static_cast<float>(i % 5);
    }
    std::atomic<std::uint32_t> seq{2};
    auto* g = frame.Add<TGoniometer>(ui::Rect{0, 0, 48, 48});
    g->SetSource(&buf, &seq);
    // The first idle paints the initial snapshot, so the steps below count only repaints.
    frame.Idle();
    struct Step {
        bool write; // a frame changes
        bool count; // the counter moves
        bool repaint;
    };
    // The first step moves the counter over unchanged data, so there is no repaint. The second
    // writes without moving it, which is not seen. The third moves it, and the earlier write now
    // shows.
    for (Step s : {Step{false, true, false}, {true, false, false}, {false, true, true}, {true, true, true}}) {
        if (s.write) buf.left.data[3] += 1;
        if (s.count) seq += 2;
        frame.ClearCounters();
        g->Refresh();
        frame.Idle();
        EXPECT_EQ(frame.PixelsPainted() > 0, s.repaint) << s.write << s.count;
    }
    buf.Dispose();
}

// The trace as defined pixel by pixel: 1 minus the distance of the pixel's centre from the
// nearest segment, never below 0, drawn in the trace's colour over the backdrop.
TEST_F(Controls, GoniometerTraceIsTheDistanceFromItsNearestSegment) {
    // 512 frames of three kinds. The reference below recomputes every pixel, and at most one level
    // in 255 of difference is allowed.
    constexpr int kFrames = 512;
    TStereoSample32 buf;
    ASSERT_TRUE(buf.Alloc(kFrames));
    std::atomic<std::uint32_t> seq{0};
    auto* g = frame.Add<TGoniometer>(ui::Rect{7, 5, 48, 48});
    // White over black makes the low byte of each pixel equal to coverage × 255.
    g->Color = 0xFFFFFF; // white over black: each channel is the coverage
    Noise noise{1u};
    // Noise (long segments every way), a smoothed noise (short ones, as a reverb's tail
    // gives) and a still signal (segments of length 0 and points on the edge).
    for (int kind = 0; kind < 3; ++kind) {
        float sl = 0, sr = 0;
        for (int i = 0; i < kFrames; ++i) {
            const float l = noise(), r = noise();
            sl = kind == 1 ? 0.9f * sl + 0.1f * l : l;
            sr = kind == 1 ? 0.9f * sr + 0.1f * r : r;
            // Kind 2 jumps between (1,0) and (-1,0) every 32 frames. This gives repeated points
            // (zero-length segments) and points at the edge of the scale.
            buf.left.data[i] = kind == 2 ? (i % 64 < 32 ? 1.0f : -1.0f) : sl;
            buf.right.data[i] = kind == 2 ? 0.0f : sr;
        }
        seq += 2;
        g->SetSource(&buf, &seq);
        frame.Render();
        const std::vector<Point> pts = g->Points();
        int worst = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                double cover = 0;
                // Coverage is 1 minus the distance from the pixel (x,y) to the nearest segment.
                // Zero-length segments are skipped because their projection would divide by zero.
                for (std::size_t i = 1; i < pts.size(); ++i) {
                    const double ax = pts[i - 1].x, ay = pts[i - 1].y;
                    const double dx = pts[i].x - ax, dy = pts[i].y - ay;
                    if (dx == 0 && dy == 0) continue;
                    // u is the projection of the pixel onto the segment, clamped so that the ends
                    // count as points.
                    const double u = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                    cover = std::max(cover, 1.0 - std::hypot(x - ax - u * dx, y - ay - u * dy));
                }
                const long want = std::lround(static_cast<float>(cover) * 255.0f);
                const long got = PixelAt(frame, 7 + x, 5 + y) & 255;
                worst = std::max(worst, static_cast<int>(std::abs(got - want)));
            }
        }
        EXPECT_LE(worst, 1) << "signal " << kind;
    }
    buf.Dispose();
}

// Over an opaque backdrop the scope writes its pixels itself: exactly those cairo's mask
// leaves, for traces of every kind and for colours of every channel value.
TEST_F(Controls, GoniometerWritesThePixelsCairoWouldPaint) {
    constexpr int kFrames = 512;
    TStereoSample32 buf;
    ASSERT_TRUE(buf.Alloc(kFrames));
    std::atomic<std::uint32_t> seq{0};
    std::vector<std::uint32_t> texture(48 * 48);
    // A varied opaque backdrop, so any blending error changes the pixel.
    for (int i = 0; i < 48 * 48; ++i) texture[i] = 0xff000000u | (static_cast<std::uint32_t>(i) * 2654435761u >> 8);
    Noise noise{7u};
    // Two identical frames that differ only in Opaque. The test passes only if they match pixel
    // for pixel.
    ui::Frame f[2] = {ui::Frame(60, 60), ui::Frame(60, 60)};
    TGoniometer* g[2];
    for (int k = 0; k < 2; ++k) {
        f[k].OpenOffscreen();
        g[k] = f[k].Add<TGoniometer>(ui::Rect{5, 7, 48, 48});
        g[k]->Backdrop = ui::Image::FromArgb(texture.data(), 48, 48);
        g[k]->Opaque = k == 1;
        g[k]->SetSource(&buf, &seq);
    }
    for (std::uint32_t colour : {3158064u, 0x00FFFFFFu, 0x000000FFu, 0x0080FF01u}) {
        for (int kind = 0; kind < 3; ++kind) {
            float sl = 0;
            for (int i = 0; i < kFrames; ++i) {
                sl = 0.9f * sl + 0.1f * noise();
                // Kind 0 is white noise, kind 1 is a smoothed, nearly mono signal with a little
                // side, and kind 2 is silence.
                buf.left.data[i] = kind == 0 ? noise() : kind == 1 ? sl : 0.0f; // silence: the backdrop
                buf.right.data[i] = kind == 0 ? noise() : kind == 1 ? sl * 0.5f + 0.01f * noise() : 0.0f;
            }
            seq += 2;
            for (int k = 0; k < 2; ++k) {
                g[k]->Color = colour;
                g[k]->Refresh();
                // Invalidate forces a repaint even when the snapshot alone would not.
                g[k]->Invalidate();
                f[k].Idle();
            }
            int differ = 0;
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 60; ++x) differ += PixelAt(f[0], x, y) != PixelAt(f[1], x, y);
            EXPECT_EQ(differ, 0) << colour << " kind " << kind;
        }
    }
    buf.Dispose();
}

TEST(Gonio, SnapshotsAreConsistentWhileTheWriterRuns) {
    // The writer fills every frame with one value per pass, a pass per "block" as the audio
    // thread does; a snapshot never mixes passes, and most tries get one.
    TStereoSample32 buf;
    ASSERT_TRUE(buf.Alloc(512));
    std::atomic<std::uint32_t> seq{0};
    std::atomic<bool> stop{false};
    // Each pass writes one value to every left frame and its negative to every right frame, inside
    // one TGonioWrite.
    std::thread writer([&] {
        for (float v = 1; !stop.load(); v += 1) {
            {
                TGonioWrite w(seq);
                for (int i = 0; i < 512; ++i) {
                    TGonioWrite::Store(buf.left.data[i], v);
                    TGonioWrite::Store(buf.right.data[i], -v);
                }
            }
            // The pause between passes gives the reader quiet windows to take a snapshot in.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<float> l(512), r(512);
    int consistent = 0;
    for (int n = 0; n < 500; ++n) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        // A false return means no consistent copy was taken; the try is skipped and not checked.
        if (!ReadGonioSnapshot(buf, seq, l.data(), r.data(), 512, nullptr)) continue;
        ++consistent;
        for (int i = 0; i < 512; ++i) {
            // A consistent snapshot holds one pass only: every left sample equals the first, and
            // every right sample is its negative.
            ASSERT_EQ(l[i], l[0]);
            ASSERT_EQ(r[i], -l[0]);
        }
    }
    stop = true;
    writer.join();
    buf.Dispose();
    // At least one of the 500 tries must have succeeded.
    EXPECT_GT(consistent, 0);
}

} // namespace
} // namespace kessa
