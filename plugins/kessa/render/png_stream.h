// Decoding a PNG held in memory with cairo: the read callback over a byte span.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstring>
#include <span>

namespace kessa::render {

// The returned surface is the caller's (check its status, then destroy it).
inline cairo_surface_t* PngSurfaceFromBytes(std::span<const unsigned char> bytes) {
    struct Reader {
        std::span<const unsigned char> bytes;
        std::size_t at = 0;
    } reader{bytes};
    return cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes.data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
}

} // namespace kessa::render
