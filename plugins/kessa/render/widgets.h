// The drawn parts: knobs, buttons and meter columns, as colour and height (lit later).
#pragma once

#include "TImage80.h"

#include <cstdint>
#include <string_view>

namespace kessa::render {

struct TKnobStyle {
    bool cuts = false;
    bool positionHighlight = false;
    int relief = 100;   // grip marks' strength
    int maxRadius = 87; // body radius, % of the knob's half size
    int hatRadius = 87; // top radius, % of the body's
    std::uint32_t color = 6397142;
    std::uint32_t sideColor = 6397142;
};

// One knob into an image of `scale` times the knob's size (callers use 4). angle in radians
// (pi/2 points up), travel in degrees (for the position trail).
void DrawKnob(TImage80& image, const TKnobStyle& style, double angle, double travel, int scale = 4);

// A raised rounded button in a sunken facet; refused (with a message) when it does not fit
// below the image's bottom.
void DrawButton(TImage80& image, int x, int y, int width, int height, bool down, bool on,
                std::string_view caption, std::uint32_t color);

struct TLevelMeterStyle {
    bool ellipse = false, frame = false, pad = false;
    int cellHeight = 2; // pixels at the drawing scale
    int relief = 5;
    std::uint32_t topOn = 255, topOff = 2105376;
    std::uint32_t midOn = 4251872, midOff = 8421504;
    std::uint32_t bottomOn = 65280, bottomOff = 2105376;
};

// A column of cells in a sunken window; lit cells also put their light into glow (same
// coordinates).
void DrawLevelMeter(TImage80& image, TImage80& glow, int x, int y, int width, int height,
                    const TLevelMeterStyle& style, bool lit, int scale = 4);

} // namespace kessa::render
