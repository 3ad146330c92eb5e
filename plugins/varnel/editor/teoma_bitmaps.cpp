/*
 * Finds an embedded picture by number by scanning the table and decodes its PNG, or gives an empty
 * image when the number is absent.
 */
#include "teoma_bitmaps.h"

const TeomaBitmapBlob* teomaBitmapBlob(int id) {
    for (int i = 0; i < kTeomaBitmapCount; ++i)
        if (kTeomaBitmapBlobs[i].id == id) return &kTeomaBitmapBlobs[i];
    return nullptr;
}

ui::Image loadTeomaBitmap(int id) {
    const TeomaBitmapBlob* blob = teomaBitmapBlob(id);
    return blob ? ui::Image::FromPng(blob->png, blob->size) : ui::Image();
}
