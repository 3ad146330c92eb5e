#include "MomentaryButton.h"

namespace ui {

MomentaryButton::MomentaryButton(Widget* parent, Rect bounds, ControlListener* listener, int tag,
                                 Image picture, int frameHeight)
    : ValueControl(parent, bounds, listener, tag), picture_(std::move(picture)), frameHeight_(frameHeight) {}

void MomentaryButton::Paint(cairo_t* cr) {
    const int frame = Value() >= 0.5f ? 1 : 0;
    picture_.DrawPart(cr, {0, frame * frameHeight_, Width(), frameHeight_}, 0, 0);
}

void MomentaryButton::MouseDown(const MouseEvent& e) {
    if (e.button != Button::Left || held_) return;
    held_ = true;
    Edit(1.0f);
}

void MomentaryButton::MouseUp(const MouseEvent& e) {
    // The release counts wherever the pointer is: every press is paired with one release.
    if (e.button != Button::Left || !held_) return;
    held_ = false;
    Edit(0.0f);
}

} // namespace ui
