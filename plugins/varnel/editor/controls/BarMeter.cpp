/*
 * Draws a vertical meter from a lit picture and an unlit picture. shown_ rises at once to a higher
 * value but falls by at most decreaseStep_ on each SetValue, and LitRows turns shown_ into the
 * number of lit pixel rows that Paint draws.
 */
#include "BarMeter.h"

#include <algorithm>
#include <cmath>

namespace ui {

BarMeter::BarMeter(Widget* parent, Rect bounds, Image lit, Image unlit, int steps, float decreaseStep)
    : ValueControl(parent, bounds, nullptr, -1), lit_(std::move(lit)), unlit_(std::move(unlit)),
      steps_(std::max(steps, 1)), decreaseStep_(decreaseStep) {}

void BarMeter::SetValue(float value) {
    ValueControl::SetValue(value);
    const float v = Value();
    // With decreaseStep_ 0.25, a drop from 0.9 to 0.1 shows 0.65 first.
    const float next = v >= shown_ ? v : std::max(v, shown_ - decreaseStep_);
    if (next != shown_) {
        shown_ = next;
        Invalidate();
    }
}

int BarMeter::LitRows() const {
    // Snaps shown_ to steps_ levels, then scales it to pixels: shown_ 0.5 with 144 steps and
    // height 26 gives 13 lit rows.
    const float stepped = std::floor(shown_ * static_cast<float>(steps_) + 0.5f) / static_cast<float>(steps_);
    return static_cast<int>(std::lround(stepped * static_cast<float>(Height())));
}

void BarMeter::Paint(cairo_t* cr) {
    const int lit = LitRows();
    // The unlit picture fills the top rows, and the lit picture's bottom rows are drawn at the
    // same offset beneath them.
    if (!unlit_.Empty()) unlit_.DrawPart(cr, {0, 0, Width(), Height() - lit}, 0, 0);
    if (!lit_.Empty() && lit > 0) lit_.DrawPart(cr, {0, Height() - lit, Width(), lit}, 0, Height() - lit);
}

} // namespace ui
