// A small stroke font for the panel's printing: capitals, digits and a few signs as line
// segments in units of the capital height, so text comes out the same on every machine.
#pragma once

#include <string_view>
#include <vector>

namespace kessa::render {

struct StrokeSegment {
    float x0, y0, x1, y1; // y grows downwards; 0 is the top of the capitals
};

struct StrokeGlyph {
    std::vector<StrokeSegment> segments;
    float advance = 0;
};

// Unknown characters give the blank.
const StrokeGlyph& GlyphFor(char c);
float StrokeTextWidth(std::string_view text);

} // namespace kessa::render
