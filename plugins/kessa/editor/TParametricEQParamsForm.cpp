/*
 * Builds the editor panel from the shared form description and keeps it in step with the effect.
 * The constructor makes one widget per described control, wires its events to the private handlers
 * and binds the named member pointers. It then runs LoadPictures and FormCreate, in that order,
 * because FormCreate crops backdrops from the loaded background. User moves reach the effect
 * unless SilentCount is above zero, which SetEditorValues holds while it moves the controls
 * itself. UpdateFromEffect pulls curves, meter levels, clip lamps and the goniometer from the
 * effect.
 */
#include "TParametricEQParamsForm.h"

#include "AParametricEQ.h"
#include "TAboutForm.h"
#include "kessa_text.h"
#include "programs.h"

#include "Frame.h"

#include <cmath>
#include <stdexcept>

namespace kessa {

namespace {
// Binds a named member to a created widget. A widget of the wrong type for its name throws, so a
// description that does not match the form fails at construction rather than later through a null
// member.
template <class T> void Assign(T*& field, ui::Widget* w) {
    field = dynamic_cast<T*>(w);
    if (!field) throw std::logic_error("form description does not match the form");
}

const ui::Font kFormFont{"Sans", 11, false}; // the form's default font, 11 pixels
const ui::Font kPlotFont{"Sans", 11, false}; // the plots' font, 11 pixels
} // namespace

// Throws std::logic_error if a widget's type does not fit its name, or if a control the form needs
// is missing. Pictures and backdrops are set up only after every control exists.
TParametricEQParamsForm::TParametricEQParamsForm(ui::Widget* parent, TPictureSource& pictures)
    : Widget(parent, {0, 0, form::kFormWidth, form::kFormHeight}), pictures_(pictures) {
    // Controls in the description's order (which is also their stacking order).
    for (const form::Control& c : form::Controls()) {
        const ui::Rect r = c.rect;
        ui::Widget* w = nullptr;
        TController* controller = nullptr;
        switch (c.kind) {
        case form::Kind::Picture:
            if (c.name == "BackgroundImage") {
                auto* img = Add<TImage>(r);
                img->OnMouseDown = [this](TImage&, const ui::MouseEvent& e) {
                    if (e.button == ui::Button::Left) BackgroundImageMouseDown(e.pos.x, e.pos.y);
                };
                w = BackgroundImage = img;
            }
            // Only the picture named BackgroundImage becomes a widget. Other pictures leave w
            // null, so the check below skips them and they never enter described_.
            break; // the empty program picture and the knob strip are no widgets
        case form::Kind::Renderer: {
            auto* rend = Add<TRenderArea>(r);
            rend->OnRender = [this] { GUIRenderer1Render(); };
            w = GUIRenderer1 = rend;
            break;
        }
        case form::Kind::FrequencyPlot: {
            auto* plot = Add<TEQFrequencyPlot>(r, form::kEQBands);
            plot->ViewRange = c.viewRange;
            plot->HandleRange = c.handleRange;
            plot->GraphColor = form::kPlotGraphColor;
            plot->HighlightSelected = false;
            plot->Font = kPlotFont;
            // One handler serves all three plots. It receives the plot itself so the changed
            // number can be turned into an index within that plot's group.
            plot->OnControllerChange = [this, plot](TController*, int number, float) {
                RoomFrequencyPlotControllerChange(*plot, number);
            };
            plot->OnRelease = [this](TEQFrequencyPlot& p, int) { FrequencyPlotRelease(p); };
            plots_.push_back(plot);
            w = plot;
            controller = plot;
            break;
        }
        case form::Kind::ScrollBar: {
            auto* bar = Add<TGlyphScrollBar>(r);
            bar->SetRange(form::kControlMin, form::kControlMax);
            bar->Reverse = true;
            bar->ThumbSize = form::kFaderThumbHeight;
            bar->ButtonSize = 0;
            bar->LargeChange = form::kFaderLargeChange;
            bar->SmallChange = form::kFaderSmallChange;
            bar->ShadowSize = form::kFaderShadowSize;
            // Faders and knobs share this handler, which forwards the control's own
            // ControllerNumber to the effect.
            bar->OnChange = [this](TGlyphScrollBar& b) { ReverbTimeKnobChange(b); };
            w = bar;
            controller = bar;
            break;
        }
        case form::Kind::Knob: {
            auto* knob = Add<TKnobList>(r);
            knob->SetMin(form::kControlMin);
            knob->SetMax(form::kControlMax);
            knob->Margin = 0;
            knob->RangeAngle = form::kKnobTravel;
            knob->Images = &KnobImageList;
            knob->TabStop = true; // a clicked knob takes the arrow keys
            knob->OnChange = [this](TKnobList& k) { ReverbTimeKnobChange(k); };
            knob->OnMouseMove = [this](TKnobList& k) { ReverbTimeKnobMouseMove(k); };
            w = knob;
            controller = knob;
            break;
        }
        case form::Kind::LevelBox: {
            auto* meter = Add<TLevelBox>(r);
            meter->CellHeight = form::kMeterCellHeight;
            w = meter;
            break;
        }
        case form::Kind::Goniometer: {
            auto* g = Add<TGoniometer>(r);
            g->Color = form::kGoniometerColor;
            w = Goniometer1 = g;
            break;
        }
        case form::Kind::LabelBox: {
            auto* label = Add<TLabelBox>(r);
            label->Font = kFormFont;
            w = label;
            break;
        }
        case form::Kind::Switch: {
            auto* lamp = Add<TGlyphSwitch>(r);
            lamp->SwitchKind = TGlyphSwitch::Kind::Indicator;
            w = lamp;
            break;
        }
        }
        // Pictures without a widget stop here. Only controls with a widget are named, have
        // pictures loaded and, if they hold a controller, are numbered and bound.
        if (!w) continue;
        described_.emplace_back(w, &c);
        if (controller) {
            controller->ControllerNumber = c.controllerNumber;
            controller->DefaultValue = c.defaultValue;
            controllers_.push_back(controller);
        }
        const std::string_view n = c.name;
        if (n == "RoomFrequencyPlot")
            Assign(RoomFrequencyPlot, w);
        else if (n == "LateFrequencyPlot")
            Assign(LateFrequencyPlot, w);
        else if (n == "WallFrequencyPlot")
            Assign(WallFrequencyPlot, w);
        else if (n == "DryLevelScrollBar")
            Assign(DryLevelScrollBar, w);
        else if (n == "EarlyScrollBar")
            Assign(EarlyScrollBar, w);
        else if (n == "LateLevelScrollBar")
            Assign(LateLevelScrollBar, w);
        else if (n == "ReverbTimeKnob")
            Assign(ReverbTimeKnob, w);
        else if (n == "ReverbSizeKnob")
            Assign(ReverbSizeKnob, w);
        else if (n == "EarlyReflectionSizeKnob")
            Assign(EarlyReflectionSizeKnob, w);
        else if (n == "PreDelayKnob")
            Assign(PreDelayKnob, w);
        else if (n == "DiffusionKnob")
            Assign(DiffusionKnob, w);
        else if (n == "GateKnob")
            Assign(GateKnob, w);
        else if (n == "InputMixKnob")
            Assign(InputMixKnob, w);
        else if (n == "StereoWidthKnob")
            Assign(StereoWidthKnob, w);
        else if (n == "StereoImageKnob")
            Assign(StereoImageKnob, w);
        else if (n == "InVUMeterBoxL")
            Assign(InVUMeterBoxL, w);
        else if (n == "InVUMeterBoxR")
            Assign(InVUMeterBoxR, w);
        else if (n == "VUMeterBoxL")
            Assign(VUMeterBoxL, w);
        else if (n == "VUMeterBoxR")
            Assign(VUMeterBoxR, w);
        else if (n == "DryLabelBox")
            Assign(DryLabelBox, w);
        else if (n == "EarlyLabelBox")
            Assign(EarlyLabelBox, w);
        else if (n == "LateLabelBox")
            Assign(LateLabelBox, w);
        else if (n == "KnobValueLabelBox")
            Assign(KnobValueLabelBox, w);
        else if (n == "InClipLSwitch")
            Assign(InClipLSwitch, w);
        else if (n == "InClipRSwitch")
            Assign(InClipRSwitch, w);
        else if (n == "OutClipLSwitch")
            Assign(OutClipLSwitch, w);
        else if (n == "OutClipRSwitch")
            Assign(OutClipRSwitch, w);
    }
    // Only these members are checked. The other named members stay null if the description lacks
    // them, and later code dereferences them without a check.
    if (!BackgroundImage || !Goniometer1 || !InClipLSwitch || !OutClipRSwitch || !KnobValueLabelBox ||
        !ReverbTimeKnob || plots_.size() != 3)
        throw std::logic_error("form description lacks a control the form needs");

    // Each side's lamps share one click handler, so clicking either lamp of a pair clears both
    // channels of that side.
    InClipLSwitch->OnClick = InClipRSwitch->OnClick = [this](TGlyphSwitch&) { InClipLSwitchClick(); };
    OutClipLSwitch->OnClick = OutClipRSwitch->OnClick = [this](TGlyphSwitch&) { OutClipLSwitchClick(); };

    LoadPictures();
    FormCreate();
}

// AboutBox is set back to null when the box closes itself, so this delete has work only while the
// box is still shown.
TParametricEQParamsForm::~TParametricEQParamsForm() {
    // The about box lives on the frame, beside the form.
    delete AboutBox;
}

// Each picture is looked up by control name and role, and an empty image comes back when the set
// has none. Every existing reference is overwritten, so a re-rendered set replaces all pictures at
// once.
void TParametricEQParamsForm::LoadPictures() {
    using form::Role;
    auto pic = [&](std::string_view name, Role role) { return pictures_.Picture(name, role); };
    BackgroundImage->Picture = pic("BackgroundImage", Role::Picture);
    // The knob strip is cut into square frames of kKnobFrameSize on each side. Every knob points
    // at this one list, so replacing it here changes all knobs.
    KnobImageList =
        ui::ImageList(pic(form::kKnobStripName, Role::Frames), form::kKnobFrameSize, form::kKnobFrameSize);
    for (const auto& [w, c] : described_) {
        // The order of these casts decides which roles each widget receives. A widget matching
        // none of the four types gets no pictures.
        if (auto* bar = dynamic_cast<TGlyphScrollBar*>(w)) {
            bar->Rail = pic(c->name, Role::Rail);
            bar->RailShadow = pic(c->name, Role::RailShadow);
            bar->Thumb = pic(c->name, Role::Thumb);
        } else if (auto* m = dynamic_cast<TLevelBox*>(w)) {
            m->OnGlyph = pic(c->name, Role::OnGlyph);
            m->OffGlyph = pic(c->name, Role::OffGlyph);
        } else if (auto* sw = dynamic_cast<TGlyphSwitch*>(w)) {
            sw->OnGlyph = pic(c->name, Role::OnGlyph);
            sw->OffGlyph = pic(c->name, Role::OffGlyph);
            sw->DownGlyph = pic(c->name, Role::DownGlyph);
            sw->DownOffGlyph = pic(c->name, Role::DownOffGlyph);
        } else if (auto* l = dynamic_cast<TLabelBox*>(w)) {
            l->Glyph = pic(c->name, Role::Glyph);
        }
    }
    // An about box that is open at the time also gets the new picture.
    if (AboutBox) AboutBox->Picture = pic(form::AboutPicture().name, Role::Picture);
    Invalidate();
}

// Must run after LoadPictures, since it reads the background and the meter glyphs.
// TakeRenderedPictures repeats the pair so that backdrops and opacity follow a new picture set.
void TParametricEQParamsForm::FormCreate() {
    // Only the room plot gets this rate. UpdateFromEffect later sets all three plots to the
    // effect's rounded rate.
    RoomFrequencyPlot->SampleRate = 44100;
    HoveredControl = nullptr;
    SilentCount = 0;
    // These controls paint over the part of the background they cover.
    const ui::Image& bg = BackgroundImage->Picture;
    for (TEQFrequencyPlot* p : plots_) p->Backdrop = bg.Crop(p->Bounds());
    // This replaces the rail picture LoadPictures gave these three faders with the patch of
    // background under them.
    for (TGlyphScrollBar* b : {EarlyScrollBar, DryLevelScrollBar, LateLevelScrollBar})
        b->Rail = bg.Crop(b->Bounds());
    Goniometer1->Backdrop = bg.Crop(Goniometer1->Bounds());
    // Controls whose pictures hide what lies beneath repaint alone (the meters and the
    // scope change at every idle while audio runs).
    auto covers = [](const ui::Image& img, const ui::Widget& w) {
        // Opaque only when the picture covers the whole widget and has no transparency. A smaller
        // picture leaves parts of the background visible, so the parent must paint too.
        return img.Width() >= w.Width() && img.Height() >= w.Height() && img.IsOpaque();
    };
    BackgroundImage->Opaque = covers(bg, *BackgroundImage);
    Goniometer1->Opaque = covers(Goniometer1->Backdrop, *Goniometer1);
    for (TLevelBox* m : {InVUMeterBoxL, InVUMeterBoxR, VUMeterBoxL, VUMeterBoxR})
        m->Opaque = m->OnGlyph.Empty() || m->OffGlyph.Empty() // then painted in plain colours
                    || (covers(m->OnGlyph, *m) && covers(m->OffGlyph, *m));
}

void TParametricEQParamsForm::FormShow() {
    if (Effect) Goniometer1->SetSource(&Effect->GonioBuffer, &Effect->GonioSequence);
}

void TParametricEQParamsForm::BindControllers(TControllersArray* table) {
    for (TController* c : controllers_) c->SetControllersArray(table);
}

void TParametricEQParamsForm::SetEditorValues() {
    if (!Effect) return;
    // Raises SilentCount so that ReverbTimeKnobChange and RoomFrequencyPlotControllerChange return
    // at once while the values below move the controls. The counter allows nested calls.
    ++SilentCount;
    if (Effect->ControllersArray) {
        const float* p = Effect->Programs[Effect->getProgram()].params;
        // Starts at parameter 2, so controllers bound to parameters 0 and 1 are left as they are.
        for (int n = 2; n < kNumParams; ++n) Effect->ControllersArray->SetControllerValueSSilent(n, p[n]);
    }
    ShowKnobValue();
    --SilentCount;
}

void TParametricEQParamsForm::ShowKnobValue() {
    if (!Effect) return;
    const float* p = Effect->Programs[Effect->getProgram()].params;
    // The stored value is read out as 2·p³ in dB. For example, p = 0.5 gives 0.25, then −12.04 dB,
    // which shows as "-12.0". p = 1 gives "6.0". p = 0 falls under 1e-9 and shows "Off".
    auto level = [&](int n) { return SingleToDBStr(2.0 * std::pow(static_cast<double>(p[n]), 3.0)); };
    DryLabelBox->SetCaption(level(kParamWet));
    EarlyLabelBox->SetCaption(level(kParamEarlyLevel));
    LateLabelBox->SetCaption(level(kParamLateLevel));
    // The value read-out follows only the knob last hovered. A number outside the parameter range
    // leaves the old caption in place.
    if (HoveredControl) {
        const int n = HoveredControl->ControllerNumber;
        if (n >= 0 && n < kNumParams) KnobValueLabelBox->SetCaption(KnobValueText(n, p[n]));
    }
}

void TParametricEQParamsForm::UpdateFromEffect() {
    if (!Effect) return;
    AParametricEQ& fx = *Effect;
    // FiltersChanged is cleared before the settings are read, so a change flagged during this
    // update is caught at the next one. The exchange makes sure each editor update request is
    // taken once.
    if (fx.NeedsEditorUpdate.load() || fx.FiltersChanged.load()) {
        fx.FiltersChanged = false;
        if (fx.NeedsEditorUpdate.exchange(false)) SetEditorValues();
        const TDerivedSet& s = fx.CurrentSettings();
        // The curves are evaluated at the rate the coefficients were designed for.
        for (TEQFrequencyPlot* p : plots_)
            p->SampleRate = static_cast<float>(RoundHalfEven(fx.getSampleRate()));
        // Only the left channel's coefficients are drawn, two bands per plot.
        RoomFrequencyPlot->SetBandCoeffs(0, s.early.eq1.left.raw);
        RoomFrequencyPlot->SetBandCoeffs(1, s.early.eq2.left.raw);
        LateFrequencyPlot->SetBandCoeffs(0, s.reverb.lateEQ1.left.raw);
        LateFrequencyPlot->SetBandCoeffs(1, s.reverb.lateEQ2.left.raw);
        WallFrequencyPlot->SetBandCoeffs(0, s.reverb.wallEQ1.left.raw);
        WallFrequencyPlot->SetBandCoeffs(1, s.reverb.wallEQ2.left.raw);
        for (TEQFrequencyPlot* p : plots_) p->Invalidate();
    }
    auto meter = [](TLevelBox* m, const std::atomic<float>& level) {
        // The level is scaled by 160 and rounded, then clamped by SetLevel to 0..256. A level of
        // 1.0 gives 160, which lights 80% of the meter, since 200 lights it all. A level of 1.25
        // lights it fully.
        m->SetLevel(RoundHalfEven(static_cast<double>(level.load(std::memory_order_relaxed)) * 160.0));
    };
    meter(InVUMeterBoxL, fx.InLevelL);
    meter(InVUMeterBoxR, fx.InLevelR);
    meter(VUMeterBoxL, fx.OutLevelL);
    meter(VUMeterBoxR, fx.OutLevelR);
    InClipLSwitch->SetStateSilent(fx.InClipL.load());
    InClipRSwitch->SetStateSilent(fx.InClipR.load());
    OutClipLSwitch->SetStateSilent(fx.OutClipL.load());
    OutClipRSwitch->SetStateSilent(fx.OutClipR.load());
    Goniometer1->Refresh();
}

void TParametricEQParamsForm::ReverbTimeKnobChange(TController& control) {
    // Returns while SetEditorValues moves controls, so moves the editor makes itself are not sent
    // back to the host as automation.
    if (SilentCount > 0 || !Effect) return;
    Effect->setParameterAutomated(control.ControllerNumber, control.GetControllerValueS());
}

void TParametricEQParamsForm::ReverbTimeKnobMouseMove(TKnobList& knob) {
    // The last knob under the mouse stays the one read out until another knob is hovered.
    HoveredControl = &knob;
    ShowKnobValue();
}

void TParametricEQParamsForm::RoomFrequencyPlotControllerChange(TEQFrequencyPlot& plot, int number) {
    if (SilentCount > 0 || !Effect) return;
    // The plot's value index is the number minus the plot's first controller. For example, number
    // 12 on a plot starting at 10 reads value 2.
    Effect->SetParameterFromCurve(number, plot.GetMultiControllerValueS(number - plot.ControllerNumber));
}

void TParametricEQParamsForm::FrequencyPlotRelease(TEQFrequencyPlot& plot) {
    // A plot with no valid first number is left alone. Otherwise every handle is moved back to the
    // stored program value, which may differ from where the drag left it.
    if (!Effect || plot.ControllerNumber < 1) return;
    // The effect may have clamped what the handle asked for (the wall EQ only cuts).
    const float* p = Effect->Programs[Effect->getProgram()].params;
    // Stops at kNumParams, so a plot whose group would run past the parameter table updates only
    // the handles that exist.
    for (int i = 0; i < plot.ControllersCount && plot.ControllerNumber + i < kNumParams; ++i)
        plot.SetMultiControllerValueS(i, p[plot.ControllerNumber + i]);
}

void TParametricEQParamsForm::InClipLSwitchClick() {
    if (Effect) Effect->ClearInputClip();
}

void TParametricEQParamsForm::OutClipLSwitchClick() {
    if (Effect) Effect->ClearOutputClip();
}

void TParametricEQParamsForm::BackgroundImageMouseDown(int x, int y) {
    // Clicks outside the hot spot are ignored. A second click on the hot spot raises the open box
    // instead of making another one.
    if (!form::IsAboutHotSpot(x, y)) return;
    if (AboutBox) {
        AboutBox->BringToFront();
        return;
    }
    // The box goes on the parent when there is one, so it can extend beyond the form. Without a
    // parent it goes on the form.
    ui::Widget* host = Parent() ? Parent() : this;
    const int w = form::kAboutWidth, h = form::kAboutHeight;
    // Centred over the editor.
    AboutBox = host->Add<TAboutForm>(ui::Rect{(host->Width() - w) / 2, (host->Height() - h) / 2, w, h});
    AboutBox->Picture = pictures_.Picture(form::AboutPicture().name, form::Role::Picture);
    // Closing deletes the box and clears the pointer, so the next hot-spot click builds a new box
    // and the destructor has nothing left to delete.
    AboutBox->OnClose = [this] {
        delete AboutBox;
        AboutBox = nullptr;
    };
}

void TParametricEQParamsForm::GUIRenderer1Render() {
    // The pictures come at a later idle (TakeRenderedPictures); a click while the renderer
    // works is refused by the source.
    pictures_.StartRender();
}

void TParametricEQParamsForm::TakeRenderedPictures() {
    // Nothing happens unless a started rendering finished with new pictures. A failed rendering
    // keeps the old pictures and the current layout.
    if (!pictures_.TakeRendered()) return;
    LoadPictures();
    FormCreate();
}

} // namespace kessa
