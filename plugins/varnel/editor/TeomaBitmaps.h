// Varnel's editor bitmaps, drawn at build time (art/VarnelArt.cpp) and embedded as PNG data,
// found by their resource numbers (128 panel, 130 knob strip, 131..146 the controls' pictures).
#pragma once

#include <cairo.h>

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

// A new image surface holding the picture (the caller destroys it), or null for an unknown
// number or a picture that does not decode.
cairo_surface_t* loadTeomaBitmap(int id);
