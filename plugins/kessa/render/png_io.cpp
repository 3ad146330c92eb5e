/*
 * Moves pictures between cairo image surfaces and TBitmap, whose rows hold three bytes per pixel
 * in blue, green, red order. These are the low three bytes of cairo's native 32-bit pixel words.
 * LoadPng and DecodePng differ only in where the surface comes from, and both hand it to
 * FromSurface to copy out.
 */
#include "png_io.h"

#include "png_stream.h"

#include <cairo.h>

#include <cstring>

namespace kessa::render {

namespace {

// Takes ownership of the surface: it is destroyed on the failure path as well as after copying.
bool FromSurface(cairo_surface_t* surface, TBitmap& out) {
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    // Flushing before reading the raw data makes pending cairo drawing visible. Rows are stride
    // bytes apart, which may exceed 4 * w.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    out = TBitmap{};
    out.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        std::uint8_t* d = out.Row(y);
        for (int x = 0; x < w; ++x, d += 3) {
            d[0] = std::uint8_t(s[x]);
            d[1] = std::uint8_t(s[x] >> 8);
            d[2] = std::uint8_t(s[x] >> 16);
        }
    }
    cairo_surface_destroy(surface);
    return true;
}

} // namespace

bool LoadPng(const std::string& path, TBitmap& out) {
    return FromSurface(cairo_image_surface_create_from_png(path.c_str()), out);
}

bool DecodePng(std::span<const unsigned char> bytes, TBitmap& out) {
    return FromSurface(PngSurfaceFromBytes(bytes), out);
}

bool SavePng(const TBitmap& picture, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
        auto* d = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        const std::uint8_t* s = picture.Row(y);
        for (int x = 0; x < picture.width; ++x, s += 3)
            d[x] = 0xff000000u | (std::uint32_t(s[2]) << 16) | (std::uint32_t(s[1]) << 8) | s[0];
    }
    // The pixels were written directly into the surface after the flush, so cairo must be told
    // they changed before it encodes them.
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace kessa::render
