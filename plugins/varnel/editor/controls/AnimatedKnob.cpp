/*
 * Shows a 0..1 value as one frame of an ImageList strip and changes it by vertical drag or by
 * wheel, with every change going through Edit. MouseDown starts a drag and records the y position,
 * MouseMove turns each move into a step relative to the previous position, and MouseUp ends the
 * drag. Paint draws only the frame that Frame picks.
 */
#include "AnimatedKnob.h"

#include <cmath>

namespace ui {

AnimatedKnob::AnimatedKnob(Widget* parent, Rect bounds, ControlListener* listener, int tag, ImageList frames,
                           int inset)
    : ValueControl(parent, bounds, listener, tag), frames_(std::move(frames)), inset_(inset) {}

int AnimatedKnob::Frame() const {
    if (frames_.Count() <= 1) return 0;
    // Rounds the value times the last frame index: with 21 frames, a value of 0.5 gives frame 10.
    return static_cast<int>(std::lround(Value() * static_cast<float>(frames_.Count() - 1)));
}

void AnimatedKnob::Paint(cairo_t* cr) {
    frames_.Draw(cr, Frame(), 0, 0);
}

void AnimatedKnob::MouseDown(const MouseEvent& e) {
    if (e.button != Button::Left) return;
    dragging_ = true;
    lastY_ = e.pos.y;
}

void AnimatedKnob::MouseMove(const MouseEvent& e) {
    if (!dragging_ || e.pos.y == lastY_) return;
    // Steps from the last position, so that Shift can change the rate mid-drag.
    const float scale = (e.modifiers & kShift) ? 0.1f : 1.0f;
    // Upward moves raise the value: 20 pixels up gives 20 / 200 = 0.1, or 0.01 with Shift held.
    const float delta = static_cast<float>(lastY_ - e.pos.y) * scale / kDragRange;
    lastY_ = e.pos.y;
    Edit(Value() + delta);
}

void AnimatedKnob::MouseUp(const MouseEvent& e) {
    if (e.button == Button::Left) dragging_ = false;
}

void AnimatedKnob::MouseWheel(const MouseEvent& e) {
    if (e.wheel == 0) return;
    // One notch moves one frame: 21 frames give a step of 1/20, and a strip of one frame or fewer
    // falls back to 20 steps.
    const int steps = frames_.Count() > 1 ? frames_.Count() - 1 : 20;
    Edit(Value() + static_cast<float>(e.wheel) / static_cast<float>(steps));
}

} // namespace ui
