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

void TGoniometer::Paint(cairo_t* cr) {
    Backdrop.Draw(cr, 0, 0);
    const std::vector<ui::Point> pts = Points();
    if (pts.empty()) return;
    cairo_set_source_rgb(cr, (Color & 255) / 255.0, ((Color >> 8) & 255) / 255.0,
                         ((Color >> 16) & 255) / 255.0);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
    cairo_stroke(cr);
}

} // namespace kessa
