// Picture fader: a rail, the thumb's shadow cut from a darker rail picture, and the thumb.
// Kessa's are vertical and reversed (top = 1.0).
#pragma once

#include "controllers.h"

#include "Image.h"
#include "Widget.h"

#include <functional>

namespace kessa {

class TGlyphScrollBar : public ui::Widget, public TController {
public:
    TGlyphScrollBar(ui::Widget* parent, ui::Rect bounds);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetRange(int min, int max);
    // Clamps; a change repaints and fires OnChange.
    void SetPosition(int position);

    int GetControllerValue() override;
    void SetControllerValue(int value) override;
    float GetControllerValueS() override;
    void SetControllerValueS(float s) override;
    void SetControllerValueSSilent(float s) override;

    // Pixels the thumb travels, and the thumb's top for the current position.
    int Track() const { return Height() - 2 * ButtonSize - ThumbSize; }
    int ThumbTop() const;

    bool Reverse = true;
    int ThumbSize = 20;
    int ButtonSize = 0;
    int LargeChange = 4;
    int SmallChange = 1;
    int ShadowSize = 2;
    ui::Image Rail, RailShadow, Thumb;

    std::function<void(TGlyphScrollBar&)> OnChange;
    std::function<void(TGlyphScrollBar&)> OnChangeStart;
    std::function<void(TGlyphScrollBar&)> OnChangeEnd;

    void Paint(cairo_t* cr) override;
    void MouseDown(const ui::MouseEvent& e) override;
    void MouseMove(const ui::MouseEvent& e) override;
    void MouseUp(const ui::MouseEvent& e) override;

private:
    int min_ = 0, max_ = 200, position_ = 0;
    bool silent_ = false;
    bool pressed_ = false;
    bool dragging_ = false;
    int grabOffset_ = 0;
};

} // namespace kessa
