// Picture lamp or switch. Kessa's lamps are indicators: a click only reports itself and
// the state comes from the effect.
#pragma once

#include "controllers.h"

#include "Image.h"
#include "Widget.h"

#include <functional>

namespace kessa {

class TGlyphSwitch : public ui::Widget, public TController {
public:
    enum class Kind { Tumbler, Button, Selector, Indicator };

    TGlyphSwitch(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

    bool State() const { return state_; }
    // A change repaints and fires OnChange.
    void SetState(bool state);
    // A change only repaints.
    void SetStateSilent(bool state);
    int SelectorPosition() const { return selector_; }

    Kind SwitchKind = Kind::Indicator;
    int ModeCount = 2; // selector positions (at least 2)
    ui::Image OnGlyph, OffGlyph, DownGlyph, DownOffGlyph;

    std::function<void(TGlyphSwitch&)> OnChange;
    std::function<void(TGlyphSwitch&)> OnClick;

    float GetControllerValueS() override { return state_ ? 1.0f : 0.0f; }
    void SetControllerValueS(float s) override { SetState(s > 0.5f); }
    void SetControllerValueSSilent(float s) override { SetStateSilent(s > 0.5f); }

    void Paint(cairo_t* cr) override;
    void MouseDown(const ui::MouseEvent& e) override;
    void MouseMove(const ui::MouseEvent& e) override;
    void MouseUp(const ui::MouseEvent& e) override;

private:
    bool state_ = false;
    bool down_ = false; // button held with the pointer over the switch
    bool pressed_ = false;
    int selector_ = 0;
};

} // namespace kessa
