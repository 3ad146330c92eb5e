// The base of the bitmap controls: a widget with a tag and a value that tells a listener
// when the user changes it. Setting the value from code repaints but tells nobody.
#pragma once

#include "Widget.h"

namespace ui {

class ValueControl;

class ControlListener {
public:
    virtual ~ControlListener() = default;
    // The user changed control's value (a press and a release of a button are two changes).
    virtual void ValueChanged(ValueControl* control) = 0;
};

class ValueControl : public Widget {
public:
    ValueControl(Widget* parent, Rect bounds, ControlListener* listener, int tag);

    int Tag() const { return tag_; }
    float Value() const { return value_; }
    // Stores the value (the control's own range applies) and repaints when it changed.
    virtual void SetValue(float value);
    // Repaints at the next idle without a change of value.
    void SetDirty() { Invalidate(); }

protected:
    // Stores the value as SetValue does and tells the listener: the user's edits.
    void Edit(float value);
    // The range of the value; controls that show any number keep it open.
    virtual float Limit(float value) const;

private:
    ControlListener* listener_;
    int tag_;
    float value_ = 0.0f;
};

} // namespace ui
