// Text for controls. The font options are pinned (grey antialiasing, no hinting, no
// metric hinting) instead of taken from the display, so text drawn off-screen and text
// shown on any X server are the same pixels.
#pragma once

#include <cairo.h>
#include <string>
#include <string_view>

namespace ui {

struct Font {
    std::string family = "Sans";
    double size = 11.0; // pixels
    bool bold = false;
};

// Selects the font with the pinned options on a context.
void SetFont(cairo_t* cr, const Font& font);
// Width in pixels of text in the font.
double TextWidth(cairo_t* cr, const Font& font, std::string_view text);
// Draws text with the top of its line box at y (ascent below y), in the current source.
void DrawText(cairo_t* cr, const Font& font, std::string_view text, double x, double y);

} // namespace ui
