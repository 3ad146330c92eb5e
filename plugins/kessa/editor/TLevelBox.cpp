#include "TLevelBox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kessa {

void TLevelBox::SetLevel(int level) {
    level = std::clamp(level, 0, 256);
    if (level == level_) return;
    const int before = UnlitRows();
    level_ = level;
    const int after = UnlitRows();
    // Only the rows between the old and the new edge of the lit part change (none when the
    // level moved within a row): a meter under moving audio repaints a few rows a tick.
    const int low = Inverse ? Height() - std::max(before, after) : std::min(before, after);
    const int rows = std::abs(after - before);
    if (rows > 0) Invalidate(ui::Rect{0, low, Width(), rows});
}

int TLevelBox::UnlitRows() const {
    const int h = Height();
    const int cell = std::max(CellHeight, 1);
    return std::max(0, (h - level_ * h / 200) / cell * cell);
}

void TLevelBox::Paint(cairo_t* cr) {
    const int w = Width(), h = Height();
    const int unlit = UnlitRows();
    const int lit = h - unlit;
    // The lit part is at the bottom, or at the top when Inverse.
    const ui::Rect offPart = Inverse ? ui::Rect{0, lit, w, unlit} : ui::Rect{0, 0, w, unlit};
    const ui::Rect onPart = Inverse ? ui::Rect{0, 0, w, lit} : ui::Rect{0, unlit, w, lit};
    if (!OnGlyph.Empty() && !OffGlyph.Empty()) {
        OffGlyph.DrawPart(cr, offPart, offPart.x, offPart.y);
        OnGlyph.DrawPart(cr, onPart, onPart.x, onPart.y);
        return;
    }
    // No pictures: dark cells with lit green ones.
    cairo_set_source_rgb(cr, 0.1, 0.12, 0.1);
    cairo_rectangle(cr, offPart.x, offPart.y, offPart.w, offPart.h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.2, 0.85, 0.3);
    cairo_rectangle(cr, onPart.x, onPart.y, onPart.w, onPart.h);
    cairo_fill(cr);
}

bool TLevelBox::PaintPixels(const ui::PixelTarget& target, const ui::Rect& area) {
    // The pictures' rows as they are: opaque pictures (the meter is Opaque only then) drawn
    // over anything give their own pixels.
    const int w = Width(), h = Height();
    if (OnGlyph.Width() < w || OnGlyph.Height() < h || OffGlyph.Width() < w || OffGlyph.Height() < h) return false;
    const int unlit = UnlitRows(), lit = h - unlit;
    for (int y = area.y; y < area.Bottom(); ++y) {
        const bool on = Inverse ? y < lit : y >= unlit;
        const std::uint32_t* src = (on ? OnGlyph : OffGlyph).Row(y);
        if (!src) return false;
        std::memcpy(target.Row(y) + area.x, src + area.x, static_cast<std::size_t>(area.w) * 4);
    }
    return true;
}

} // namespace kessa
