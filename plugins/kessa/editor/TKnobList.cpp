/*
 * Implements a rotary knob that keeps an integer value and maps it to a 0..1000 position, a 0..1
 * scaled value and a 0..32768 controller value. It paints the matching frame of a shared strip,
 * clipped to an inset ellipse. A drag changes the value either by vertical motion or by following
 * the pointer's angle. On release it reports through OnChangeEnd and OnControllerChange, but only
 * if the value changed.
 */
#include "TKnobList.h"

#include "AParametricEQ.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kessa {

TKnobList::TKnobList(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

void TKnobList::SetMin(int v) {
    // Keeps min_ <= max_, then re-clamps the value through SetValue.
    min_ = v;
    if (max_ < min_) max_ = min_;
    SetValue(value_);
}

void TKnobList::SetMax(int v) {
    max_ = v;
    if (min_ > max_) min_ = max_;
    SetValue(value_);
}

void TKnobList::SetValue(int v) {
    // With an empty range there is nothing to clamp into, so the value stays as it is.
    if (min_ == max_) return;
    v = std::clamp(v, min_, max_);
    if (v == value_) return;
    value_ = v;
    Invalidate();
    if (!silent_ && OnChange) OnChange(*this);
}

int TKnobList::Position() const {
    if (max_ == min_) return 0;
    // For example, range 0..200 and value 50 give 250.
    return RoundHalfEven(static_cast<double>(value_ - min_) / (max_ - min_) * 1000.0);
}

void TKnobList::SetPosition(int position) {
    position = std::clamp(position, 0, 1000);
    // The reverse mapping: position 250 over 0..200 gives 0 + round(50.0) = 50.
    SetValue(min_ + RoundHalfEven(position / 1000.0 * (max_ - min_)));
}

float TKnobList::GetControllerValueS() {
    return static_cast<float>(Position()) / 1000.0f;
}

void TKnobList::SetValueFromScaled(float s) {
    // This maps s over the value range directly, not through the position's 1000 steps: s = 0.3333
    // over 0..200 gives round(66.66) = 67.
    SetValue(min_ + RoundHalfEven(static_cast<double>(max_ - min_) * s));
}

void TKnobList::SetControllerValueS(float s) {
    // A scaled value equal to the current one does nothing, so resending the same parameter value
    // cannot nudge the value by rounding.
    if (s != GetControllerValueS()) SetValueFromScaled(s);
}

void TKnobList::SetControllerValueSSilent(float s) {
    if (!(s >= 0.0f)) s = 0.0f; // also NaN
    s = std::min(s, 1.0f);
    // While silent_ is set, SetValue repaints but skips OnChange.
    silent_ = true;
    SetControllerValueS(s);
    silent_ = false;
}

int TKnobList::GetControllerValue() {
    // For example, position 500 gives 0.5 and then 16384.
    return RoundHalfEven(GetControllerValueS() * 32768.0);
}

void TKnobList::SetControllerValue(int value) {
    SetControllerValueS(static_cast<float>(value) / 32768.0f);
}

bool TKnobList::HitTest(ui::Point p) const {
    // Inside the ellipse the knob is drawn in.
    const double rx = (Width() - 2.0 * Margin) / 2.0, ry = (Height() - 2.0 * Margin) / 2.0;
    if (rx <= 0 || ry <= 0) return false;
    // Pixel centres, measured in units of the ellipse's radii; a distance of 1 or less lies
    // inside.
    const double dx = (p.x + 0.5 - Width() / 2.0) / rx, dy = (p.y + 0.5 - Height() / 2.0) / ry;
    return dx * dx + dy * dy <= 1.0;
}

void TKnobList::Paint(cairo_t* cr) {
    if (!Images || Images->Count() <= 0) return;
    const int frames = Images->Count();
    // For example, 64 frames at a scaled value of 0.5 give RoundHalfEven(31.5) = 32.
    const int frame =
        std::min(frames - 1, RoundHalfEven((frames - 1) * static_cast<double>(GetControllerValueS())));
    cairo_save(cr);
    cairo_translate(cr, Width() / 2.0, Height() / 2.0);
    cairo_scale(cr, (Width() - 2.0 * Margin) / 2.0, (Height() - 2.0 * Margin) / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    // The arc is built in a unit circle scaled to the inset ellipse; restoring before the clip
    // drops the scale but keeps the path.
    cairo_restore(cr);
    cairo_clip(cr);
    Images->Draw(cr, frame, 0, 0);
}

void TKnobList::MouseDown(const ui::MouseEvent& e) {
    if (e.button != ui::Button::Left) return;
    // Ctrl+click resets to DefaultValue and starts no drag.
    if (e.modifiers & ui::kCtrl) {
        SetValue(DefaultValue);
        return;
    }
    if (TabStop) SetFocus();
    HideCursor();
    dragging_ = true;
    pressPoint_ = e.pos;
    // The drag accumulates from the current position; valueAtPress_ lets MouseUp report only a
    // real change.
    dragPosition_ = Position();
    valueAtPress_ = value_;
    if (SteinbergControl) FollowAngle(e.pos);
}

void TKnobList::FollowAngle(ui::Point p) {
    const double cx = Width() / 2.0, cy = Height() / 2.0;
    // The centre quarter is too close for the angle to mean anything.
    if (std::abs(p.x - cx) < Width() / 4.0 && std::abs(p.y - cy) < Height() / 4.0) return;
    // atan2(x, up) is the angle from straight up, clockwise. Dividing by RangeAngle's share of a
    // turn puts its ends at ±0.5. With 270, pointing right gives 1/3 + 0.5 = 0.833.
    const double s = std::atan2(p.x - cx, -(p.y - cy)) / (RangeAngle / 360.0) / (2 * std::numbers::pi) + 0.5;
    SetControllerValueS(static_cast<float>(std::clamp(s, 0.0, 1.0)));
}

void TKnobList::MouseMove(const ui::MouseEvent& e) {
    if (OnMouseMove) OnMouseMove(*this);
    if (!dragging_) return;
    if (SteinbergControl) {
        FollowAngle(e.pos);
        return;
    }
    // Upward motion gives a positive dy and raises the value.
    const int dy = pressPoint_.y - e.pos.y;
    if (dy == 0) return;
    // One step of the position per pixel; the pointer goes back to the press point so
    // the drag never meets the edge of the screen.
    dragPosition_ = std::clamp(dragPosition_ + dy, 0, 1000);
    SetPosition(dragPosition_);
    WarpPointer(pressPoint_);
}

void TKnobList::MouseUp(const ui::MouseEvent& e) {
    if (e.button != ui::Button::Left || !dragging_) return;
    dragging_ = false;
    ShowCursor();
    if (value_ != valueAtPress_) {
        if (OnChangeEnd) OnChangeEnd(*this);
        if (OnControllerChange)
            OnControllerChange(this, ControllerNumber, static_cast<float>(GetControllerValue()));
    }
}

void TKnobList::MouseWheel(const ui::MouseEvent& e) {
    // Each wheel unit moves 1% of the scaled range.
    if (e.wheel == 0) return;
    SetControllerValueS(std::clamp(GetControllerValueS() + 0.01f * e.wheel, 0.0f, 1.0f));
}

void TKnobList::KeyDown(const ui::KeyEvent& e) {
    if (e.key == ui::Key::Up)
        SetValue(value_ + 1);
    else if (e.key == ui::Key::Down)
        SetValue(value_ - 1);
}

} // namespace kessa
