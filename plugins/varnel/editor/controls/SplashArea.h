// A click area that shows a picture over a larger part of its parent (an about box) until
// the next click. While shown it covers that area itself: dark, with the picture centred.
#pragma once

#include "ValueControl.h"
#include "Image.h"

namespace ui {

class SplashArea : public ValueControl {
public:
    // display: where the picture shows, in the parent's coordinates.
    SplashArea(Widget* parent, Rect bounds, ControlListener* listener, int tag, Image picture, Rect display);

    bool Showing() const { return showing_; }
    void Show(bool show);

    void Paint(cairo_t* cr) override;
    void MouseDown(const MouseEvent& e) override;

private:
    Image picture_;
    Rect area_;    // the click area
    Rect display_; // the shown picture's area
    bool showing_ = false;
};

} // namespace ui
