// Kessa's picture set as built into the plug-in (no files beside it). Each picture is named
// after the control and role of the form description ("<control>.<role>", see kessa_form.h)
// and stored as PNG; Image decodes one for drawing with cairo.
#pragma once

#include "kessa_form.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kessa::art {

// cairo's CAIRO_FORMAT_ARGB32 (and RGB24) layout: one native-endian 0xAARRGGBB word per
// pixel, alpha always 0xff, rows from the top, stride = 4 * width bytes. Hand it to
// cairo_image_surface_create_for_data(bytes, CAIRO_FORMAT_ARGB32, width, height, stride).
struct Argb32Image {
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint32_t> pixels;
    bool empty() const { return pixels.empty(); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(pixels.data()); }
};

// PNG bytes of a picture; empty when the set has none for that control and role.
std::span<const unsigned char> Png(std::string_view control, form::Role role);
// The picture decoded; empty when there is none. The knob strip is one tall picture,
// frame i at y = i * kKnobFrameSize.
Argb32Image Image(std::string_view control, form::Role role);
// Every picture's name, in the set's order.
std::vector<std::string_view> Names();

} // namespace kessa::art
