// The about box: a borderless picture shown over the editor until it is clicked. It is a
// child of the editor's window, not a window of its own, and shows without a modal loop,
// so the host's idle calls (and with them the editor) keep running while it is up.
#pragma once

#include "Image.h"
#include "Widget.h"

#include <functional>

namespace kessa {

class TAboutForm : public ui::Widget {
public:
    TAboutForm(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

    ui::Image Picture;
    // Called on a click; may destroy the form.
    std::function<void()> OnClose;

    void Paint(cairo_t* cr) override { Picture.Draw(cr, 0, 0); }
    void MouseDown(const ui::MouseEvent& e) override {
        if (e.button != ui::Button::Left) return;
        auto close = OnClose; // the handler may delete this
        if (close) close();
    }
};

} // namespace kessa
