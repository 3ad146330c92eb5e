// A fader: a handle picture over a track picture. The handle's top runs from minPos (value 1)
// down to maxPos (value 0), both in the control's parent coordinates, like the layout gives
// them; handleOffset moves the handle sideways. A press on the handle drags it from where it
// was taken; a press elsewhere on the track puts its middle there first.
#pragma once

#include "ValueControl.h"
#include "Image.h"

namespace ui {

class VerticalSlider : public ValueControl {
public:
    VerticalSlider(Widget* parent, Rect bounds, ControlListener* listener, int tag, int minPos, int maxPos,
                   Image handle, Image track, int handleOffset = 0);

    // Top of the handle for the current value, in the control's coordinates.
    int HandleTop() const;

    void Paint(cairo_t* cr) override;
    void MouseDown(const MouseEvent& e) override;
    void MouseMove(const MouseEvent& e) override;
    void MouseUp(const MouseEvent& e) override;
    void MouseWheel(const MouseEvent& e) override;

private:
    float ValueAtHandleTop(double top) const;

    Image handle_;
    Image track_;
    int minTop_; // handle top at value 1, control coordinates
    int travel_; // pixels from value 1 to value 0
    int handleOffset_;
    bool dragging_ = false;
    double grip_ = 0.0; // where in the handle it was taken
};

} // namespace ui
