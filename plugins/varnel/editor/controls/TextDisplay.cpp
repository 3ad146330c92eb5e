/*
 * Draws a number as one line of text over an optional background. Text turns the stored value,
 * which is never clamped, into a string; Paint measures that string with the font to place it
 * left, centred or right, and centres it vertically. Each setter repaints.
 */
#include "TextDisplay.h"

#include <cmath>
#include <cstdio>

namespace ui {

namespace {
// Room between the text and the field's sides.
constexpr double kPadding = 2.0;
} // namespace

TextDisplay::TextDisplay(Widget* parent, Rect bounds, Image background, Font font)
    : ValueControl(parent, bounds, nullptr, -1), background_(std::move(background)), font_(std::move(font)) {}

void TextDisplay::SetConversion(Conversion conversion) {
    conversion_ = conversion;
    Invalidate();
}

void TextDisplay::SetTextColour(int r, int g, int b) {
    colour_[0] = r / 255.0;
    colour_[1] = g / 255.0;
    colour_[2] = b / 255.0;
    Invalidate();
}

void TextDisplay::SetAlign(Align align) {
    align_ = align;
    Invalidate();
}

std::string TextDisplay::Text() const {
    // Zeroed so that a conversion writing nothing gives an empty text, and Paint then draws only
    // the background.
    char text[kTextSize] = {};
    if (conversion_)
        conversion_(Value(), text);
    else
        std::snprintf(text, sizeof text, "%2.2f", static_cast<double>(Value()));
    // Ends a text that filled the whole buffer, so the string always ends inside it.
    text[kTextSize - 1] = 0;
    return text;
}

void TextDisplay::Paint(cairo_t* cr) {
    if (!background_.Empty()) background_.Draw(cr, 0, 0);
    const std::string text = Text();
    if (text.empty()) return;
    SetFont(cr, font_);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double width = TextWidth(cr, font_, text);
    double x = kPadding;
    // Right puts the end of the text kPadding from the right edge; Left keeps x at kPadding.
    if (align_ == Align::Right)
        x = Width() - kPadding - width;
    else if (align_ == Align::Centre)
        x = (Width() - width) / 2.0;
    // Centred on the line box, on a whole pixel so the text looks the same wherever it sits.
    const double top = std::floor((Height() - (fe.ascent + fe.descent)) / 2.0 + 0.5);
    cairo_set_source_rgb(cr, colour_[0], colour_[1], colour_[2]);
    DrawText(cr, font_, text, std::floor(x + 0.5), top);
}

} // namespace ui
