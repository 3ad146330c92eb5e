// Segment meter: the lit part of an "on" picture over an "off" picture, from the bottom
// (or from the top when Inverse). Level 200 lights the whole height.
#pragma once

#include "controllers.h"

#include "Image.h"
#include "Widget.h"

namespace kessa {

class TLevelBox : public ui::Widget, public TController {
public:
    TLevelBox(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

    int Level() const { return level_; }
    // Clamped to 0..256; repaints only the rows whose picture changes.
    void SetLevel(int level);
    // Rows from the top that show the "off" picture (the lit rows are below them).
    int UnlitRows() const;

    ui::Image OnGlyph, OffGlyph;
    int CellHeight = 1;
    bool Inverse = false;

    void Paint(cairo_t* cr) override;
    bool PaintPixels(const ui::PixelTarget& target, const ui::Rect& area) override;

private:
    int level_ = 0;
};

} // namespace kessa
