// A vertical bar graph: the lit picture covers the unlit one from the bottom up to the
// value, in a given number of steps. A falling value drops by at most decreaseStep per
// update (1.0: at once); a rising one shows at once.
#pragma once

#include "ValueControl.h"
#include "Image.h"

namespace ui {

class BarMeter : public ValueControl {
public:
    BarMeter(Widget* parent, Rect bounds, Image lit, Image unlit, int steps, float decreaseStep = 1.0f);

    void SetValue(float value) override;
    // The value as shown, after the fall-back.
    float Shown() const { return shown_; }
    // Lit rows from the bottom for the shown value.
    int LitRows() const;

    void Paint(cairo_t* cr) override;

private:
    Image lit_;
    Image unlit_;
    int steps_;
    float decreaseStep_;
    float shown_ = 0.0f;
};

} // namespace ui
