/*
 * Implements the pixel image used by the renderer, a row-by-row array of TColor80 holding 16-bit
 * blue, green, red, a weight and a height. It converts to and from 24-bit TBitmaps by moving each
 * 8-bit channel into the high byte, and doubles and halves its size for oversampled drawing. Its
 * drawing primitives write colour, height or both, testing each pixel centre against a
 * rounded-rectangle depth or a distance from a segment, and clip to the image. Every size passes
 * through AllocUnset, which throws above kMaxPictureSize.
 */
#include "TImage80.h"

#include "report.h"
#include "stroke_font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kessa::render {

namespace {

// Keeps the low 16 bits: values outside 0..65535 wrap instead of clamping, so 65600 becomes 64.
std::uint16_t Word(long long v) {
    return static_cast<std::uint16_t>(v);
}

int Round(double v) {
    // Rounds to nearest in the current rounding mode, which sends halves to even by default.
    return static_cast<int>(std::nearbyint(v));
}

// Depth of a point inside a rounded rectangle (negative outside), from pixel centres.
float RoundedDepth(float px, float py, int x, int y, int w, int h, int radius) {
    const float hx = w * 0.5f, hy = h * 0.5f;
    const float r = std::min<float>(radius, std::min(hx, hy));
    const float qx = std::fabs(px - (x + hx)) - (hx - r);
    const float qy = std::fabs(py - (y + hy)) - (hy - r);
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    // The radius is limited to half the shorter side. In a 10 by 10 square with radius 0, the
    // centre gives qx = qy = -5 and a depth of 5. A pixel centre 0.5 in from an edge gives 0.5,
    // and points outside give negative depths.
    const float sdf = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
    return -sdf;
}

// Distance of p from the segment a-b, and the position t (0..1) of its foot.
float SegmentDistance(float px, float py, float x0, float y0, float x1, float y1, float& t) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    // The foot is projected onto the line and clamped to the segment. A segment of zero length
    // gives t = 0 and the distance to its start.
    t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    const float ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Calls f(col, row, t) for every pixel of a width x height picture whose centre lies within
// halfWidth of the segment, t being the position of its foot on the segment.
template <class F>
void ForEachPixelNearSegment(int width, int height, float x0, float y0, float x1, float y1, float halfWidth,
                             F&& f) {
    // The segment's bounding box, widened by halfWidth and clipped to the picture, limits the
    // pixels tested.
    const int left = std::max(int(std::floor(std::min(x0, x1) - halfWidth)), 0);
    const int right = std::min(int(std::ceil(std::max(x0, x1) + halfWidth)), width - 1);
    const int top = std::max(int(std::floor(std::min(y0, y1) - halfWidth)), 0);
    const int bottom = std::min(int(std::ceil(std::max(y0, y1) + halfWidth)), height - 1);
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col) {
            float t;
            if (SegmentDistance(col + 0.5f, row + 0.5f, x0, y0, x1, y1, t) <= halfWidth) f(col, row, t);
        }
}

} // namespace

TColor80 Color80(int red, int green, int blue, int weight, int height) {
    // Fields are stored in blue, green, red, weight, height order.
    return {Word(blue), Word(green), Word(red), Word(weight), Word(height)};
}

TColor80 Color80From24(std::uint32_t rgb, int weight, int height) {
    // The low byte is red and the third byte blue, each moved to the high byte of 16 bits:
    // 0x0000ff gives red 65280.
    return Color80(int(rgb & 0xff) * 256, int((rgb >> 8) & 0xff) * 256, int((rgb >> 16) & 0xff) * 256, weight,
                   height);
}

void TBitmap::SetSize(int w, int h) {
    // Negative sizes become 0; the data is zeroed, three bytes per pixel.
    width = std::max(w, 0);
    height = std::max(h, 0);
    data.assign(std::size_t(width) * std::size_t(height) * 3, 0);
}

TBitmap TBitmap::Part(int x, int y, int w, int h) const {
    TBitmap out;
    out.SetSize(w, h);
    for (int row = 0; row < h; ++row) {
        const int sy = y + row;
        // Pixels of the requested rectangle that fall outside the source stay zero, so the part
        // may overhang the bitmap.
        if (sy < 0 || sy >= height) continue;
        for (int col = 0; col < w; ++col) {
            const int sx = x + col;
            if (sx < 0 || sx >= width) continue;
            std::memcpy(out.Row(row) + col * 3, Row(sy) + sx * 3, 3);
        }
    }
    return out;
}

void TImage80::AllocUnset(int width, int height) {
    const long long count = static_cast<long long>(width) * height;
    // Negative sizes and pixel counts above kMaxPictureSize are reported and thrown. The count is
    // taken in long long, so the product cannot overflow int first.
    if (width < 0 || height < 0 || count > kMaxPictureSize) {
        Report("Error! Trying to alloc TImage80 larger than MaxPictureSize");
        throw std::length_error("TImage80 larger than MaxPictureSize");
    }
    width_ = width;
    height_ = height;
    count_ = static_cast<int>(count);
    pixels_.clear();
    pixels_.resize(std::size_t(count));
}

void TImage80::Alloc(int width, int height) {
    AllocUnset(width, height);
    // Unlike AllocUnset, whose callers overwrite every pixel, Alloc sets every pixel to
    // TColor80{}.
    std::fill(pixels_.begin(), pixels_.end(), TColor80{});
}

void TImage80::Dispose() {
    width_ = height_ = count_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
}

void TImage80::Clear() {
    // Heights are kept.
    for (TColor80& p : pixels_) p.b = p.g = p.r = p.w = 0;
}

void TImage80::Fill(const TColor80& pixel) {
    std::fill(pixels_.begin(), pixels_.end(), pixel);
}

TImage80 TImage80::Part(int x, int y, int w, int h) const {
    TImage80 out;
    out.AllocUnset(w, h);
    for (int row = 0; row < h; ++row)
        std::memcpy(out.Row(row), Row(y + row) + x, std::size_t(w) * sizeof(TColor80));
    return out;
}

std::vector<std::uint16_t> TImage80::Heights() const {
    std::vector<std::uint16_t> out(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); ++i) out[i] = pixels_[i].h;
    return out;
}

void TImage80::Copy(const TImage80& source) {
    // Only the overlapping top-left region is copied; the rest of this image keeps its pixels.
    const int w = std::min(width_, source.width_), h = std::min(height_, source.height_);
    if (w <= 0 || h <= 0) return;
    if (width_ == source.width_) {
        // Equal widths make both regions contiguous, so one copy covers all h rows.
        std::memcpy(Row(0), source.Row(0), std::size_t(w) * std::size_t(h) * sizeof(TColor80));
        return;
    }
    for (int y = 0; y < h; ++y) std::memcpy(Row(y), source.Row(y), std::size_t(w) * sizeof(TColor80));
}

bool TImage80::CopyFrom(const TBitmap& bitmap) {
    // Only 24-bit bitmaps are read; anything else leaves this image unchanged and returns false.
    if (bitmap.format != TPixelFormat::pf24bit) {
        Report("TImage80.CopyFrom - source format is not pf24bit");
        return false;
    }
    AllocUnset(bitmap.width, bitmap.height);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = bitmap.Row(y);
        TColor80* d = Row(y);
        for (int x = 0; x < width_; ++x, s += 3)
            d[x] = {Word(s[0] * 256), Word(s[1] * 256), Word(s[2] * 256), 0, Word(kFlatHeight)};
    }
    return true;
}

void TImage80::CopyTo(TBitmap& bitmap) const {
    bitmap.SetSize(width_, height_);
    // Sized first, then filled only when the bitmap is 24-bit; each channel keeps its high byte,
    // so 0x12ff becomes 0x12.
    if (bitmap.format != TPixelFormat::pf24bit) return;
    for (int y = 0; y < height_; ++y) {
        const TColor80* s = Row(y);
        std::uint8_t* d = bitmap.Row(y);
        for (int x = 0; x < width_; ++x, d += 3) {
            d[0] = std::uint8_t(s[x].b / 256);
            d[1] = std::uint8_t(s[x].g / 256);
            d[2] = std::uint8_t(s[x].r / 256);
        }
    }
}

void TImage80::OverSample2x() {
    TImage80 out;
    out.AllocUnset(width_ * 2, height_ * 2);
    for (int y = 0; y < height_; ++y) {
        const TColor80* s = Row(y);
        TColor80* d0 = out.Row(2 * y);
        TColor80* d1 = out.Row(2 * y + 1);
        // Each source pixel fills a 2 by 2 block.
        for (int x = 0; x < width_; ++x) d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = s[x];
    }
    *this = std::move(out);
}

void TImage80::DownSample2x() {
    TImage80 out;
    // Halving rounds down, so an odd last row or column is dropped: 5 by 3 becomes 2 by 1.
    out.AllocUnset(width_ / 2, height_ / 2);
    for (int y = 0; y < out.height_; ++y) {
        const TColor80* s0 = Row(2 * y);
        const TColor80* s1 = Row(2 * y + 1);
        TColor80* d = out.Row(y);
        for (int x = 0; x < out.width_; ++x)
            d[x] = CrossFadeColor80(CrossFadeColor80(s0[2 * x], s0[2 * x + 1], 128),
                                    CrossFadeColor80(s1[2 * x], s1[2 * x + 1], 128), 128);
    }
    *this = std::move(out);
}

void TImage80::DrawCircle(int x, int y, int r, const TColor80& pixel) {
    for (int dy = -r; dy <= r; ++dy) {
        const int row = y + dy;
        if (row < 0 || row >= height_) continue;
        // Each row gets a span of round(sqrt(r^2 - dy^2)) pixels on each side: r = 2, dy = 1 gives
        // round(1.73) = 2.
        const int span = Round(std::sqrt(double(r) * r - double(dy) * dy));
        for (int col = std::max(x - span, 0); col <= std::min(x + span, width_ - 1); ++col)
            At(col, row) = pixel;
    }
}

void TImage80::DrawCircleHeightAdd(int x, int y, int r, const TColor80& pixel) {
    for (int dy = -r; dy <= r; ++dy) {
        const int row = y + dy;
        if (row < 0 || row >= height_) continue;
        const int span = Round(std::sqrt(double(r) * r - double(dy) * dy));
        for (int col = std::max(x - span, 0); col <= std::min(x + span, width_ - 1); ++col)
            At(col, row).h = Word(At(col, row).h + pixel.h);
    }
}

void TImage80::DrawCone(int x, int y, int r, const TColor80& rim, const TColor80& centre) {
    if (r <= 0) return;
    for (int row = std::max(y - r, 0); row <= std::min(y + r, height_ - 1); ++row)
        for (int col = std::max(x - r, 0); col <= std::min(x + r, width_ - 1); ++col) {
            const double d = std::sqrt(double(col - x) * (col - x) + double(row - y) * (row - y));
            // The weight runs from 0 at the centre to 256 at distance r; pixels beyond r are
            // untouched.
            if (d <= r) At(col, row) = CrossFadeColor80(centre, rim, Round(d / r * 256));
        }
}

void TImage80::DrawCircleZBuffer(int x, int y, int r, const TColor80& pixel) {
    for (int dy = -r; dy <= r; ++dy) {
        const int row = y + dy;
        // The last row and column are never written.
        if (row < 0 || row >= height_ - 1) continue;
        const int span = Round(std::sqrt(double(r) * r - double(dy) * dy));
        for (int col = std::max(x - span, 0); col <= std::min(x + span, width_ - 2); ++col)
            if (At(col, row).h < pixel.h) At(col, row) = pixel;
    }
}

void TImage80::DrawSphere(int x, int y, int r, const TColor80& rim, const TColor80& top) {
    if (r <= 0) return;
    for (int row = std::max(y - r, 0); row <= std::min(y + r, height_ - 1); ++row) {
        const int dy = row - y;
        const int span = Round(std::sqrt(double(r) * r - double(dy) * dy));
        for (int col = std::max(x - span, 1); col <= std::min(x + span, width_ - 2); ++col) {
            const int dx = col - x;
            // z is the sphere's height over the plane, giving weight 256 at the centre and 0 at
            // the edge; columns 0 and width - 1 are left out.
            const double z = std::sqrt(std::max(0.0, double(r) * r - double(dx) * dx - double(dy) * dy));
            At(col, row) = CrossFadeColor80(rim, top, Round(z / r * 256));
        }
    }
}

void TImage80::DrawConeCutten(int x, int y, int r, int inner, const TColor80& rim, const TColor80& top) {
    // An inner radius at or beyond the rim would divide by zero or invert the slope.
    if (inner >= r) inner = r - 1;
    if (r <= 0) return;
    for (int row = std::max(y - r, 0); row <= std::min(y + r, height_ - 1); ++row) {
        const int dy = row - y;
        const int span = Round(std::sqrt(double(r) * r - double(dy) * dy));
        for (int col = std::max(x - span, 0); col <= std::min(x + span, width_ - 1); ++col) {
            const int dx = col - x;
            const double d = std::sqrt(double(dx) * dx + double(dy) * dy);
            // The weight falls from 256 at the rim to 0 at the inner radius: r = 10, inner = 6, d
            // = 8 gives 256 - 128 = 128.
            const int w = std::min(256 - Round((r - d) / (r - inner) * 256), 256);
            At(col, row) = CrossFadeColor80(top, rim, w);
        }
    }
}

void TImage80::DrawGradient(float x0, float y0, float x1, float y1, float halfWidth, const TColor80& from,
                            const TColor80& to) {
    ForEachPixelNearSegment(width_, height_, x0, y0, x1, y1, halfWidth, [&](int col, int row, float t) {
        // The weight follows the foot's position, 0 at the segment's start and 256 at its end.
        At(col, row) = CrossFadeColor80(from, to, Round(t * 256));
    });
}

void TImage80::DrawLine(float x0, float y0, float x1, float y1, float halfWidth, const TColor80& pixel) {
    DrawGradient(x0, y0, x1, y1, halfWidth, pixel, pixel);
}

void TImage80::DrawLineHeightAlpha(float x0, float y0, float x1, float y1, float halfWidth,
                                   const TColor80& pixel) {
    ForEachPixelNearSegment(width_, height_, x0, y0, x1, y1, halfWidth, [&](int col, int row, float) {
        TColor80& p = At(col, row);
        // The height moves toward pixel.h by pixel.w / 65536: from 1000 toward 3000 with weight
        // 32768 gives 2000. Colours are untouched.
        p.h = Word(p.h + (static_cast<long long>(pixel.h) - p.h) * pixel.w / 65536);
    });
}

void TImage80::DrawRectangleRounded(int x, int y, int w, int h, int radius, const TColor80& pixel) {
    for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row)
        for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col)
            if (RoundedDepth(col + 0.5f, row + 0.5f, x, y, w, h, radius) > 0) At(col, row) = pixel;
}

void TImage80::DrawRectangleRoundedGradientBlend(int x, int y, int w, int h, int radius, const TColor80& top,
                                                 const TColor80& bottom) {
    for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row) {
        // The gradient runs from top at row y to bottom at row y + h - 1; a one-row rectangle uses
        // top.
        const TColor80 g = CrossFadeColor80(top, bottom, h > 1 ? (row - y) * 256 / (h - 1) : 0);
        for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col)
            if (RoundedDepth(col + 0.5f, row + 0.5f, x, y, w, h, radius) > 0)
                At(col, row) = BlendColors80(At(col, row), g);
    }
}

void TImage80::DrawRectangleRoundedFacet(int x, int y, int w, int h, int radius, int facet, int outerHeight,
                                         int innerHeight) {
    // Pixels this far from every edge are past the facet and the corners: plain inner height.
    const int m = std::max(radius, facet) + 1;
    for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row)
        for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col) {
            // Pixels at least m from every edge get innerHeight in one run up to column x + w - 1
            // - m. col is then stepped back so the loop's increment lands on the next column still
            // to test.
            if (row - y >= m && y + h - 1 - row >= m && col - x >= m && x + w - 1 - col >= m) {
                const int last = std::min(x + w - 1 - m, width_ - 1);
                for (; col <= last; ++col) At(col, row).h = Word(innerHeight);
                --col;
                continue;
            }
            const float d = RoundedDepth(col + 0.5f, row + 0.5f, x, y, w, h, radius);
            if (d <= 0) continue;
            // The height ramps from outerHeight at the edge to innerHeight at depth facet, so
            // facet 4 and depth 2 give halfway. With no facet, the inner height applies
            // throughout.
            const float t = facet > 0 ? std::min(d / facet, 1.0f) : 1.0f;
            At(col, row).h = Word(Round(outerHeight + (innerHeight - outerHeight) * t));
        }
}

void TImage80::DrawRectangleRoundedSphered(int x, int y, int w, int h, int radius, const TColor80& face,
                                           int rimHeight) {
    for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row)
        for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col) {
            const float d = RoundedDepth(col + 0.5f, row + 0.5f, x, y, w, h, radius);
            if (d <= 0) continue;
            // Quarter circle from the edge to the face level.
            const float u = radius > 0 ? std::min(d / radius, 1.0f) : 1.0f;
            // lift follows a quarter circle: u = 0.5 gives sqrt(0.75), about 0.87 of the way from
            // rimHeight to face.h.
            const float lift = std::sqrt(1.0f - (1.0f - u) * (1.0f - u));
            TColor80 p = face;
            p.h = Word(Round(rimHeight + (face.h - rimHeight) * lift));
            At(col, row) = p;
        }
}

void TImage80::DrawFrameRounded(int x, int y, int w, int h, int radius, int thickness,
                                const TColor80& pixel) {
    for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row)
        for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col) {
            const float d = RoundedDepth(col + 0.5f, row + 0.5f, x, y, w, h, radius);
            // Only the band within thickness of the edge, on the inside, is drawn.
            if (d > 0 && d <= thickness) At(col, row) = pixel;
        }
}

void TImage80::EngraveFrameRounded(int x, int y, int w, int h, int radius, int thickness, int delta) {
    for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row)
        for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col) {
            const float d = RoundedDepth(col + 0.5f, row + 0.5f, x, y, w, h, radius);
            // The added delta wraps past 0 and 65535, like every Word result.
            if (d > 0 && d <= thickness) At(col, row).h = Word(At(col, row).h + delta);
        }
}

void TImage80::ShineRectangleRounded(int x, int y, int w, int h, int radius, int amount) {
    const TColor80 white = Color80(65535, 65535, 65535, 0, 0);
    for (int row = std::max(y, 0); row < std::min(y + h / 2, height_); ++row) {
        // Only the top half is lightened, fading linearly toward the middle: for h = 20 and amount
        // 100, row y gets 100 and row y + 5 gets 50.
        const int a = amount * (h / 2 - (row - y)) / std::max(h / 2, 1);
        for (int col = std::max(x, 0); col < std::min(x + w, width_); ++col) {
            if (RoundedDepth(col + 0.5f, row + 0.5f, x, y, w, h, radius) <= 0) continue;
            TColor80& p = At(col, row);
            const TColor80 s = CrossFadeColor80(p, white, a);
            // Weight and height keep their values; only the colour changes.
            p.b = s.b, p.g = s.g, p.r = s.r;
        }
    }
}

void TImage80::PrintLine(float x0, float y0, float x1, float y1, float halfWidth, const TColor80& ink) {
    ForEachPixelNearSegment(width_, height_, x0, y0, x1, y1, halfWidth, [&](int col, int row, float) {
        TColor80& p = At(col, row);
        // Only the colour is set; weight and height stay, unlike DrawLine, which writes the whole
        // pixel.
        p.b = ink.b, p.g = ink.g, p.r = ink.r;
    });
}

float TImage80::PrintText(float x, float y, float size, float halfWidth, std::string_view text,
                          const TColor80& ink) {
    float pen = x;
    for (char c : text) {
        const StrokeGlyph& g = GlyphFor(c);
        for (const StrokeSegment& s : g.segments)
            PrintLine(pen + s.x0 * size, y + s.y0 * size, pen + s.x1 * size, y + s.y1 * size, halfWidth, ink);
        pen += g.advance * size;
    }
    return pen - x;
}

float TImage80::TextWidth(float size, std::string_view text) {
    return StrokeTextWidth(text) * size;
}

float TImage80::WriteText(float x, float y, float size, float halfWidth, std::string_view text,
                          const TColor80& pixel) {
    float pen = x;
    for (char c : text) {
        const StrokeGlyph& g = GlyphFor(c);
        for (const StrokeSegment& s : g.segments)
            DrawLine(pen + s.x0 * size, y + s.y0 * size, pen + s.x1 * size, y + s.y1 * size, halfWidth,
                     pixel);
        pen += g.advance * size;
    }
    return pen - x;
}

void TImage80::MixMax(int x, int y, const TImage80& source) {
    for (int sy = 0; sy < source.height_; ++sy) {
        const int row = y + sy;
        if (row < 0 || row >= height_) continue;
        for (int sx = 0; sx < source.width_; ++sx) {
            const int col = x + sx;
            if (col < 0 || col >= width_) continue;
            TColor80& d = At(col, row);
            const TColor80& s = source.At(sx, sy);
            // Takes the maximum of each channel on its own, so the result can mix channels from
            // both pixels.
            d = {std::max(d.b, s.b), std::max(d.g, s.g), std::max(d.r, s.r), std::max(d.w, s.w),
                 std::max(d.h, s.h)};
        }
    }
}

void TImage80::MixLower(int x, int y, const TImage80& source) {
    for (int sy = 0; sy < source.height_; ++sy) {
        const int row = y + sy;
        if (row < 0 || row >= height_) continue;
        for (int sx = 0; sx < source.width_; ++sx) {
            const int col = x + sx;
            if (col < 0 || col >= width_) continue;
            // The pixel with the lower height wins, whole.
            if (At(col, row).h > source.At(sx, sy).h) At(col, row) = source.At(sx, sy);
        }
    }
}

bool TImage80::Fits(int x, int y, const TImage80& source) const {
    return x >= 0 && y >= 0 && x + source.width_ <= width_ && y + source.height_ <= height_;
}

void TImage80::DrawImageBlended(int x, int y, const TImage80& source) {
    // A source not wholly inside the image is skipped entirely, not clipped.
    if (!Fits(x, y, source)) return;
    for (int sy = 0; sy < source.height_; ++sy) {
        TColor80* d = Row(y + sy) + x;
        const TColor80* s = source.Row(sy);
        for (int sx = 0; sx < source.width_; ++sx) d[sx] = BlendColors80(d[sx], s[sx]);
    }
}

void TImage80::DrawImageAdd(int x, int y, const TImage80& source) {
    if (!Fits(x, y, source)) return;
    for (int sy = 0; sy < source.height_; ++sy) {
        TColor80* d = Row(y + sy) + x;
        const TColor80* s = source.Row(sy);
        for (int sx = 0; sx < source.width_; ++sx) {
            const std::uint32_t w = s[sx].w;
            auto add = [w](std::uint16_t dst, std::uint16_t src) {
                // Each source channel is weighted by the source's w / 65536 and the sum saturates:
                // 20000 at weight 32768 adds 10000. Heights are added the same way; the
                // destination weight is unchanged.
                return Word(std::min<std::uint32_t>(dst + ((src * w) >> 16), 65535));
            };
            d[sx].b = add(d[sx].b, s[sx].b);
            d[sx].g = add(d[sx].g, s[sx].g);
            d[sx].r = add(d[sx].r, s[sx].r);
            d[sx].h = add(d[sx].h, s[sx].h);
        }
    }
}

void TImage80::SoftenHeights() {
    if (width_ < 3 || height_ < 3) return;
    std::vector<std::uint16_t> copy(std::size_t(width_) * 3);
    // Along rows: one row's copy is enough.
    for (int y = 0; y < height_; ++y) {
        TColor80* p = Row(y);
        for (int x = 0; x < width_; ++x) copy[x] = p[x].h;
        // A 1-2-1 filter along the row, read from a copy of the original values: 100, 200, 100
        // gives 150 in the middle. End pixels stay.
        for (int x = 1; x < width_ - 1; ++x) p[x].h = Word((copy[x - 1] + 2 * copy[x] + copy[x + 1]) / 4);
    }
    // Along columns: keep the unchanged previous row.
    std::vector<std::uint16_t> prev(width_), cur(width_);
    for (int x = 0; x < width_; ++x) prev[x] = At(x, 0).h;
    for (int y = 1; y < height_ - 1; ++y) {
        TColor80* p = Row(y);
        const TColor80* next = Row(y + 1);
        for (int x = 0; x < width_; ++x) {
            cur[x] = p[x].h;
            // prev holds the row above as it was before filtering, so each pixel reads unfiltered
            // neighbours; the first and last rows stay.
            p[x].h = Word((prev[x] + 2 * cur[x] + next[x].h) / 4);
        }
        std::swap(prev, cur);
    }
}

void TImage80::Blur(int d) {
    // An image no wider or taller than 2d + 1 is left as it is.
    if (width_ <= 2 * d || height_ <= 2 * d) return;
    // The unchanged rows y-d .. y+d, in a ring.
    const int slots = 2 * d + 1;
    std::vector<TColor80> ring(std::size_t(slots) * width_);
    // Row r lives in slot r mod (2d + 1), so rows y - d through y + d are all present unchanged
    // when row y is written.
    auto original = [&](int row) { return ring.data() + std::size_t(row % slots) * width_; };
    auto load = [&](int row) {
        std::memcpy(original(row), Row(row), std::size_t(width_) * sizeof(TColor80));
    };
    for (int row = 0; row < 2 * d; ++row) load(row);
    for (int y = d; y < height_ - d; ++y) {
        // Row y + d is loaded before row y is overwritten; its slot held row y - d - 1, which is
        // no longer read.
        load(y + d);
        const TColor80* up = original(y - d);
        const TColor80* mid = original(y);
        const TColor80* down = original(y + d);
        TColor80* out = Row(y);
        for (int x = d; x < width_ - d; ++x) {
            const TColor80 n = CrossFadeColor80(CrossFadeColor80(up[x], down[x], 128),
                                                CrossFadeColor80(mid[x - d], mid[x + d], 128), 128);
            // The four neighbours at distance d are averaged, and that average is mixed into the
            // pixel at weight 200 of 256; the outer d pixels on each side stay.
            out[x] = CrossFadeColor80(mid[x], n, 200);
        }
    }
}

void TImage80::Contrast(int amount) {
    for (int y = 1; y < height_ - 1; ++y) {
        TColor80* p = Row(y);
        for (int x = 1; x < width_ - 1; ++x) {
            auto f = [amount](std::uint16_t v) {
                // Scales each colour by amount / 256, capped at 65535: amount 200 turns 51200 into
                // 40000. Weight, height and the one-pixel border are untouched.
                return Word(std::min<long long>(v * (long long)amount / 256, 65535));
            };
            p[x].b = f(p[x].b), p[x].g = f(p[x].g), p[x].r = f(p[x].r);
        }
    }
}

} // namespace kessa::render
