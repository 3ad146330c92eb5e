/*
 * Builds Varnel's panel on a PictureFrame and keeps it in step with the effect. build makes every
 * control after a destroy, and open or openOffscreen then attaches the frame to an X11 window or
 * to an offscreen backend. Control moves go out through ValueChanged as automated parameter
 * changes and come back through parameterChanged, which updates the displays that depend on them.
 * Changes from anywhere else only set refreshPending_, which idle turns into a full refresh with
 * the selection reset to 1. selection_ is 1-based: parameter selection_ - 1 fills the LCD's first
 * column and is the one the knob edits.
 */
#include "TeomaEditor.h"

#include "teoma_bitmaps.h"
#include "teoma_lcd.h"
#include "teoma_parameters.h"
#include "OffscreenBackend.h"

#include <cstdint>
#include <new>

using namespace teoma;

namespace {

// Panel layout (left, top, right, bottom as the layout gives it).
ui::Rect box(int left, int top, int right, int bottom) {
    // Turns corners into origin and size: box(12, 14, 90, 93) gives {12, 14, 78, 79}, and the 79
    // matches one knob frame.
    return {left, top, right - left, bottom - top};
}

constexpr int kLcdColumnLeft[4] = {142, 185, 228, 271};
constexpr int kLcdColumnWidth = 41;
constexpr int kNameTop = 34, kValueTop = 47, kRowHeight = 13;
constexpr int kFaderMinPos = 16, kFaderMaxPos = 76;
// The knob strip holds 21 frames of this height.
constexpr int kKnobFrameHeight = 79, kKnobInset = 24;
constexpr int kArrowFrameHeight = 17;
constexpr int kBarSteps = 144;

// Arial-metric text in the LCD's ink.
ui::Font lcdFont(double size, bool bold) {
    return ui::Font{"Liberation Sans", size, bold};
}

template <class T, class... Args> T* make(ui::Widget* parent, Args&&... args) {
    // Nothrow new yields null when allocation fails, so each control below is null-checked before
    // it is used.
    return new (std::nothrow) T(parent, std::forward<Args>(args)...);
}

} // namespace

// The panel picture is loaded once here and reused by every build, unlike the control pictures,
// which each build loads again.
TeomaEditor::TeomaEditor(AudioEffect* effect) : AEffEditor(effect), background_(loadTeomaBitmap(128)) {}

TeomaEditor::~TeomaEditor() {
    destroy();
}

bool TeomaEditor::getRect(ERect** rect) {
    *rect = &rect_;
    return true;
}

bool TeomaEditor::open(void* ptr) {
    if (!ptr) return false;
    AEffEditor::open(ptr);
    build();
    // A missing frame or a failed X11 attach is undone through close, which clears opened_ and
    // closes the base editor.
    if (!frame_ || !frame_->OpenX11(reinterpret_cast<std::uintptr_t>(ptr))) {
        close();
        return false;
    }
    return true;
}

ui::OffscreenBackend* TeomaEditor::openOffscreen() {
    // The editor itself stands for the window it does not have.
    AEffEditor::open(this);
    build();
    if (!frame_) {
        close();
        return nullptr;
    }
    return frame_->OpenOffscreen();
}

void TeomaEditor::build() {
    // Clears any earlier frame first, so a second open rebuilds the controls instead of adding a
    // second set.
    destroy();
    // The controls keep their own references to the pictures; these go at the end.
    ui::Image knobStrip = loadTeomaBitmap(130);
    ui::Image leftPicture = loadTeomaBitmap(131);
    ui::Image rightPicture = loadTeomaBitmap(132);
    ui::Image track = loadTeomaBitmap(141);
    ui::Image handle = loadTeomaBitmap(142);
    ui::Image readout = loadTeomaBitmap(143);
    ui::Image barUnlit = loadTeomaBitmap(144);
    ui::Image barLit = loadTeomaBitmap(145);
    ui::Image about = loadTeomaBitmap(146);

    frame_.reset(new (std::nothrow) ui::PictureFrame(kWidth, kHeight, background_));
    if (!frame_) return;
    ui::Widget* f = frame_.get();
    ui::ControlListener* const listener = this;

    knob_ = make<ui::AnimatedKnob>(f, box(12, 14, 90, 93), listener, kTagKnob,
                                   ui::ImageList(knobStrip, knobStrip.Width(), kKnobFrameHeight), kKnobInset);
    if (knob_) knob_->SetValue(effect->getParameter(kMix));
    leftArrow_ = make<ui::MomentaryButton>(f, box(91, 80, 110, 97), listener, kTagLeft, leftPicture,
                                           kArrowFrameHeight);
    rightArrow_ = make<ui::MomentaryButton>(f, box(111, 80, 130, 97), listener, kTagRight, rightPicture,
                                            kArrowFrameHeight);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            const int top = row == 0 ? kNameTop : kValueTop;
            const ui::Rect at{kLcdColumnLeft[column], top, kLcdColumnWidth, kRowHeight};
            // Backgrounds 133..140 go name, value, name, value ... column by column.
            auto* field = make<ui::TextDisplay>(f, at, loadTeomaBitmap(133 + 2 * column + row),
                                                lcdFont(11, column == 0));
            if (field) {
                // Name fields convert their numbers with lcdLabelText and value fields with
                // lcdValueText; applyLcdLayout below supplies the numbers.
                field->SetConversion(row == 0 ? lcdLabelText : lcdValueText);
                field->SetTextColour(70, 70, 70);
                field->SetAlign(ui::TextDisplay::Align::Right);
            }
            (row == 0 ? lcdNames_ : lcdValues_)[column] = field;
        }
    }
    const float level = effect->getParameter(kLevel);
    levelReadout_ = make<ui::TextDisplay>(f, box(291, 62, 323, 72), readout, lcdFont(9, true));
    if (levelReadout_) {
        levelReadout_->SetConversion(lcdValueText);
        levelReadout_->SetTextColour(70, 70, 70);
        levelReadout_->SetAlign(ui::TextDisplay::Align::Right);
        // Shows the level the fader stands at from the start, not 0.00 until it moves.
        levelReadout_->SetValue(levelReadoutValue(level));
    }
    fader_ = make<ui::VerticalSlider>(f, box(382, 16, 405, 100), listener, kTagFader, kFaderMinPos,
                                      kFaderMaxPos, handle, track, 0);
    if (fader_) fader_->SetValue(level);
    levelBar_ = make<ui::BarMeter>(f, box(318, 35, 322, 61), barLit, barUnlit, kBarSteps, 1.0f);
    if (levelBar_) levelBar_->SetValue(level);
    logo_ =
        make<ui::SplashArea>(f, box(130, 5, 200, 20), listener, kTagLogo, about, box(0, 0, kWidth, kHeight));

    // Runs only once every field exists. opened_ becomes true last, so parameterChanged ignores
    // any call that arrives while the controls are still being built.
    applyLcdLayout();
    opened_ = true;
}

void TeomaEditor::destroy() {
    opened_ = false;
    // The frame goes first, and the control pointers are then cleared so that none of them
    // outlives it.
    frame_.reset();
    knob_ = nullptr;
    leftArrow_ = rightArrow_ = nullptr;
    for (int i = 0; i < 4; ++i) lcdNames_[i] = lcdValues_[i] = nullptr;
    levelReadout_ = nullptr;
    fader_ = nullptr;
    levelBar_ = nullptr;
    logo_ = nullptr;
}

void TeomaEditor::close() {
    destroy();
    AEffEditor::close();
}

void TeomaEditor::applyLcdLayout() {
    const double fs = effect->getSampleRate();
    const auto columns = lcdColumns(selection_);
    for (int column = 0; column < 4; ++column) {
        const VstInt32 parameter = columns[column];
        // The name field receives the 1-based parameter number, and its conversion produces the
        // text shown.
        if (lcdNames_[column]) lcdNames_[column]->SetValue(static_cast<float>(parameter + 1));
        if (lcdValues_[column])
            lcdValues_[column]->SetValue(lcdFieldValue(parameter, effect->getParameter(parameter), fs));
    }
    // The knob always edits columns[0], the selected parameter, so it is moved to that parameter's
    // current value.
    if (knob_) knob_->SetValue(effect->getParameter(columns[0]));
}

void TeomaEditor::markAllDirty() {
    for (ui::ValueControl* c :
         {static_cast<ui::ValueControl*>(knob_), static_cast<ui::ValueControl*>(leftArrow_),
          static_cast<ui::ValueControl*>(rightArrow_), static_cast<ui::ValueControl*>(fader_),
          static_cast<ui::ValueControl*>(levelBar_), static_cast<ui::ValueControl*>(levelReadout_)})
        if (c) c->SetDirty();
    for (int i = 0; i < 4; ++i) {
        if (lcdNames_[i]) lcdNames_[i]->SetDirty();
        if (lcdValues_[i]) lcdValues_[i]->SetDirty();
    }
}

void TeomaEditor::idle() {
    AEffEditor::idle();
    if (!opened_) return;
    // exchange reads and clears the flag in one step, so a change flagged while this block runs
    // waits for the next idle instead of being lost.
    if (refreshPending_.exchange(false)) {
        selection_ = 1;
        applyLcdLayout();
        // A program change or the host may have moved Level: the fader follows what the effect holds.
        const float level = effect->getParameter(kLevel);
        if (fader_) fader_->SetValue(level);
        if (levelReadout_) levelReadout_->SetValue(levelReadoutValue(level));
        if (levelBar_) levelBar_->SetValue(level);
        markAllDirty();
    }
    if (frame_) frame_->Idle();
}

void TeomaEditor::ValueChanged(ui::ValueControl* control) {
    const int tag = control->Tag();
    // Only tags 100 to 103 drive the effect; the logo (99) and the bar meter (-1) stop here.
    if (tag < kTagKnob || tag > kTagFader) return;
    // The tag itself is passed as the parameter index, and the effect hands it back to
    // parameterChanged, whose switch recognises these tags.
    effect->setParameterAutomated(tag, control->Value());
    control->SetDirty();
    // parameterChanged set the flag during the call above. Clearing it keeps the editor's own
    // edits from resetting the selection at the next idle.
    refreshPending_ = false;
}

void TeomaEditor::parameterChanged(VstInt32 index, float value) {
    if (!opened_) return;
    refreshPending_ = true;
    switch (index) {
    case kTagKnob: {
        // With selection_ 3 the knob writes parameter 2, which is the parameter shown in LCD
        // column 0.
        const VstInt32 parameter = selection_ - 1;
        effect->setParameter(parameter, value);
        if (lcdValues_[0])
            lcdValues_[0]->SetValue(
                lcdFieldValue(parameter, effect->getParameter(parameter), effect->getSampleRate()));
        break;
    }
    case kTagLeft:
    case kTagRight: {
        // A press and its release arrive as two changes: the selection moves on the first.
        bool& latch = index == kTagLeft ? leftLatch_ : rightLatch_;
        // The latch flips on every change, so only the first of each pair (the press) moves the
        // selection.
        latch = !latch;
        if (latch) {
            selection_ = index == kTagLeft ? previousSelection(selection_) : nextSelection(selection_);
            applyLcdLayout();
        }
        break;
    }
    case kTagFader:
        // The fader's value goes straight to kLevel, and the readout and the bar follow it.
        effect->setParameter(kLevel, value);
        if (levelReadout_) levelReadout_->SetValue(levelReadoutValue(value));
        if (levelBar_) levelBar_->SetValue(value);
        break;
    default:
        // Host changes only mark the refresh: nothing here touches the controls, which
        // belong to the thread that idles the editor.
        break;
    }
}
