/*
 * Draws an EQ response curve with one draggable handle per band and exposes the handles as
 * controller values. The curve comes from each band's raw biquad coefficients, evaluated on the
 * unit circle and multiplied together. The handles use only frequency and gain, through a
 * log-frequency axis and a linear-gain axis. Setters and controller writes update the band list
 * and invalidate. Mouse handling grabs the nearest handle, drags it within HandleRange and reports
 * each move through the callbacks, then calls OnRelease when the button is let go.
 */
#include "TEQFrequencyPlot.h"

#include "AParametricEQ.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kessa {

namespace {
// About 9.38 octaves; log positions are divided by it, so 30 Hz maps to 0 and 20 kHz to 1.
const double kOctaves = std::log2(20000.0 / 30.0); // the frequency axis: 30 Hz to 20 kHz

// Colours are stored as 0x00BBGGRR, so the lowest byte is red.
void SetColor(cairo_t* cr, std::uint32_t bgr) {
    cairo_set_source_rgb(cr, (bgr & 255) / 255.0, ((bgr >> 8) & 255) / 255.0, ((bgr >> 16) & 255) / 255.0);
}
} // namespace

TEQFrequencyPlot::TEQFrequencyPlot(ui::Widget* parent, ui::Rect bounds, int bands)
    : Widget(parent, bounds), bands_(static_cast<std::size_t>(std::max(bands, 0))) {
    ControllersCount = 2 * BandCount();
}

void TEQFrequencyPlot::SetBandCoeffs(int band, const TIIRCoeffs& raw) {
    // Out-of-range bands are ignored, here and in the other two setters.
    if (band < 0 || band >= BandCount()) return;
    bands_[static_cast<std::size_t>(band)].raw = raw;
    Invalidate();
}

void TEQFrequencyPlot::SetBandFrequency(int band, int frequency) {
    if (band < 0 || band >= BandCount()) return;
    bands_[static_cast<std::size_t>(band)].frequency = frequency;
    Invalidate();
}

void TEQFrequencyPlot::SetBandGain(int band, float gain) {
    if (band < 0 || band >= BandCount()) return;
    bands_[static_cast<std::size_t>(band)].gain = gain;
    Invalidate();
}

// Below 20 Hz the result is 0. Otherwise the log position times w plus 1 is clamped to 1..w, then
// shifted by one. With Width 402 (w = 400), 30 Hz gives 2, and 20 kHz gives 401 (401 clamped to
// 400, plus one).
int TEQFrequencyPlot::XForFrequency(double f) const {
    if (f < 20) return 0;
    const int w = Width() - 2;
    const double x =
        std::min(std::max(std::log2(f / 30.0) / kOctaves * w + 1.0, 1.0), static_cast<double>(w));
    return RoundHalfEven(x) + 1;
}

int TEQFrequencyPlot::FrequencyForX(int x) const {
    const int w = std::max(Width() - 2, 1);
    // Inverse log mapping, clamped to 20..20000 Hz; with w = 400, x 1 gives 30 Hz and x 401 gives
    // 20000 Hz.
    const double f = 30.0 * std::exp2((x - 1.0) / w * kOctaves);
    return RoundHalfEven(std::clamp(f, 20.0, 20000.0));
}

// +ViewRange is the top row, 0 dB the middle and -ViewRange the bottom. With Height 200 and
// ViewRange 24, 12 dB gives y 50.
int TEQFrequencyPlot::YForGain(double gain) const {
    return RoundHalfEven((0.5 - gain / (2.0 * ViewRange)) * Height());
}

double TEQFrequencyPlot::GainForY(int y) const {
    // Inverse of YForGain: y 50 with Height 200 gives back 12 dB.
    return -(static_cast<double>(y) / Height() - 0.5) * 2.0 * ViewRange;
}

int TEQFrequencyPlot::CurveY(int x) const {
    const int w = std::max(Width() - 2, 1);
    // Column 0 is 30 Hz and column w is 20 kHz.
    const double f = 30.0 * std::exp2(static_cast<double>(x) / w * kOctaves);
    const double omega = 2.0 * std::numbers::pi * f / SampleRate;
    const std::complex<double> z1 = std::polar(1.0, -omega), z2 = std::polar(1.0, -2.0 * omega);
    double magnitude = 1.0;
    // Each band's section is evaluated at z^-1 = e^(-jω), and the cascade's response is the
    // product of the magnitudes. A zero denominator counts as silence.
    for (const Band& b : bands_) {
        const TIIRCoeffs& c = b.raw;
        const double num = std::abs(static_cast<double>(c.b0) + static_cast<double>(c.b1) * z1 +
                                    static_cast<double>(c.b2) * z2);
        const double den = std::abs(static_cast<double>(c.a0) + static_cast<double>(c.a1) * z1 +
                                    static_cast<double>(c.a2) * z2);
        magnitude *= den > 0 ? num / den : 0.0;
    }
    // Below 1e-9 the level is set to -200 dB instead of taking the log of a near-zero value.
    const double db = magnitude < 1e-9 ? -200.0 : 20.0 * std::log10(magnitude);
    // Far outside the view: kept a little beyond the edge so the line still leaves it.
    const double y = std::clamp((0.5 - db / (2.0 * ViewRange)) * Height(), -2.0 * Height(), 3.0 * Height());
    return RoundHalfEven(y);
}

float TEQFrequencyPlot::GetMultiControllerValueS(int index) {
    const int band = index / 2;
    // Integer division turns index -1 into band 0, so the sign is checked separately. Invalid
    // indexes read as -1.
    if (index < 0 || band >= BandCount()) return -1.0f;
    const Band& b = bands_[static_cast<std::size_t>(band)];
    // Even indexes give the frequency's log position (1000 Hz is about 0.54). Odd indexes map
    // -HandleRange..+HandleRange to 0..1, so 0 dB reads 0.5.
    if (index % 2 == 0) return static_cast<float>(std::log2(b.frequency / 30.0) / kOctaves);
    return static_cast<float>(b.gain / (2.0 * HandleRange) + 0.5);
}

void TEQFrequencyPlot::SetMultiControllerValueS(int index, float value) {
    // Writes are dropped unless ControllerNumber is at least 1.
    if (ControllerNumber < 1) return;
    const int band = index / 2;
    if (index < 0 || band >= BandCount()) return;
    Band& b = bands_[static_cast<std::size_t>(band)];
    // Inverse of the read mapping: 0.5 gives about 775 Hz for a frequency and 0 dB for a gain.
    if (index % 2 == 0)
        b.frequency = RoundHalfEven(30.0 * std::exp2(static_cast<double>(value) * kOctaves));
    else
        b.gain = static_cast<float>((2.0 * value - 1.0) * HandleRange);
    Invalidate();
}

void TEQFrequencyPlot::Paint(cairo_t* cr) {
    Backdrop.Draw(cr, 0, 0);
    const int w = Width() - 2;
    SetColor(cr, GraphColor);
    cairo_set_line_width(cr, 1.0);
    // Centres of pixels, so one-pixel lines stay sharp.
    for (int x = 0; x <= w; ++x) {
        // Column x is drawn at pixel x + 1.
        const double px = x + 1 + 0.5, py = CurveY(x) + 0.5;
        if (x == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_stroke(cr);
    // Handles are drawn only while editable. The last grabbed one is filled 9 by 9 when
    // highlighting; the others are 8 by 8 outlines.
    if (Editable) {
        for (int i = 0; i < BandCount(); ++i) {
            const Band& b = bands_[static_cast<std::size_t>(i)];
            const int x = XForFrequency(b.frequency), y = YForGain(b.gain);
            if (HighlightSelected && i == lastGrabbed_) {
                cairo_rectangle(cr, x - 4, y - 4, 9, 9);
                cairo_fill(cr);
            } else {
                cairo_rectangle(cr, x - 4 + 0.5, y - 4 + 0.5, 8, 8);
                cairo_stroke(cr);
            }
        }
    }
    // The read-out is right-aligned on the bottom text line; the caption goes at the left of the
    // same line.
    if (pointerX_ >= 0) {
        const std::string f = std::to_string(FrequencyForX(pointerX_));
        ui::DrawText(cr, Font, f, Width() - ui::TextWidth(cr, Font, f) - 1, Height() - 15);
    }
    if (!Caption.empty()) ui::DrawText(cr, Font, Caption, 0, Height() - 15);
}

int TEQFrequencyPlot::NearestBand(ui::Point p, int* distance) const {
    // Distance is |dx| + |dy| in pixels, and on a tie the lower band wins. With no bands the
    // result is -1 with distance 0.
    int best = -1, bestD = 0;
    for (int i = 0; i < BandCount(); ++i) {
        const Band& b = bands_[static_cast<std::size_t>(i)];
        const int d = std::abs(p.x - XForFrequency(b.frequency)) + std::abs(p.y - YForGain(b.gain));
        if (best < 0 || d < bestD) {
            best = i;
            bestD = d;
        }
    }
    if (distance) *distance = bestD;
    return best;
}

void TEQFrequencyPlot::MouseDown(const ui::MouseEvent& e) {
    if (e.button != ui::Button::Left || !Editable) return;
    int d = 0;
    const int band = NearestBand(e.pos, &d);
    // A press grabs only a handle closer than 10 pixels. lastGrabbed_ keeps it for highlighting
    // after release.
    if (band >= 0 && d < 10) {
        grabbed_ = lastGrabbed_ = band;
        Invalidate();
    }
}

void TEQFrequencyPlot::MouseMove(const ui::MouseEvent& e) {
    if (e.pos.x != pointerX_) {
        pointerX_ = e.pos.x;
        Invalidate();
    }
    if (OnMouseMoveFrequency) OnMouseMoveFrequency(*this, FrequencyForX(e.pos.x));
    // Without a drag, OnBandHover fires only when the nearest band changes.
    if (grabbed_ < 0) {
        const int band = NearestBand(e.pos, nullptr);
        if (band != hovered_) {
            hovered_ = band;
            if (OnBandHover) OnBandHover(*this, band);
        }
        return;
    }
    Band& b = bands_[static_cast<std::size_t>(grabbed_)];
    // Gain is limited to ±HandleRange, even though the view spans ±ViewRange.
    b.gain = static_cast<float>(
        std::clamp(GainForY(e.pos.y), -static_cast<double>(HandleRange), static_cast<double>(HandleRange)));
    b.frequency = FrequencyForX(e.pos.x);
    Invalidate();
    const int band = grabbed_;
    // Frequency is reported before gain, each under its own controller number, and then the band
    // callbacks follow.
    if (OnControllerChange) {
        OnControllerChange(this, ControllerNumber + 2 * band, GetMultiControllerValueS(2 * band));
        OnControllerChange(this, ControllerNumber + 2 * band + 1, GetMultiControllerValueS(2 * band + 1));
    }
    if (OnGainChange) OnGainChange(*this, band);
    if (OnFrequencyChange) OnFrequencyChange(*this, band);
}

void TEQFrequencyPlot::MouseUp(const ui::MouseEvent& e) {
    if (e.button != ui::Button::Left || grabbed_ < 0) return;
    const int band = grabbed_;
    // The grab is cleared before OnRelease, so the callback sees no band being dragged.
    grabbed_ = -1;
    if (OnRelease) OnRelease(*this, band);
}

void TEQFrequencyPlot::MouseLeave() {
    // Redraws only if the read-out was showing.
    if (pointerX_ >= 0) {
        pointerX_ = -1;
        Invalidate();
    }
}

} // namespace kessa
