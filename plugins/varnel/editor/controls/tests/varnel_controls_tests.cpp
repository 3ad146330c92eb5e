// The bitmap controls on the kit's off-screen backend: value models, mouse and wheel, what
// the listener hears, and the pixels they paint.
#include "AnimatedKnob.h"
#include "BarMeter.h"
#include "MomentaryButton.h"
#include "SplashArea.h"
#include "TextDisplay.h"
#include "VerticalSlider.h"

#include "Frame.h"
#include "OffscreenBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One ValueChanged call: the control's tag and its value read at the time of the call, so later
// changes do not alter it.
struct Heard {
    int tag;
    float value;
};

// Keeps every report in arrival order; the tests check the count, the order and the values.
class Listener : public ui::ControlListener {
public:
    void ValueChanged(ui::ValueControl* c) override { heard.push_back({c->Tag(), c->Value()}); }
    std::vector<Heard> heard;
};

// A picture of solid bands, one colour per band of the given height, top to bottom.
ui::Image bands(int width, int bandHeight, std::vector<std::uint32_t> colours) {
    // The height is bandHeight times the number of colours; colours are 0xRRGGBB, split into
    // channels below. bands(10, 8, {a, b}) is 10 by 16, with a on rows 0 to 7 and b on rows 8 to
    // 15, the two-frame layout that the button and knob pictures use.
    ui::Image image = ui::Image::Blank(width, bandHeight * static_cast<int>(colours.size()));
    cairo_t* cr = cairo_create(image.Surface());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t c = colours[i];
        cairo_set_source_rgb(cr, (c >> 16 & 0xff) / 255.0, (c >> 8 & 0xff) / 255.0, (c & 0xff) / 255.0);
        cairo_rectangle(cr, 0, bandHeight * static_cast<double>(i), width, bandHeight);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return image;
}

// Each test lays its controls on a 200 by 120 frame that the off-screen backend draws and feeds
// with mouse events.
class Controls : public testing::Test {
protected:
    void SetUp() override { screen = frame.OpenOffscreen(); }
    // Renders before reading so the pixel shows every change made since the last look; the mask
    // keeps the 0xRRGGBB part that the expectations compare.
    std::uint32_t pixel(int x, int y) {
        frame.Render();
        return ui::Image(frame.Image()).Pixel(x, y) & 0xffffff;
    }
    // Each event is followed by the frame's idle step, before the test checks values or listener
    // reports.
    void press(ui::Point p, unsigned modifiers = 0) {
        screen->Press(p, ui::Button::Left, modifiers);
        frame.Idle();
    }
    void move(ui::Point p, unsigned modifiers = 0) {
        screen->Move(p, modifiers);
        frame.Idle();
    }
    void release(ui::Point p) {
        screen->Release(p);
        frame.Idle();
    }

    ui::Frame frame{200, 120};
    ui::OffscreenBackend* screen = nullptr;
    Listener listener;
};

TEST_F(Controls, KnobShowsTheFrameOfItsValue) {
    std::vector<std::uint32_t> colours;
    // Frame i is solid 0xRR0000 with a red of 10 * i, so every frame has its own colour and the
    // pixel check identifies the frame drawn.
    for (int i = 0; i < 21; ++i) colours.push_back(0x010000u * static_cast<std::uint32_t>(10 * i));
    auto* knob = frame.Add<ui::AnimatedKnob>(ui::Rect{10, 10, 20, 20}, &listener, 7,
                                             ui::ImageList(bands(20, 20, colours), 20, 20), 24);
    // The cases sit on either side of the half-frame boundaries of a 21-frame strip: 0.024 * 20 =
    // 0.48 expects frame 0, 0.026 * 20 = 0.52 expects frame 1, and 0.974 * 20 = 19.48 expects
    // frame 19; 2 and -1 expect the end frames.
    const struct {
        float value;
        int frame;
    } cases[] = {{0.0f, 0},    {0.024f, 0}, {0.026f, 1}, {0.5f, 10},
                 {0.974f, 19}, {1.0f, 20},  {2.0f, 20},  {-1.0f, 0}};
    for (const auto& c : cases) {
        knob->SetValue(c.value);
        EXPECT_EQ(knob->Frame(), c.frame) << c.value;
        EXPECT_EQ(pixel(15, 15), colours[c.frame]) << c.value;
    }
    EXPECT_EQ(knob->Inset(), 24);
    EXPECT_TRUE(listener.heard.empty()); // values set by code are not the user's
}

TEST_F(Controls, KnobDragWheelAndFineDrag) {
    auto* knob = frame.Add<ui::AnimatedKnob>(ui::Rect{10, 10, 40, 40}, &listener, 7,
                                             ui::ImageList(bands(40, 40, {0, 0xffffff}), 40, 40), 0);
    // From 0.5, the expectations below ask for 0.005 per pixel of upward drag and a tenth of that
    // with Shift: 10 pixels give 0.55, then 10 fine ones give 0.555.
    knob->SetValue(0.5f);
    press({30, 30});
    move({30, 20}); // 10 up
    EXPECT_NEAR(knob->Value(), 0.55f, 1e-6);
    move({30, 10}, ui::kShift); // 10 more, fine
    EXPECT_NEAR(knob->Value(), 0.555f, 1e-6);
    move({30, 300}); // far down: stops at 0
    EXPECT_EQ(knob->Value(), 0.0f);
    release({30, 300});
    // Three moves give three reports; the press itself reports nothing.
    ASSERT_EQ(listener.heard.size(), 3u);
    EXPECT_EQ(listener.heard[0].tag, 7);
    EXPECT_NEAR(listener.heard[0].value, 0.55f, 1e-6);
    // A wheel notch is one frame of the strip (two frames: the whole range).
    screen->Wheel({30, 30}, 1);
    frame.Idle();
    EXPECT_EQ(knob->Value(), 1.0f);
}

TEST_F(Controls, MomentaryButtonIsOneWhileHeld) {
    // The picture is two 8-row frames, released (0x202020) above pressed (0xffa000); the point
    // (25, 24) is row 4 of the button.
    auto* button = frame.Add<ui::MomentaryButton>(ui::Rect{20, 20, 10, 8}, &listener, 3,
                                                  bands(10, 8, {0x202020, 0xffa000}), 8);
    EXPECT_EQ(pixel(25, 24), 0x202020u);
    press({25, 24});
    EXPECT_EQ(button->Value(), 1.0f);
    EXPECT_EQ(pixel(25, 24), 0xffa000u);
    // Released away from the button: still a release.
    release({150, 100});
    EXPECT_EQ(button->Value(), 0.0f);
    EXPECT_EQ(pixel(25, 24), 0x202020u);
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[0].value, 1.0f);
    EXPECT_EQ(listener.heard[1].value, 0.0f);
    EXPECT_EQ(listener.heard[1].tag, 3);
}

TEST_F(Controls, SliderHandleRunsFromMinPosAtOneToMaxPosAtZero) {
    // Laid out as Varnel's fader: the control at row 16, handle tops from 16 to 76.
    auto* slider = frame.Add<ui::VerticalSlider>(ui::Rect{100, 16, 23, 84}, &listener, 5, 16, 76,
                                                 bands(23, 23, {0xffffff}), bands(23, 84, {0x000000}), 0);
    // minTop is 16 - 16 = 0 and travel is 76 - 16 = 60, so top = round((1 - v) * 60), and 0.25
    // gives 45. Each case checks that the handle's first row is white and that the row just past
    // its 23 rows shows the black track.
    const struct {
        float value;
        int top;
    } cases[] = {{1.0f, 0}, {0.0f, 60}, {0.5f, 30}, {0.25f, 45}};
    for (const auto& c : cases) {
        slider->SetValue(c.value);
        EXPECT_EQ(slider->HandleTop(), c.top) << c.value;
        EXPECT_EQ(pixel(110, 16 + c.top), 0xffffffu) << c.value;
        EXPECT_EQ(pixel(110, 16 + c.top + 23), 0x000000u) << c.value;
    }
    EXPECT_TRUE(listener.heard.empty());
}

TEST_F(Controls, SliderTakenByItsHandleDoesNotJump) {
    auto* slider = frame.Add<ui::VerticalSlider>(ui::Rect{100, 16, 23, 84}, &listener, 5, 16, 76,
                                                 bands(23, 23, {0xffffff}), bands(23, 84, {0x000000}), 0);
    slider->SetValue(0.5f); // handle rows 46..68 of the frame
    press({110, 66});       // near the handle's bottom edge
    // Taking hold of the handle changes nothing, so nobody hears of it.
    EXPECT_TRUE(listener.heard.empty());
    move({110, 60}); // 6 up: +0.1
    EXPECT_NEAR(slider->Value(), 0.6f, 1e-6);
    // Far above the track, the value stops at 1.
    move({110, -50});
    EXPECT_EQ(slider->Value(), 1.0f);
    release({110, -50});
    // Pressed on the track below: the handle's middle comes to the pointer.
    press({110, 16 + 70});
    EXPECT_EQ(slider->HandleTop(), 70 - 12 + 1); // middle of 23 rows at the press
    release({110, 16 + 70});
    EXPECT_EQ(listener.heard.back().tag, 5);
}

TEST_F(Controls, BarMeterLightsFromTheBottomAndFallsBackByItsStep) {
    auto* bar = frame.Add<ui::BarMeter>(ui::Rect{50, 10, 4, 26}, bands(4, 26, {0xffffff}),
                                        bands(4, 26, {0x000000}), 144, 0.25f);
    // Value 0.5 of 26 rows expects 13 lit rows, rows 13 to 25 of the bar.
    bar->SetValue(0.5f);
    EXPECT_EQ(bar->LitRows(), 13);
    EXPECT_EQ(pixel(51, 10 + 25), 0xffffffu); // bottom row lit
    EXPECT_EQ(pixel(51, 10 + 12), 0x000000u); // top half unlit
    bar->SetValue(1.0f);
    EXPECT_EQ(bar->LitRows(), 26);
    // Falling: a quarter per update.
    bar->SetValue(0.0f);
    EXPECT_FLOAT_EQ(bar->Shown(), 0.75f);
    bar->SetValue(0.0f);
    EXPECT_FLOAT_EQ(bar->Shown(), 0.5f);
    bar->SetValue(0.6f); // rising shows at once
    EXPECT_FLOAT_EQ(bar->Shown(), 0.6f);

    // A decreaseStep of 1.0 lets a fall show at once.
    auto* instant = frame.Add<ui::BarMeter>(ui::Rect{60, 10, 4, 26}, bands(4, 26, {0xffffff}),
                                            bands(4, 26, {0x000000}), 144, 1.0f);
    instant->SetValue(1.0f);
    instant->SetValue(0.1f);
    EXPECT_FLOAT_EQ(instant->Shown(), 0.1f);
}

TEST_F(Controls, TextDisplayConvertsAndAligns) {
    auto* field = frame.Add<ui::TextDisplay>(ui::Rect{10, 10, 80, 16}, bands(80, 16, {0xffffff}),
                                             ui::Font{"Liberation Sans", 11, true});
    field->SetTextColour(0, 0, 0);
    field->SetValue(1234.5f);
    EXPECT_EQ(field->Text(), "1234.50"); // no conversion: two decimals
    // The conversion truncates to an int, so 1234.5 reads 1234; Text reflects the new conversion
    // at once.
    field->SetConversion([](float v, char* text) { std::snprintf(text, 16, "%d Hz", static_cast<int>(v)); });
    EXPECT_EQ(field->Text(), "1234 Hz");
    // Where the ink lies: against the right edge, then the left.
    auto inkColumns = [&](int& first, int& last) {
        first = 1000;
        last = -1;
        for (int x = 10; x < 90; ++x)
            for (int y = 10; y < 26; ++y)
                if (pixel(x, y) != 0xffffffu) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
    };
    int first = 0, last = 0;
    inkColumns(first, last);
    // Right-aligned, the default, the ink ends within 5 columns of the field's right edge at
    // column 89 and starts well into the field.
    EXPECT_GE(last, 85);
    EXPECT_GT(first, 30);
    field->SetAlign(ui::TextDisplay::Align::Left);
    inkColumns(first, last);
    EXPECT_LE(first, 14);
    EXPECT_LT(last, 70);
}

// The splash's click area is at (150, 5), 40 by 10. Shown, it takes the whole 200 by 120 frame,
// with a 40 by 20 red picture centred over rows 50 to 69 and columns 80 to 119.
TEST_F(Controls, SplashCoversItsAreaUntilTheNextClick) {
    auto* under = frame.Add<ui::MomentaryButton>(ui::Rect{0, 100, 20, 20}, &listener, 1,
                                                 bands(20, 20, {0x00ff00, 0x0000ff}), 20);
    auto* splash = frame.Add<ui::SplashArea>(ui::Rect{150, 5, 40, 10}, &listener, 99,
                                             bands(40, 20, {0xff0000}), ui::Rect{0, 0, 200, 120});
    press({160, 10});
    release({160, 10});
    EXPECT_TRUE(splash->Showing());
    EXPECT_EQ(pixel(100, 60), 0xff0000u); // the picture, centred
    EXPECT_NE(pixel(10, 110), 0x00ff00u); // the button under it is covered (dimmed)
    // While shown, the splash is in front and covers the button, so this press reaches only the
    // splash: it hides, and the button stays at 0 and reports nothing.
    press({10, 110});
    release({10, 110});
    EXPECT_FALSE(splash->Showing());
    EXPECT_EQ(under->Value(), 0.0f);
    EXPECT_EQ(pixel(10, 110), 0x00ff00u);
    // Only the splash's two reports: 1 when shown, 0 when hidden.
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[0].tag, 99);
    EXPECT_EQ(listener.heard[0].value, 1.0f);
    EXPECT_EQ(listener.heard[1].value, 0.0f);
}

} // namespace
