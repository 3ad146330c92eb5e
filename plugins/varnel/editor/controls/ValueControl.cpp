/*
 * Stores a control's value through the virtual Limit range and repaints only on a change. Edit
 * adds the listener call, which it makes even when the limited value did not change.
 */
#include "ValueControl.h"

#include <algorithm>
#include <cmath>

namespace ui {

ValueControl::ValueControl(Widget* parent, Rect bounds, ControlListener* listener, int tag)
    : Widget(parent, bounds), listener_(listener), tag_(tag) {}

void ValueControl::SetValue(float value) {
    const float v = Limit(value);
    if (v == value_) return;
    value_ = v;
    Invalidate();
}

void ValueControl::Edit(float value) {
    SetValue(value);
    if (listener_) listener_->ValueChanged(this);
}

float ValueControl::Limit(float value) const {
    if (std::isnan(value)) return 0.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

} // namespace ui
