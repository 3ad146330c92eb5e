/*
 * Toggles between a small click area and a larger display rectangle. Show swaps the bounds and
 * brings the widget to the front while shown. Paint dims its whole area and centres the picture on
 * it. Each left click flips the state and reports 1 when it shows and 0 when it hides.
 */
#include "SplashArea.h"

namespace ui {

SplashArea::SplashArea(Widget* parent, Rect bounds, ControlListener* listener, int tag, Image picture,
                       Rect display)
    : ValueControl(parent, bounds, listener, tag), picture_(std::move(picture)), area_(bounds),
      display_(display) {}

void SplashArea::Show(bool show) {
    if (show == showing_) return;
    showing_ = show;
    SetBounds(show ? display_ : area_);
    if (show) BringToFront();
    Invalidate();
}

void SplashArea::Paint(cairo_t* cr) {
    // Hidden, the click area is part of the panel and draws nothing of its own.
    if (!showing_) return;
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.78);
    cairo_paint(cr);
    if (picture_.Empty()) return;
    picture_.Draw(cr, (Width() - picture_.Width()) / 2, (Height() - picture_.Height()) / 2);
}

void SplashArea::MouseDown(const MouseEvent& e) {
    if (e.button != Button::Left) return;
    Show(!showing_);
    Edit(showing_ ? 1.0f : 0.0f);
}

} // namespace ui
