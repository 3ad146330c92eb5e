#include "TGoniometer.h"

#include "gonio.h"
#include "AParametricEQ.h"

#include <algorithm>
#include <cmath>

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
    left_.resize(static_cast<std::size_t>(n));
    right_.resize(static_cast<std::size_t>(n));
    std::uint32_t seq = 0;
    ReadGonioSnapshot(*buffer_, *sequence_, left_.data(), right_.data(), n, &seq);
    shown_ = seq;
    Invalidate();
}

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
        pts.push_back({RoundHalfEven((rr - l) * scale * r + cx), RoundHalfEven(cy - (rr + l) * scale * r)});
    }
    return pts;
}

namespace {
// Coverage of a one-pixel line through pixel centres a and b, raised into cov (width w, height
// h) where it is higher: 1 on the line, falling to 0 one pixel away, round at the ends. Only
// the pixels beside the segment are visited, one short column (or row) per step.
void RaiseSegment(std::vector<float>& cov, int w, int h, ui::Point a, ui::Point b) {
    const int dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
    if (len2 == 0) return; // as a stroke with butt caps: a point draws nothing
    const bool steep = std::abs(dy) > std::abs(dx);
    const int from = steep ? std::min(a.y, b.y) - 1 : std::min(a.x, b.x) - 1;
    const int to = steep ? std::max(a.y, b.y) + 1 : std::max(a.x, b.x) + 1;
    for (int major = from; major <= to; ++major) {
        const double t = std::clamp((major - (steep ? a.y : a.x)) / static_cast<double>(steep ? dy : dx), 0.0, 1.0);
        const double centre = steep ? a.x + t * dx : a.y + t * dy;
        for (int minor = static_cast<int>(std::floor(centre)) - 1; minor <= static_cast<int>(std::ceil(centre)) + 1;
             ++minor) {
            const int x = steep ? minor : major, y = steep ? major : minor;
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            const double ex = x - a.x, ey = y - a.y;
            const double u = std::clamp((ex * dx + ey * dy) / len2, 0.0, 1.0);
            const double c = 1.0 - std::hypot(ex - u * dx, ey - u * dy);
            float& v = cov[static_cast<std::size_t>(y) * w + x];
            if (c > v) v = static_cast<float>(c);
        }
    }
}
} // namespace

void TGoniometer::Paint(cairo_t* cr) {
    Backdrop.Draw(cr, 0, 0);
    const std::vector<ui::Point> pts = Points();
    if (pts.empty()) return;
    // The trace goes through a coverage mask of its own: cairo's stroker spent most of a busy
    // idle tick on the 512-point self-crossing path, where a one-pixel line needs only the
    // distance of each nearby pixel centre from its segments.
    const int w = Width(), h = Height();
    if (w <= 0 || h <= 0) return;
    std::vector<float> cov(static_cast<std::size_t>(w) * h, 0.0f);
    for (std::size_t i = 1; i < pts.size(); ++i) RaiseSegment(cov, w, h, pts[i - 1], pts[i]);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    std::vector<unsigned char> alpha(static_cast<std::size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha[static_cast<std::size_t>(y) * stride + x] =
                static_cast<unsigned char>(std::lround(cov[static_cast<std::size_t>(y) * w + x] * 255.0f));
    cairo_surface_t* mask = cairo_image_surface_create_for_data(alpha.data(), CAIRO_FORMAT_A8, w, h, stride);
    cairo_set_source_rgb(cr, (Color & 255) / 255.0, ((Color >> 8) & 255) / 255.0,
                         ((Color >> 16) & 255) / 255.0);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_surface_destroy(mask);
}

} // namespace kessa
