// EQ curve display with a draggable handle per band. The curve is computed from the
// effect's own coefficient sets; the handles map parameter values with their own axes.
// Covers two controller numbers per band: frequency, then gain.
#pragma once

#include "controllers.h"
#include "TIIRFilter.h"

#include "Image.h"
#include "text.h"
#include "Widget.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kessa {

class TEQFrequencyPlot : public ui::Widget, public TController {
public:
    TEQFrequencyPlot(ui::Widget* parent, ui::Rect bounds, int bands = 6);

    struct Band {
        int frequency = 1000; // Hz
        float gain = 0;       // dB
        TIIRCoeffs raw;       // bypass until set
    };

    int BandCount() const { return static_cast<int>(bands_.size()); }
    const Band& GetBand(int i) const { return bands_[static_cast<std::size_t>(i)]; }
    void SetBandCoeffs(int band, const TIIRCoeffs& raw);
    void SetBandFrequency(int band, int frequency);
    void SetBandGain(int band, float gain);
    int GrabbedBand() const { return grabbed_; }

    // Axes (pixels of the plot).
    int XForFrequency(double f) const;
    int FrequencyForX(int x) const;
    int YForGain(double gain) const;
    double GainForY(int y) const;
    // The drawn curve's y at column x (0..width-2), from the coefficient sets.
    int CurveY(int x) const;

    float GetMultiControllerValueS(int index) override;
    void SetMultiControllerValueS(int index, float value) override;

    float ViewRange = 24;   // dB shown from -ViewRange to +ViewRange
    float HandleRange = 18; // dB a handle moves over
    float SampleRate = 44100;
    bool Editable = true;
    bool HighlightSelected = true;
    std::uint32_t GraphColor = 0; // 0x00BBGGRR
    ui::Font Font{"Sans", 11, false};
    std::string Caption;
    ui::Image Backdrop;

    // Also the owner's parameter writes: OnControllerChange (from TController) per value.
    std::function<void(TEQFrequencyPlot&, int band)> OnGainChange;
    std::function<void(TEQFrequencyPlot&, int band)> OnFrequencyChange;
    std::function<void(TEQFrequencyPlot&, int frequency)> OnMouseMoveFrequency;
    std::function<void(TEQFrequencyPlot&, int band)> OnBandHover;
    // A dragged handle let go: the owner shows the values the effect kept (it may clamp them).
    std::function<void(TEQFrequencyPlot&, int band)> OnRelease;

    void Paint(cairo_t* cr) override;
    void MouseDown(const ui::MouseEvent& e) override;
    void MouseMove(const ui::MouseEvent& e) override;
    void MouseUp(const ui::MouseEvent& e) override;
    void MouseLeave() override;

private:
    int NearestBand(ui::Point p, int* distance) const;

    std::vector<Band> bands_;
    int grabbed_ = -1;     // band being dragged
    int lastGrabbed_ = -1; // drawn filled when highlighting
    int hovered_ = -1;
    int pointerX_ = -1; // for the frequency read-out; -1: pointer not over the plot
};

} // namespace kessa
