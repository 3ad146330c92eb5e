// Rotary knob drawn from a strip of pre-rendered frames. Value is an integer in Min..Max;
// the parameter side sees it as a position 0..1000 scaled to 0..1.
#pragma once

#include "controllers.h"

#include "Image.h"
#include "Widget.h"

#include <functional>

namespace kessa {

class TKnobList : public ui::Widget, public TController {
public:
    TKnobList(ui::Widget* parent, ui::Rect bounds);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Value() const { return value_; }
    void SetMin(int v);
    void SetMax(int v);
    // Clamps; when the value changes, repaints and fires OnChange (unless silent).
    void SetValue(int v);
    // 0..1000.
    int Position() const;
    void SetPosition(int position);

    int GetControllerValue() override;
    void SetControllerValue(int value) override;
    float GetControllerValueS() override;
    void SetControllerValueS(float s) override;
    void SetControllerValueSSilent(float s) override;

    // Shared frames (not owned); no list: the knob paints nothing.
    const ui::ImageList* Images = nullptr;
    int Margin = 4;                // the knob is clipped to an ellipse inset by this much
    int RangeAngle = 270;          // degrees, for the circular drag mode
    bool SteinbergControl = false; // circular drag mode: the value follows the pointer's angle

    std::function<void(TKnobList&)> OnChange;
    std::function<void(TKnobList&)> OnChangeEnd;
    std::function<void(TKnobList&)> OnMouseMove;

    bool HitTest(ui::Point local) const override;
    void Paint(cairo_t* cr) override;
    void MouseDown(const ui::MouseEvent& e) override;
    void MouseMove(const ui::MouseEvent& e) override;
    void MouseUp(const ui::MouseEvent& e) override;
    void MouseWheel(const ui::MouseEvent& e) override;
    void KeyDown(const ui::KeyEvent& e) override;

private:
    void SetValueFromScaled(float s);
    void FollowAngle(ui::Point p);

    int min_ = 0, max_ = 200, value_ = 0;
    bool silent_ = false;
    bool dragging_ = false;
    ui::Point pressPoint_;
    int dragPosition_ = 0; // accumulated while dragging, so sub-step moves add up
    int valueAtPress_ = 0;
};

} // namespace kessa
