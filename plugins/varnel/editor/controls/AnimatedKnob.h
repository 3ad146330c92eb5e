// A knob shown as one frame of a picture strip: value 0 the first frame, 1 the last.
// Dragged up or down (Shift for fine steps) or turned with the wheel, a frame per notch.
#pragma once

#include "ValueControl.h"
#include "Image.h"

namespace ui {

class AnimatedKnob : public ValueControl {
public:
    // Pixels of vertical drag that sweep the whole range.
    static constexpr int kDragRange = 200;

    AnimatedKnob(Widget* parent, Rect bounds, ControlListener* listener, int tag, ImageList frames,
                 int inset);

    // The frame shown for the current value.
    int Frame() const;
    // Margin of the knob's face inside its rectangle, as the layout gives it. The frames
    // carry their own drawing, so it takes part in nothing but the layout's record.
    int Inset() const { return inset_; }

    void Paint(cairo_t* cr) override;
    void MouseDown(const MouseEvent& e) override;
    void MouseMove(const MouseEvent& e) override;
    void MouseUp(const MouseEvent& e) override;
    void MouseWheel(const MouseEvent& e) override;

private:
    ImageList frames_;
    int inset_;
    bool dragging_ = false;
    int lastY_ = 0;
};

} // namespace ui
