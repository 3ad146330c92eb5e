/*
 * Maps a value to the handle's top row and back: HandleTop rounds (1 - value) * travel from
 * minTop, and ValueAtHandleTop inverts this for mouse positions. A left press fixes the grip, the
 * offset within the handle that is kept while dragging. Moves and wheel notches then go through
 * Edit, which clamps and reports.
 */
#include "VerticalSlider.h"

#include <cmath>

namespace ui {

VerticalSlider::VerticalSlider(Widget* parent, Rect bounds, ControlListener* listener, int tag, int minPos,
                               int maxPos, Image handle, Image track, int handleOffset)
    : ValueControl(parent, bounds, listener, tag), handle_(std::move(handle)), track_(std::move(track)),
      minTop_(minPos - bounds.y), travel_(maxPos - minPos), handleOffset_(handleOffset) {}

int VerticalSlider::HandleTop() const {
    return minTop_ + static_cast<int>(std::lround((1.0f - Value()) * static_cast<float>(travel_)));
}

float VerticalSlider::ValueAtHandleTop(double top) const {
    // With no travel, any position keeps the current value.
    if (travel_ <= 0) return Value();
    return static_cast<float>(1.0 - (top - minTop_) / travel_);
}

void VerticalSlider::Paint(cairo_t* cr) {
    if (!track_.Empty()) track_.Draw(cr, 0, 0);
    if (!handle_.Empty()) handle_.Draw(cr, handleOffset_, HandleTop());
}

void VerticalSlider::MouseDown(const MouseEvent& e) {
    if (e.button != Button::Left) return;
    const int top = HandleTop();
    const int height = handle_.Empty() ? 0 : handle_.Height();
    if (e.pos.y >= top && e.pos.y < top + height) {
        grip_ = e.pos.y - top;
    } else {
        grip_ = height / 2.0;
        Edit(ValueAtHandleTop(e.pos.y - grip_));
    }
    dragging_ = true;
}

void VerticalSlider::MouseMove(const MouseEvent& e) {
    if (!dragging_) return;
    // Limited first, so a drag past either end, already at 0 or 1, reports nothing more.
    const float v = Limit(ValueAtHandleTop(e.pos.y - grip_));
    if (v != Value()) Edit(v);
}

void VerticalSlider::MouseUp(const MouseEvent& e) {
    if (e.button == Button::Left) dragging_ = false;
}

void VerticalSlider::MouseWheel(const MouseEvent& e) {
    // With a travel of 60, a notch moves the value by 3 / 60 = 0.05.
    if (e.wheel == 0 || travel_ <= 0) return;
    // A notch moves the handle by a few pixels.
    Edit(Value() + static_cast<float>(e.wheel) * 3.0f / static_cast<float>(travel_));
}

} // namespace ui
