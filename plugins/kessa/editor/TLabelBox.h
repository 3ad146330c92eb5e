// Text read-out: a background picture and a caption centred at its top edge.
#pragma once

#include "controllers.h"

#include "Image.h"
#include "text.h"
#include "Widget.h"

#include <string>

namespace kessa {

class TLabelBox : public ui::Widget, public TController {
public:
    TLabelBox(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

    const std::string& Caption() const { return caption_; }
    // Only a change repaints.
    void SetCaption(const std::string& caption);

    ui::Image Glyph;
    ui::Font Font;
    double TextColor[3] = {0, 0, 0};

    void Paint(cairo_t* cr) override;

private:
    std::string caption_;
};

} // namespace kessa
