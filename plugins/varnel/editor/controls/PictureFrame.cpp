/*
 * Paints the frame with its background picture at the origin, or with solid black when the picture
 * is empty.
 */
#include "PictureFrame.h"

namespace ui {

PictureFrame::PictureFrame(int width, int height, ui::Image background)
    : Frame(width, height), background_(std::move(background)) {}

void PictureFrame::Paint(cairo_t* cr) {
    if (background_.Empty()) {
        cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        cairo_paint(cr);
        return;
    }
    background_.Draw(cr, 0, 0);
}

} // namespace ui
