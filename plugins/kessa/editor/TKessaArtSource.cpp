#include "TKessaArtSource.h"

#include "art_set.h"
#include "builtin_art.h"

#include <vector>

namespace kessa {

namespace {
// The renderer's 24-bit pictures (blue, green, red bytes) as opaque ARGB.
ui::Image FromBitmap(const render::TBitmap& b) {
    if (b.empty() || b.format != render::TPixelFormat::pf24bit) return {};
    std::vector<std::uint32_t> px(static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height));
    for (int y = 0; y < b.height; ++y) {
        const std::uint8_t* row = b.Row(y);
        for (int x = 0; x < b.width; ++x)
            px[static_cast<std::size_t>(y) * b.width + x] = 0xff000000u |
                                                            (std::uint32_t(row[3 * x + 2]) << 16) |
                                                            (std::uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    }
    return ui::Image::FromArgb(px.data(), b.width, b.height);
}
} // namespace

ui::Image TKessaArtSource::Picture(std::string_view control, form::Role role) {
    const std::string name = render::PictureName(control, form::RoleName(role));
    // Decoded once per editor: later opens share the pictures.
    if (auto it = pictures_.find(name); it != pictures_.end()) return it->second;
    const auto png = art::Png(control, role);
    ui::Image img = ui::Image::FromPng(png.data(), png.size());
    pictures_.emplace(name, img);
    return img;
}

bool TKessaArtSource::Render() {
    std::map<std::string, render::TBitmap> pictures;
    if (!render::RerenderKessaArtSet(pictures)) return false;
    std::map<std::string, ui::Image> images;
    for (const auto& [name, bitmap] : pictures) images.emplace(name, FromBitmap(bitmap));
    pictures_ = std::move(images);
    return true;
}

std::unique_ptr<TPictureSource> MakeEmbeddedPictures() {
    return std::make_unique<TKessaArtSource>();
}

} // namespace kessa
