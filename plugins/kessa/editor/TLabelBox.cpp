#include "TLabelBox.h"

#include <cmath>

namespace kessa {

void TLabelBox::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    Invalidate();
}

// Paints the background picture and, when there is a caption, draws it at the top in TextColor.
void TLabelBox::Paint(cairo_t* cr) {
    Glyph.Draw(cr, 0, 0);
    if (caption_.empty()) return;
    const double w = ui::TextWidth(cr, Font, caption_);
    cairo_set_source_rgb(cr, TextColor[0], TextColor[1], TextColor[2]);
    // The caption is centred across the width, rounded to a whole pixel.
    ui::DrawText(cr, Font, caption_, std::round((Width() - w) / 2.0), 0);
}

} // namespace kessa
