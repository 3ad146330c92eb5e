// Kessa's editor panel: the controls laid out from the shared form description, wired to
// the effect's parameters, meters, clip lamps, EQ curves and goniometer.
#pragma once

#include "TPictureSource.h"
#include "TEQFrequencyPlot.h"
#include "TGlyphScrollBar.h"
#include "TGlyphSwitch.h"
#include "TGoniometer.h"
#include "TImage.h"
#include "TKnobList.h"
#include "TLabelBox.h"
#include "TLevelBox.h"

#include "Widget.h"

#include <utility>
#include <vector>

namespace kessa {

class AParametricEQ;
class TAboutForm;

// The place of the skin renderer on the form: a right click there renders the pictures again
// (through the picture source; the renderer itself is render/TGUIRenderer).
class TRenderArea : public ui::Widget {
public:
    using Widget::Widget;
    std::function<void()> OnRender;
    void MouseDown(const ui::MouseEvent& e) override {
        if (e.button == ui::Button::Right && OnRender) OnRender();
    }
};

class TParametricEQParamsForm : public ui::Widget {
public:
    TParametricEQParamsForm(ui::Widget* parent, TPictureSource& pictures);
    ~TParametricEQParamsForm() override;

    // Enters every control that shows a parameter in the table.
    void BindControllers(TControllersArray* table);
    // Moves every control to the current program's values without firing their events.
    void SetEditorValues();
    // The read-outs of the faders and of the knob under the mouse.
    void ShowKnobValue();
    // The effect's state the editor shows at each update: curves (when flagged), meters,
    // lamps, goniometer.
    void UpdateFromEffect();
    // Reads every picture from the source again (after it rendered them anew).
    void LoadPictures();
    // At each idle: shows the pictures of a rendering that has finished since the last.
    void TakeRenderedPictures();

    void FormCreate();
    void FormShow();

    AParametricEQ* Effect = nullptr;
    TKnobList* HoveredControl = nullptr;
    int SilentCount = 0;

    TImage* BackgroundImage = nullptr;
    TRenderArea* GUIRenderer1 = nullptr;
    TEQFrequencyPlot *RoomFrequencyPlot = nullptr, *LateFrequencyPlot = nullptr, *WallFrequencyPlot = nullptr;
    TGlyphScrollBar *DryLevelScrollBar = nullptr, *EarlyScrollBar = nullptr, *LateLevelScrollBar = nullptr;
    TKnobList *ReverbTimeKnob = nullptr, *ReverbSizeKnob = nullptr, *EarlyReflectionSizeKnob = nullptr,
              *PreDelayKnob = nullptr, *DiffusionKnob = nullptr, *GateKnob = nullptr, *InputMixKnob = nullptr,
              *StereoWidthKnob = nullptr, *StereoImageKnob = nullptr;
    TLevelBox *InVUMeterBoxL = nullptr, *InVUMeterBoxR = nullptr, *VUMeterBoxL = nullptr,
              *VUMeterBoxR = nullptr;
    TGoniometer* Goniometer1 = nullptr;
    TLabelBox *DryLabelBox = nullptr, *EarlyLabelBox = nullptr, *LateLabelBox = nullptr,
              *KnobValueLabelBox = nullptr;
    TGlyphSwitch *InClipLSwitch = nullptr, *InClipRSwitch = nullptr, *OutClipLSwitch = nullptr,
                 *OutClipRSwitch = nullptr;
    ui::ImageList KnobImageList;
    // The about box while it is shown.
    TAboutForm* AboutBox = nullptr;

    // Every control bound to a parameter, in creation order.
    const std::vector<TController*>& Controllers() const { return controllers_; }

private:
    void ReverbTimeKnobChange(TController& control);
    void ReverbTimeKnobMouseMove(TKnobList& knob);
    void RoomFrequencyPlotControllerChange(TEQFrequencyPlot& plot, int number);
    void FrequencyPlotRelease(TEQFrequencyPlot& plot);
    void InClipLSwitchClick();
    void OutClipLSwitchClick();
    void BackgroundImageMouseDown(int x, int y);
    void GUIRenderer1Render();

    TPictureSource& pictures_;
    std::vector<TController*> controllers_;
    std::vector<TEQFrequencyPlot*> plots_;
    std::vector<std::pair<ui::Widget*, const form::Control*>> described_;
};

} // namespace kessa
