// Varnel's editor bitmaps, drawn at build time (art/varnel_art.cpp) and embedded as PNG data,
// found by their resource numbers (128 panel, 130 knob strip, 131..146 the controls' pictures).
#pragma once

#include "Image.h"

#include <cstddef>

struct TeomaBitmapBlob {
    int id;
    int width;
    int height;
    const unsigned char* png;
    std::size_t size;
};

extern const TeomaBitmapBlob kTeomaBitmapBlobs[];
extern const int kTeomaBitmapCount;

// The embedded picture with that number, or null.
const TeomaBitmapBlob* teomaBitmapBlob(int id);

// The picture with that number, empty for an unknown number.
ui::Image loadTeomaBitmap(int id);
