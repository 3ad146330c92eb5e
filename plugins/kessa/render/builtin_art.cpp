#include "builtin_art.h"

#include "png_stream.h"

#include <cairo.h>

#include <cstring>
#include <string>

// Written at build time by kessa-art (the PNG files assembled into the library).
extern "C" {
struct KessaArtEntry {
    const char* name;
    const unsigned char* data;
    std::uintptr_t size;
};
extern const KessaArtEntry kessa_art_index[];
}

namespace kessa::art {

namespace {

const KessaArtEntry* FindEntry(std::string_view control, form::Role role) {
    const std::string name = std::string(control) + "." + std::string(form::RoleName(role));
    for (const KessaArtEntry* e = kessa_art_index; e->name; ++e)
        if (name == e->name) return e;
    return nullptr;
}

} // namespace

std::span<const unsigned char> Png(std::string_view control, form::Role role) {
    const KessaArtEntry* e = FindEntry(control, role);
    return e ? std::span<const unsigned char>(e->data, e->size) : std::span<const unsigned char>{};
}

Argb32Image Image(std::string_view control, form::Role role) {
    Argb32Image out;
    const auto png = Png(control, role);
    if (png.empty()) return out;
    cairo_surface_t* surface = render::PngSurfaceFromBytes(png);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        out.width = cairo_image_surface_get_width(surface);
        out.height = cairo_image_surface_get_height(surface);
        out.stride = out.width * 4;
        out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < out.height; ++y) {
            const auto* s = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
            std::uint32_t* d = out.pixels.data() + std::size_t(y) * out.width;
            for (int x = 0; x < out.width; ++x) d[x] = s[x] | 0xff000000u;
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

std::vector<std::string_view> Names() {
    std::vector<std::string_view> names;
    for (const KessaArtEntry* e = kessa_art_index; e->name; ++e) names.emplace_back(e->name);
    return names;
}

} // namespace kessa::art
