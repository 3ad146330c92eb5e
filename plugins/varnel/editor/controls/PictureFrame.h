// A frame whose background is a picture (a panel that the controls sit on).
#pragma once

#include "Frame.h"
#include "Image.h"

namespace ui {

class PictureFrame : public Frame {
public:
    PictureFrame(int width, int height, ui::Image background);

    void Paint(cairo_t* cr) override;

private:
    ui::Image background_; // Frame::Image() names the frame's own picture
};

} // namespace ui
