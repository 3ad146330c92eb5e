/*
 * Vertical scroll bar drawn from pictures. It holds an integer position within a range and mirrors
 * it as a controller value in 0..1 (optionally reversed) or 0..32768. Every change goes through
 * SetPosition, which clamps, skips repeats, invalidates and calls OnChange unless a silent set is
 * running. A press calls OnChangeStart and its release calls OnChangeEnd. A press on the thumb
 * drags it, a press above or below pages by LargeChange, and Ctrl resets to DefaultValue.
 */
#include "TGlyphScrollBar.h"

#include <algorithm>
#include <cmath>

namespace kessa {

TGlyphScrollBar::TGlyphScrollBar(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

void TGlyphScrollBar::SetRange(int min, int max) {
    min_ = min;
    // A max below min is raised to min. The current position is then clamped again, which can fire
    // OnChange.
    max_ = std::max(min, max);
    SetPosition(position_);
}

void TGlyphScrollBar::SetPosition(int position) {
    // With an empty range the position is left untouched.
    if (min_ == max_) return;
    position = std::clamp(position, min_, max_);
    if (position == position_) return;
    position_ = position;
    Invalidate();
    if (!silent_ && OnChange) OnChange(*this);
}

float TGlyphScrollBar::GetControllerValueS() {
    if (max_ == min_) return 0.0f;
    const float s = static_cast<float>(position_ - min_) / static_cast<float>(max_ - min_);
    return Reverse ? 1.0f - s : s;
}

void TGlyphScrollBar::SetControllerValueS(float s) {
    if (Reverse) s = 1.0f - s;
    // Rounds half up for positive values: in range 0..100, s = 0.255 gives trunc(26.0) = 26.
    SetPosition(static_cast<int>(std::trunc(static_cast<double>(s) * (max_ - min_) + min_ + 0.5)));
}

void TGlyphScrollBar::SetControllerValueSSilent(float s) {
    // NaN and negative values become 0 and values above 1 are capped. silent_ keeps OnChange quiet
    // for this set only.
    if (!(s >= 0.0f)) s = 0.0f;
    silent_ = true;
    SetControllerValueS(std::min(s, 1.0f));
    silent_ = false;
}

int TGlyphScrollBar::GetControllerValue() {
    // 0.5 gives 16384.
    return static_cast<int>(std::lrint(GetControllerValueS() * 32768.0));
}

void TGlyphScrollBar::SetControllerValue(int value) {
    SetControllerValueS(static_cast<float>(value) / 32768.0f);
}

int TGlyphScrollBar::ThumbTop() const {
    if (max_ == min_) return ButtonSize;
    // The thumb's top moves linearly over Track() pixels below ButtonSize.
    return (position_ - min_) * Track() / (max_ - min_) + ButtonSize;
}

void TGlyphScrollBar::Paint(cairo_t* cr) {
    Rail.Draw(cr, 0, 0);
    const int top = ThumbTop();
    const int thumbWidth = Thumb.Empty() ? Width() : Thumb.Width();
    const int left = (Width() - thumbWidth) / 2;
    if (ShadowSize > 0)
        RailShadow.DrawPart(cr, {left + ShadowSize, top + ShadowSize, thumbWidth, ThumbSize},
                            left + ShadowSize, top + ShadowSize);
    Thumb.Draw(cr, left, top);
}

void TGlyphScrollBar::MouseDown(const ui::MouseEvent& e) {
    if (e.button != ui::Button::Left) return;
    pressed_ = true;
    if (OnChangeStart) OnChangeStart(*this);
    if (e.modifiers & ui::kCtrl) {
        // With Reverse the default is mirrored within the range: in 0..100, DefaultValue 30 gives
        // position 70.
        SetPosition(Reverse ? max_ - DefaultValue + min_ : DefaultValue);
        return;
    }
    const int top = ThumbTop();
    if (e.pos.y >= top && e.pos.y < top + ThumbSize) {
        dragging_ = true;
        grabOffset_ = e.pos.y - top;
    } else if (e.pos.y < top) {
        SetPosition(position_ - LargeChange);
    } else {
        SetPosition(position_ + LargeChange);
    }
}

void TGlyphScrollBar::MouseMove(const ui::MouseEvent& e) {
    if (!dragging_ || Track() <= 0) return;
    // The thumb keeps the point where it was grabbed under the pointer.
    SetPosition((e.pos.y - grabOffset_ - ButtonSize) * (max_ - min_) / Track() + min_);
}

void TGlyphScrollBar::MouseUp(const ui::MouseEvent& e) {
    // Only a press that started here ends a change, so OnChangeEnd pairs with OnChangeStart.
    if (e.button != ui::Button::Left || !pressed_) return;
    pressed_ = dragging_ = false;
    if (OnChangeEnd) OnChangeEnd(*this);
}

} // namespace kessa
