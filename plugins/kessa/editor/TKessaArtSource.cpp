#include "TKessaArtSource.h"

#include "art_set.h"
#include "builtin_art.h"
#include "messages.h"
#include "report.h"

#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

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

TKessaArtSource::~TKessaArtSource() {
    if (worker_.joinable()) worker_.join();
}

bool TKessaArtSource::StartRender() {
    if (worker_.joinable()) return false;
    render::Report("Caught!");
    finished_.store(false, std::memory_order_relaxed);
    worker_ = std::thread([this] {
        // Below the host's threads: the renderer's pool (which inherits this) takes every
        // core, and the host's window and an audio thread without real-time priority come
        // first. On Linux the nice value is the thread's own.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        std::vector<std::string> messages;
        std::map<std::string, ui::Image> images;
        bool ok = false;
        {
            render::TReportCollector collect(messages); // shown by the interface thread
            std::map<std::string, render::TBitmap> pictures;
            ok = render::RenderKessaArtSet(pictures);
            if (ok)
                for (const auto& [name, bitmap] : pictures) images.emplace(name, FromBitmap(bitmap));
        }
#ifdef __GLIBC__
        // The renderer's working images are freed now, but the allocator would keep their
        // pages for the process: they go back to the system.
        malloc_trim(0);
#endif
        rendered_ = ok;
        fresh_ = std::move(images);
        messages_ = std::move(messages);
        finished_.store(true, std::memory_order_release);
    });
    return true;
}

bool TKessaArtSource::TakeRendered() {
    if (!worker_.joinable() || !finished_.load(std::memory_order_acquire)) return false;
    worker_.join();
    for (const std::string& m : messages_) ShowMessage(m.c_str());
    messages_.clear();
    if (!rendered_) return false;
    pictures_ = std::move(fresh_);
    fresh_.clear();
    return true;
}

std::unique_ptr<TPictureSource> MakeEmbeddedPictures() {
    return std::make_unique<TKessaArtSource>();
}

} // namespace kessa
