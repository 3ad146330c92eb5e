// A button that is 1 while held and 0 otherwise; its picture holds the released frame above
// the pressed one. The listener hears both the press and the release.
#pragma once

#include "ValueControl.h"
#include "Image.h"

namespace ui {

class MomentaryButton : public ValueControl {
public:
    MomentaryButton(Widget* parent, Rect bounds, ControlListener* listener, int tag, Image picture,
                    int frameHeight);

    void Paint(cairo_t* cr) override;
    void MouseDown(const MouseEvent& e) override;
    void MouseUp(const MouseEvent& e) override;

private:
    Image picture_;
    int frameHeight_;
    bool held_ = false;
};

} // namespace ui
