// A plain picture on the form (the background, the about picture).
#pragma once

#include "Image.h"
#include "Widget.h"

#include <functional>

namespace kessa {

class TImage : public ui::Widget {
public:
    TImage(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

    ui::Image Picture;
    std::function<void(TImage&, const ui::MouseEvent&)> OnMouseDown;

    void Paint(cairo_t* cr) override { Picture.Draw(cr, 0, 0); }
    void MouseDown(const ui::MouseEvent& e) override {
        if (OnMouseDown) OnMouseDown(*this, e);
    }
};

} // namespace kessa
