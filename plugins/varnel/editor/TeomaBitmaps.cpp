/*
 * Turns the embedded PNG blobs into cairo image surfaces. teomaBitmapBlob finds a blob by its
 * number with a linear search, and loadTeomaBitmap feeds that blob's bytes to cairo through
 * readPng, which reads from a PngReader cursor.
 */
#include "TeomaBitmaps.h"

namespace {

struct PngReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // Compares against the bytes left rather than at + length, which cannot overflow while at
    // stays within size. With size 100 and at 90, a request for 20 fails.
    if (length > reader->size - reader->at) return CAIRO_STATUS_READ_ERROR;
    for (unsigned int i = 0; i < length; ++i) out[i] = reader->data[reader->at + i];
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

const TeomaBitmapBlob* teomaBitmapBlob(int id) {
    for (int i = 0; i < kTeomaBitmapCount; ++i)
        if (kTeomaBitmapBlobs[i].id == id) return &kTeomaBitmapBlobs[i];
    return nullptr;
}

cairo_surface_t* loadTeomaBitmap(int id) {
    const TeomaBitmapBlob* blob = teomaBitmapBlob(id);
    if (!blob) return nullptr;
    PngReader reader{blob->png, blob->size};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
    // cairo reports failure through the surface's status rather than a null pointer, so the failed
    // surface is destroyed here.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}
