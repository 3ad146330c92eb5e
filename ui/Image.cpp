/*
 * Image holds one counted reference to a cairo surface, so copies share pixels and the last Image
 * to go destroys them. The loaders and Blank make a new ARGB32 surface and hand it over through
 * Adopt. FromPng reads the PNG through a callback that walks a memory buffer, and FromArgb
 * premultiplies the pixels it copies. DrawPart skips parts that lie outside the current clip and
 * draws without smoothing. ImageList turns a frame index into a rectangle of its strip and passes
 * that to DrawPart.
 */
#include "Image.h"

#include <algorithm>
#include <cstring>

namespace ui {

Image::Image(cairo_surface_t* surface) : surface_(surface ? cairo_surface_reference(surface) : nullptr) {}

Image::Image(const Image& o) : Image(o.surface_) {}

// Copy-and-swap: the copy takes its own reference, and after the swap the copy holds the old
// surface and releases it as it goes out of scope.
Image& Image::operator=(const Image& o) {
    if (this != &o) {
        Image copy(o);
        std::swap(surface_, copy.surface_);
    }
    return *this;
}

Image::Image(Image&& o) noexcept : surface_(o.surface_) {
    o.surface_ = nullptr;
}

// The moved-from object receives the old surface, and its destructor releases it.
Image& Image::operator=(Image&& o) noexcept {
    std::swap(surface_, o.surface_);
    return *this;
}

Image::~Image() {
    if (surface_) cairo_surface_destroy(surface_);
}

namespace {
struct PngReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// cairo asks for exactly length bytes. Asking past the end of the buffer fails the decode instead
// of reading beyond it. pos only grows by lengths that fit, so size - pos cannot wrap.
cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (length > r->size - r->pos) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

// A surface from cairo starts with one reference and the Image takes a second, so dropping the
// creator's reference leaves the Image as its only owner.
Image Adopt(cairo_surface_t* s) {
    Image img(s);
    cairo_surface_destroy(s);
    return img;
}
} // namespace

Image Image::FromPng(const std::uint8_t* data, std::size_t size) {
    // Fewer than 8 bytes cannot even hold the PNG signature.
    if (!data || size < 8) return {};
    PngReader reader{data, size, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    // On failure cairo returns an error surface rather than null, and that surface still has to be
    // destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return {};
    }
    // PNGs without alpha decode as RGB24; everything else in the kit is ARGB32.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
        Image out = Blank(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
        cairo_t* cr = cairo_create(out.Surface());
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return out;
    }
    return Adopt(s);
}

Image Image::FromArgb(const std::uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0) return {};
    if (stride <= 0) stride = width;
    Image out = Blank(width, height);
    cairo_surface_t* s = out.Surface();
    // Flush before writing the memory directly, and mark the surface dirty afterwards so cairo
    // does not rely on anything it cached.
    cairo_surface_flush(s);
    unsigned char* dst = cairo_image_surface_get_data(s);
    const int dstStride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dstStride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[static_cast<std::ptrdiff_t>(y) * stride + x];
            const std::uint32_t a = p >> 24;
            // Premultiplies with rounding. For c=200 and a=128, (25600+127)/255 gives 100; a=255
            // leaves c unchanged and a=0 gives 0.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre((p >> 16) & 0xff) << 16) | (pre((p >> 8) & 0xff) << 8) | pre(p & 0xff);
        }
    }
    cairo_surface_mark_dirty(s);
    return out;
}

Image Image::Blank(int width, int height) {
    // A zero or negative size gives a 1×1 surface, so the Image is never empty.
    return Adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1)));
}

int Image::Width() const {
    return surface_ ? cairo_image_surface_get_width(surface_) : 0;
}

int Image::Height() const {
    return surface_ ? cairo_image_surface_get_height(surface_) : 0;
}

Image Image::Crop(const Rect& part) const {
    const Rect r = part.Intersect({0, 0, Width(), Height()});
    if (r.Empty()) return {};
    Image out = Blank(r.w, r.h);
    cairo_t* cr = cairo_create(out.Surface());
    // SOURCE replaces the target's pixels, alpha included. The offset puts the part's corner at
    // the origin: for part {10,5,…} the source goes to (-10,-5).
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface_, -r.x, -r.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    return out;
}

std::uint32_t Image::Pixel(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    // Pending cairo drawing must reach memory before it is read.
    cairo_surface_flush(surface_);
    const unsigned char* d = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(d + static_cast<std::ptrdiff_t>(y) * stride)[x];
}

const std::uint32_t* Image::Row(int y) const {
    // Every picture of the kit is an ARGB32 image (FromPng converts the others).
    if (!surface_ || y < 0 || y >= Height() || cairo_image_surface_get_format(surface_) != CAIRO_FORMAT_ARGB32)
        return nullptr;
    const unsigned char* d = cairo_image_surface_get_data(surface_);
    if (!d) return nullptr;
    return reinterpret_cast<const std::uint32_t*>(d + static_cast<std::ptrdiff_t>(y) *
                                                          cairo_image_surface_get_stride(surface_));
}

bool Image::IsOpaque() const {
    if (!surface_ || Width() <= 0 || Height() <= 0) return false;
    // A colour-only surface has no alpha, so it is opaque without a scan.
    if (cairo_surface_get_content(surface_) == CAIRO_CONTENT_COLOR) return true;
    if (cairo_image_surface_get_format(surface_) != CAIRO_FORMAT_ARGB32) return false;
    cairo_surface_flush(surface_);
    const unsigned char* d = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < Height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(d + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < Width(); ++x)
            if ((row[x] >> 24) != 255) return false;
    }
    return true;
}

void Image::Draw(cairo_t* cr, double x, double y) const {
    if (!surface_) return;
    DrawPart(cr, {0, 0, Width(), Height()}, x, y);
}

void Image::DrawPart(cairo_t* cr, const Rect& src, double x, double y) const {
    if (!surface_ || src.Empty()) return;
    // A part wholly outside the area being repainted costs no pattern and no fill (a meter
    // repainting a few rows draws only the picture those rows show).
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    // Example: a clip covering rows 100 to 110 skips a 50-pixel-high part drawn at y=0, because
    // 0+50 <= 100.
    if (x >= right || y >= bottom || x + src.w <= left || y + src.h <= top) return;
    cairo_save(cr);
    // The offset puts src's corner at (x,y). With src.x=40 and x=10 the surface starts at -30, so
    // its column 40 lands at 10.
    cairo_set_source_surface(cr, surface_, x - src.x, y - src.y);
    // Whole pixels only: pictures are never blurred by filtering.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, x, y, src.w, src.h);
    cairo_fill(cr);
    cairo_restore(cr);
}

ImageList::ImageList(Image strip, int frameWidth, int frameHeight)
    : strip_(std::move(strip)), frameWidth_(frameWidth), frameHeight_(frameHeight) {
    if (strip_.Empty() || frameWidth <= 0 || frameHeight <= 0) return;
    // Integer division drops leftover pixels. For example, a 32×320 strip with 32×32 frames is
    // stacked and holds 10 frames.
    vertical_ = strip_.Height() > strip_.Width();
    count_ = vertical_ ? strip_.Height() / frameHeight : strip_.Width() / frameWidth;
}

void ImageList::Draw(cairo_t* cr, int index, double x, double y) const {
    if (count_ <= 0) return;
    // An index past either end shows the nearest frame: index 12 of 10 frames draws frame 9.
    index = std::clamp(index, 0, count_ - 1);
    const Rect src = vertical_ ? Rect{0, index * frameHeight_, frameWidth_, frameHeight_}
                               : Rect{index * frameWidth_, 0, frameWidth_, frameHeight_};
    strip_.DrawPart(cr, src, x, y);
}

} // namespace ui
