/*
 * Draws a picture switch and turns left-button presses into clicks. Its kind decides whether a
 * click toggles the state, clears it, steps a selector or only reports itself through OnClick.
 */
#include "TGlyphSwitch.h"

#include <algorithm>

namespace kessa {

void TGlyphSwitch::SetState(bool state) {
    if (state == state_) return;
    state_ = state;
    Invalidate();
    if (OnChange) OnChange(*this);
}

void TGlyphSwitch::SetStateSilent(bool state) {
    if (state == state_) return;
    state_ = state;
    Invalidate();
}

void TGlyphSwitch::Paint(cairo_t* cr) {
    const ui::Image* img = state_ ? &OnGlyph : &OffGlyph;
    if (down_) {
        const ui::Image& pressed = state_ ? DownGlyph : DownOffGlyph;
        // Without a pressed picture for the current state, the on or off picture is kept while
        // held.
        if (!pressed.Empty()) img = &pressed;
    }
    img->Draw(cr, 0, 0);
}

void TGlyphSwitch::MouseDown(const ui::MouseEvent& e) {
    if (e.button != ui::Button::Left) return;
    pressed_ = down_ = true;
    Invalidate();
}

void TGlyphSwitch::MouseMove(const ui::MouseEvent& e) {
    if (!pressed_) return;
    const bool over = HitTest(e.pos);
    // Repaints only when the pointer crosses the edge, so dragging outside and back shows the
    // pressed look again.
    if (over != down_) {
        down_ = over;
        Invalidate();
    }
}

void TGlyphSwitch::MouseUp(const ui::MouseEvent& e) {
    if (e.button != ui::Button::Left || !pressed_) return;
    const bool click = HitTest(e.pos);
    pressed_ = down_ = false;
    Invalidate();
    // A release outside the switch cancels the click; OnClick does not fire.
    if (!click) return;
    switch (SwitchKind) {
    case Kind::Tumbler:
        SetState(!state_);
        break;
    case Kind::Button:
        // OnChange fires only when the state was on.
        SetState(false);
        break;
    case Kind::Selector:
        // ModeCount below 2 counts as 2; with 3 the selector runs 0, 1, 2, 0.
        selector_ = (selector_ + 1) % std::max(ModeCount, 2);
        Invalidate();
        break;
    case Kind::Indicator:
        break;
    }
    if (OnClick) OnClick(*this);
}

} // namespace kessa
