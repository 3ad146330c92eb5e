// Stereo scope: side against mid of the effect's last captured frames, with automatic gain.
// Paints from a snapshot it takes in Refresh, never from the live buffer.
#pragma once

#include "samples.h"

#include "Image.h"
#include "Widget.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kessa {

class TGoniometer : public ui::Widget {
public:
    TGoniometer(ui::Widget* parent, ui::Rect bounds) : Widget(parent, bounds) {}

    // The capture to show (not owned) and its sequence counter; null: nothing.
    void SetSource(const TStereoSample32* buffer, const std::atomic<std::uint32_t>* sequence);
    // Takes a new snapshot when the capture's counter moved since the last; repaints when
    // its frames differ from those shown.
    void Refresh();
    // The snapshot's points in the control's pixels.
    std::vector<ui::Point> Points() const;

    std::uint32_t Color = 0; // 0x00BBGGRR
    ui::Image Backdrop;
    // Stored, not used for drawing.
    int FrequencyLow = 30, FrequencyHigh = 20000;
    float SampleRate = 44100;

    void Paint(cairo_t* cr) override;
    bool PaintPixels(const ui::PixelTarget& target, const ui::Rect& area) override;

private:
    const TStereoSample32* buffer_ = nullptr;
    const std::atomic<std::uint32_t>* sequence_ = nullptr;
    std::uint32_t shown_ = 1; // odd: no snapshot taken yet
    std::vector<float> left_, right_;
    std::vector<float> nextLeft_, nextRight_; // the snapshot being read, kept for its memory
    // The trace's coverage of each pixel (0 to 1), kept between paints.
    struct TraceCoverage {
        int width = 0, height = 0;
        std::vector<float> rows, columns;
        void Reset(int w, int h);
        void Raise(ui::Point a, ui::Point b);
    };
    // The trace's A8 mask over the whole control (maskStride_ bytes a row), made from the
    // snapshot's points; null when there are none.
    const unsigned char* TraceMask();
    TraceCoverage coverage_;
    std::vector<unsigned char> alpha_;
    int maskStride_ = 0;
    std::vector<unsigned char> blendColour_, blendMask_; // one row's bytes, kept
};

} // namespace kessa
