// Varnel's editor: a 430 x 110 panel with one VALUE knob that edits the selected parameter,
// two SELECT arrows that choose it, a four-column LCD with the selected parameter first, a
// LEVEL fader with its readout and bar, and a logo that shows the about picture.
//
// The editor's controls report to the effect with their tags (100 knob, 101 and 102 the
// arrows, 103 the fader) through setParameterAutomated; the effect hands every setParameter
// back to parameterChanged, which does the work. A change that did not come from the
// editor's own controls (a program change, the host) resets the selection to 1 at the next
// idle.
#pragma once

#include "AnimatedKnob.h"
#include "BarMeter.h"
#include "MomentaryButton.h"
#include "PictureFrame.h"
#include "SplashArea.h"
#include "TextDisplay.h"
#include "VerticalSlider.h"

#include <audioeffect.h>

#include <atomic>
#include <memory>

namespace ui {
class OffscreenBackend;
}

class TeomaEditor : public AEffEditor, private ui::ControlListener {
public:
    // Control tags.
    enum Tag { kTagLogo = 99, kTagKnob = 100, kTagLeft = 101, kTagRight = 102, kTagFader = 103 };
    static constexpr int kWidth = 430, kHeight = 110;

    explicit TeomaEditor(AudioEffect* effect);
    ~TeomaEditor() override;

    bool getRect(ERect** rect) override;
    // Opens in the host's window: ptr is its X11 window id. False without a display or window.
    bool open(void* ptr) override;
    void close() override;
    bool isOpen() const override { return opened_.load(); }
    void idle() override;

    // The same editor without a window system, for tests and measurements.
    ui::OffscreenBackend* openOffscreen();

    // Called by the effect after every setParameter. Ignored unless open.
    void parameterChanged(VstInt32 index, float value);

    int selection() const { return selection_; }

    // The controls while open (null when closed or when one could not be made).
    ui::PictureFrame* frame() const { return frame_.get(); }
    ui::AnimatedKnob* knob() const { return knob_; }
    ui::MomentaryButton* leftArrow() const { return leftArrow_; }
    ui::MomentaryButton* rightArrow() const { return rightArrow_; }
    ui::TextDisplay* lcdName(int column) const { return lcdNames_[column]; }
    ui::TextDisplay* lcdValue(int column) const { return lcdValues_[column]; }
    ui::TextDisplay* levelReadout() const { return levelReadout_; }
    ui::VerticalSlider* fader() const { return fader_; }
    ui::BarMeter* levelBar() const { return levelBar_; }
    ui::SplashArea* logo() const { return logo_; }

private:
    void ValueChanged(ui::ValueControl* control) override;
    // Builds the frame and its controls; the window comes after.
    void build();
    void destroy();
    void applyLcdLayout();
    void markAllDirty();

    ERect rect_{0, 0, kHeight, kWidth};
    ui::Image background_;
    std::unique_ptr<ui::PictureFrame> frame_;
    // Read by parameterChanged, which hosts may call from any thread.
    std::atomic<bool> opened_{false};
    int selection_ = 1;
    bool leftLatch_ = false;
    bool rightLatch_ = false;
    std::atomic<bool> refreshPending_{false};

    ui::AnimatedKnob* knob_ = nullptr;
    ui::MomentaryButton* leftArrow_ = nullptr;
    ui::MomentaryButton* rightArrow_ = nullptr;
    ui::TextDisplay* lcdNames_[4] = {};
    ui::TextDisplay* lcdValues_[4] = {};
    ui::TextDisplay* levelReadout_ = nullptr;
    ui::VerticalSlider* fader_ = nullptr;
    ui::BarMeter* levelBar_ = nullptr;
    ui::SplashArea* logo_ = nullptr;
};
