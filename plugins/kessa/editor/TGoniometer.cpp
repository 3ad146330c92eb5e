#include "TGoniometer.h"

#include "gonio.h"
#include "simd.h"
#include "AParametricEQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if KESSA_X86
#include <immintrin.h>
#endif

namespace kessa {

void TGoniometer::SetSource(const TStereoSample32* buffer, const std::atomic<std::uint32_t>* sequence) {
    buffer_ = buffer;
    sequence_ = sequence;
    shown_ = 1;
    left_.clear();
    right_.clear();
    Refresh();
    Invalidate();
}

void TGoniometer::Refresh() {
    if (!buffer_ || !sequence_ || !buffer_->left.data) return;
    if (sequence_->load(std::memory_order_acquire) == shown_) return;
    const std::int32_t n = buffer_->left.length;
    nextLeft_.resize(static_cast<std::size_t>(n));
    nextRight_.resize(static_cast<std::size_t>(n));
    std::uint32_t seq = 0;
    ReadGonioSnapshot(*buffer_, *sequence_, nextLeft_.data(), nextRight_.data(), n, &seq);
    shown_ = seq;
    // The same frames again (silence, a paused stream): the same picture, nothing to repaint.
    if (nextLeft_ == left_ && nextRight_ == right_) return;
    left_.swap(nextLeft_);
    right_.swap(nextRight_);
    Invalidate();
}

namespace {
// RoundHalfEven without its branches on the fraction, which a scope's random points
// mispredict half the time: the same integer for every input.
std::int32_t RoundPixel(double x) {
    if (!(std::abs(x) < 1e9)) return RoundHalfEven(x); // NaN and the far away: its guards
    const std::int64_t t = static_cast<std::int64_t>(x); // toward zero
    const double d = x - static_cast<double>(t);        // exact, within (-1, 1)
    const std::int64_t odd = t & 1;
    const std::int64_t up = (d > 0.5) | ((d == 0.5) & odd);
    const std::int64_t down = (d < -0.5) | ((d == -0.5) & odd);
    return static_cast<std::int32_t>(t + up - down);
}
} // namespace

std::vector<ui::Point> TGoniometer::Points() const {
    std::vector<ui::Point> pts;
    if (left_.empty()) return pts;
    const double cx = Width() / 2, cy = Height() / 2; // whole pixels, as the integer halves
    const double r = std::min(cx, cy);
    float peak = 0;
    for (std::size_t i = 0; i < left_.size(); ++i)
        peak = std::max({peak, std::abs(left_[i]), std::abs(right_[i])});
    const double scale = 0.49 / (peak + 0.01);
    pts.reserve(left_.size());
    for (std::size_t i = 0; i < left_.size(); ++i) {
        const double l = left_[i], rr = right_[i];
        pts.push_back({RoundPixel((rr - l) * scale * r + cx), RoundPixel(cy - (rr + l) * scale * r)});
    }
    return pts;
}

namespace {
// Pixels of margin around each coverage buffer, so that the pixels beside a segment need no
// bounds check (the trace stays inside the control; the margin takes what reaches past it).
constexpr int kMargin = 3;

V4 Sqrt(V4 v) {
#if KESSA_X86
    return reinterpret_cast<V4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
    for (int i = 0; i < 4; ++i) v[i] = std::sqrt(v[i]);
    return v;
#endif
}
V4 Min(V4 a, V4 b) {
    return a < b ? a : b;
}
V4 Max(V4 a, V4 b) {
    return a > b ? a : b;
}
} // namespace

void TGoniometer::TraceCoverage::Reset(int w, int h) {
    width = w;
    height = h;
    rows.assign(static_cast<std::size_t>(w + 2 * kMargin) * (h + 2 * kMargin), 0.0f);
    columns.assign(rows.size(), 0.0f);
}

// Coverage of a one-pixel line through pixel centres a and b, raised where it is higher: 1
// on the line, falling to 0 one pixel away, round at the ends. Per step along the segment's
// longer axis, the four pixels across it at once, with no branch: a busy scope's segments
// run every way. Steep segments go into rows and the others into columns (stored
// transposed), so that those four pixels always lie side by side.
//
// Only the steps from end to end are taken: the ends are pixel centres, so a pixel beyond
// either end along the longer axis is a pixel or more from the segment. The four pixels of
// a step start one below the floor of the line's exact position there, kept in integers
// (every pixel whose centre is within a pixel of the line lies in them).
void TGoniometer::TraceCoverage::Raise(ui::Point a, ui::Point b) {
    const int dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0 && dy == 0) return; // as a stroke with butt caps: a point draws nothing
    const bool steep = std::abs(dy) > std::abs(dx);
    const int aMajor = steep ? a.y : a.x, aMinor = steep ? a.x : a.y;
    const int dMajor = steep ? dy : dx, dMinor = steep ? dx : dy;
    const int nMajor = steep ? height : width, nMinor = steep ? width : height;
    const int stride = nMinor + 2 * kMargin;
    float* origin = (steep ? rows : columns).data() + kMargin * stride + kMargin;
    const float invLen2 = 1.0f / static_cast<float>(dx * dx + dy * dy);
    const float fMajor = static_cast<float>(dMajor), fMinor = static_cast<float>(dMinor);
    const int eFrom = std::max(std::min(0, dMajor), -kMargin - aMajor);
    const int eTo = std::min(std::max(0, dMajor), nMajor + kMargin - 1 - aMajor);
    // The line's minor offset at step e is e * dMinor / dMajor: its floor q and remainder
    // r (0 <= r < den) follow from step to step without a division.
    const int den = std::abs(dMajor), slope = dMajor > 0 ? dMinor : -dMinor;
    int num = eFrom * slope;
    int q = num >= 0 ? num / den : -((-num + den - 1) / den);
    int r = num - q * den;
    const V4 across = {0, 1, 2, 3}, zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
    for (int e0 = eFrom; e0 <= eTo; ++e0) {
        const int low = std::clamp(aMinor + q - 1, -kMargin, nMinor - 1);
        const float e = static_cast<float>(e0);
        const V4 f = across + static_cast<float>(low - aMinor);
        const V4 u = Min(Max((e * fMajor + f * fMinor) * invLen2, zero), one);
        const V4 pe = e - u * fMajor, pf = f - u * fMinor;
        const V4 c = one - Sqrt(Min(pe * pe + pf * pf, one));
        float* p = origin + (aMajor + e0) * stride + low;
        StoreV4(p, Max(LoadV4(p), c));
        r += slope; // |slope| <= den: at most one carry either way
        const int carry = r >= den, borrow = r < 0;
        q += carry - borrow;
        r += (borrow - carry) * den;
    }
}

const unsigned char* TGoniometer::TraceMask() {
    const std::vector<ui::Point> pts = Points();
    const int w = Width(), h = Height();
    if (pts.empty() || w <= 0 || h <= 0) return nullptr;
    // The trace goes through a coverage mask of its own: cairo's stroker spent most of a busy
    // idle tick on the 512-point self-crossing path, where a one-pixel line needs only the
    // distance of each nearby pixel centre from its segments.
    coverage_.Reset(w, h);
    for (std::size_t i = 1; i < pts.size(); ++i) coverage_.Raise(pts[i - 1], pts[i]);
    maskStride_ = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    alpha_.resize(static_cast<std::size_t>(maskStride_) * h);
    // Through plain pointers: stores of bytes would otherwise make the compiler read the
    // buffers' addresses again for every pixel.
    const int rowStride = w + 2 * kMargin, columnStride = h + 2 * kMargin;
    const float* rows = coverage_.rows.data() + kMargin * rowStride + kMargin;
    const float* columns = coverage_.columns.data() + kMargin * columnStride + kMargin;
    unsigned char* alpha = alpha_.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float cover = std::max(rows[y * rowStride + x], columns[x * columnStride + y]);
            // lround of the float product, without a library call: exact in double.
            alpha[y * maskStride_ + x] = static_cast<unsigned char>(static_cast<double>(cover * 255.0f) + 0.5);
        }
    return alpha;
}

void TGoniometer::Paint(cairo_t* cr) {
    Backdrop.Draw(cr, 0, 0);
    const unsigned char* alpha = TraceMask();
    if (!alpha) return;
    cairo_surface_t* mask = cairo_image_surface_create_for_data(const_cast<unsigned char*>(alpha), CAIRO_FORMAT_A8,
                                                                Width(), Height(), maskStride_);
    cairo_set_source_rgb(cr, (Color & 255) / 255.0, ((Color >> 8) & 255) / 255.0,
                         ((Color >> 16) & 255) / 255.0);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_surface_destroy(mask);
}

namespace {
// x * y / 255 rounded as cairo's compositing (pixman) rounds it, for bytes.
inline unsigned MulByte(unsigned x, unsigned y) {
    const unsigned t = x * y + 0x80;
    return ((t >> 8) + t) >> 8;
}
} // namespace

bool TGoniometer::PaintPixels(const ui::PixelTarget& target, const ui::Rect& area) {
    const int w = Width(), h = Height();
    if (Backdrop.Width() < w || Backdrop.Height() < h || !Backdrop.Row(0)) return false;
    const unsigned char* alpha = TraceMask();
    // The trace's colour over the backdrop as Paint's mask gives it, byte by byte (blue,
    // green, red, alpha in memory): colour * m + backdrop * (255 - m), each rounded alone.
    const unsigned char colour[4] = {static_cast<unsigned char>((Color >> 16) & 255),
                                     static_cast<unsigned char>((Color >> 8) & 255),
                                     static_cast<unsigned char>(Color & 255), 255};
    const std::size_t bytes = static_cast<std::size_t>(area.w) * 4;
    blendColour_.resize(bytes);
    blendMask_.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) blendColour_[i] = colour[i & 3];
    for (int y = area.y; y < area.Bottom(); ++y) {
        const std::uint32_t* src = Backdrop.Row(y);
        if (!src) return false;
        auto* dst = reinterpret_cast<unsigned char*>(target.Row(y) + area.x);
        const auto* under = reinterpret_cast<const unsigned char*>(src + area.x);
        if (!alpha) {
            std::memcpy(dst, under, bytes);
            continue;
        }
        const unsigned char* m = alpha + static_cast<std::ptrdiff_t>(y) * maskStride_ + area.x;
        unsigned char* mm = blendMask_.data();
        for (int x = 0; x < area.w; ++x) mm[4 * x] = mm[4 * x + 1] = mm[4 * x + 2] = mm[4 * x + 3] = m[x];
        const unsigned char* c = blendColour_.data();
        for (std::size_t i = 0; i < bytes; ++i)
            dst[i] = static_cast<unsigned char>(MulByte(c[i], mm[i]) + MulByte(under[i], 255u - mm[i]));
    }
    return true;
}

} // namespace kessa
