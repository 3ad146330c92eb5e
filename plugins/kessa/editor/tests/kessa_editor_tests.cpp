// Kessa's editor off-screen: opening and closing, the binding, the handlers, the read-outs,
// lamps and the about box, driven through synthetic events as a user would.
#include "AParametricEQEditor.h"
#include "TAboutForm.h"
#include "TParametricEQParamsForm.h"
#include "TKessaArtSource.h"
#include "TestPictures.h"
#include "messages.h"
#include "AParametricEQ.h"
#include "programs.h"

#include "OffscreenBackend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kessa {
namespace {

// Filled by Host and the message sink, and cleared in SetUp so each test starts empty.
std::vector<std::pair<int, float>> g_automation;
std::vector<std::string> g_messages;

// Answers the version query and records each automation as (index, value). Every other opcode gets
// 0.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterAutomate) g_automation.emplace_back(index, opt);
    return 0;
}

struct Editor : ::testing::Test {
    AParametricEQ* fx = nullptr;
    AParametricEQEditor* editor = nullptr;
    testing::TestPictures* pictures = nullptr;
    MessageSink previousSink = nullptr;

    void SetUp() override {
        g_automation.clear();
        g_messages.clear();
        // The previous sink is kept so TearDown can restore it.
        previousSink = SetMessageSink([](const char* t) { g_messages.emplace_back(t); });
        AEffect* e = CreateEffect(Host);
        ASSERT_NE(e, nullptr);
        // The object field holds the AudioEffect base, so the cast goes through it down to the
        // concrete effect.
        fx = static_cast<AParametricEQ*>(static_cast<AudioEffect*>(e->object));
        auto source = std::make_unique<testing::TestPictures>();
        pictures = source.get();
        editor = new AParametricEQEditor(fx, std::move(source));
        // The editor is handed to the effect, which then owns it.
        fx->setEditor(editor);
    }
    void TearDown() override {
        delete fx; // takes the editor with it
        SetMessageSink(previousSink);
    }
    AEffect* Record() { return fx->getAeffect(); }
    VstIntPtr Dispatch(VstInt32 op, void* ptr = nullptr) {
        // Index, value and opt are always 0 here; only the opcode and pointer vary.
        return Record()->dispatcher(Record(), op, 0, 0, ptr, 0);
    }
    TParametricEQParamsForm& Form() { return *editor->Form(); }
    // A new editor on the plug-in's own pictures and renderer instead of the test pictures.
    TKessaArtSource* UseBuiltInArt() {
        auto owned = std::make_unique<TKessaArtSource>();
        TKessaArtSource* source = owned.get();
        // The effect is detached from the old editor before that editor is deleted, so it never
        // holds a freed pointer.
        fx->setEditor(nullptr);
        delete editor;
        editor = new AParametricEQEditor(fx, std::move(owned));
        fx->setEditor(editor);
        return source;
    }
    // Reads and writes the current program's stored value directly, without going through
    // setParameter.
    float& Param(int n) { return fx->Programs[fx->getProgram()].params[n]; }
    ui::Point Centre(const ui::Widget* w) {
        const ui::Rect r = w->FrameRect();
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
};

TEST_F(Editor, FlagsRectAndNestedOpenClose) {
    EXPECT_EQ(Record()->flags, 0x1D);
    ERect* rect = nullptr;
    EXPECT_EQ(Dispatch(effEditGetRect, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 404);
    EXPECT_EQ(rect->right, 522);

    // Opens nest: two opens count 2, and the rect stays the same.
    ASSERT_NE(editor->OpenOffscreen(), nullptr);
    ASSERT_NE(editor->OpenOffscreen(), nullptr);
    EXPECT_EQ(editor->OpenCount(), 2);
    rect = nullptr;
    Dispatch(effEditGetRect, &rect);
    EXPECT_EQ(rect->right, 522);
    EXPECT_EQ(rect->bottom, 404);
    EXPECT_NE(fx->ControllersArray->Get(4), nullptr);
    // The first close only drops the count; the form lives until the last close.
    Dispatch(effEditClose);
    EXPECT_NE(editor->Form(), nullptr);
    Dispatch(effEditClose);
    EXPECT_EQ(editor->Form(), nullptr);
    // The controls left the table with the form.
    for (int n = 0; n < 30; ++n) EXPECT_EQ(fx->ControllersArray->Get(n), nullptr) << n;
    // The count never goes below 0. An idle with no form open must also be harmless.
    Dispatch(effEditClose); // one close too many changes nothing
    EXPECT_EQ(editor->OpenCount(), 0);
    Dispatch(effEditIdle);
}

TEST_F(Editor, OpeningWithoutAWindowFailsAndLeavesNothingOpen) {
    // A null window refuses the open and creates no form.
    EXPECT_EQ(Dispatch(effEditOpen, nullptr), 0);
    EXPECT_EQ(editor->OpenCount(), 0);
    EXPECT_EQ(editor->Form(), nullptr);
}

TEST_F(Editor, LayoutComesFromTheFormDescription) {
    editor->OpenOffscreen();
    EXPECT_EQ(Form().Bounds(), (ui::Rect{0, 0, 521, 403}));
    EXPECT_EQ(Form().ReverbTimeKnob->Bounds(), (ui::Rect{270, 157, 41, 41}));
    EXPECT_EQ(Form().ReverbTimeKnob->ControllerNumber, 4);
    EXPECT_EQ(Form().ReverbTimeKnob->DefaultValue, 70);
    EXPECT_EQ(Form().DryLevelScrollBar->Bounds(), (ui::Rect{98, 148, 36, 194}));
    EXPECT_EQ(Form().WallFrequencyPlot->ViewRange, 6.0f);
    EXPECT_EQ(Form().RoomFrequencyPlot->HandleRange, 18.0f);
    EXPECT_EQ(Form().RoomFrequencyPlot->ControllersCount, 4);
    // 15 controls sit in the table: 3 plots, 3 faders and 9 knobs.
    EXPECT_EQ(Form().Controllers().size(), 15u); // 3 plots, 3 faders, 9 knobs
    EXPECT_EQ(Form().KnobImageList.Count(), 128);
}

TEST_F(Editor, BindingMovesControlsSilentlyIncludingPlotSubIndexes) {
    Param(kParamReverbTime) = 0.505f;
    Param(kParamWet) = 0.795f;
    Param(kParamEarlyEQFreq2) = 1.0f;
    editor->OpenOffscreen();
    // 0.505 × 200 = 101 on the knob. Wet 0.795 sets the fader reversed, to 200 - 159 = 41.
    EXPECT_EQ(Form().ReverbTimeKnob->Value(), 101);
    EXPECT_EQ(Form().DryLevelScrollBar->Position(), 41);
    EXPECT_EQ(Form().RoomFrequencyPlot->GetBand(1).frequency, 20000);
    EXPECT_TRUE(g_automation.empty()); // nothing echoes to the host
    // Entry 17 is empty; the early plot at 15 gets it as sub-index 2.
    EXPECT_EQ(fx->ControllersArray->Get(17), nullptr);
    // A silent set on the empty entry 17 reaches the plot bound at 15 as its sub-index 2, band 1's
    // frequency. 0 maps to 30 Hz.
    fx->ControllersArray->SetControllerValueSSilent(17, 0.0f);
    EXPECT_EQ(Form().RoomFrequencyPlot->GetBand(1).frequency, 30);
}

TEST_F(Editor, HostParameterChangesReachTheControlsAtTheNextIdle) {
    editor->OpenOffscreen();
    Dispatch(effEditIdle);
    // A host-side change is shown only at the next idle, and it does not echo back as automation.
    Record()->setParameter(Record(), kParamRoomSize, 0.25f);
    Dispatch(effEditIdle);
    EXPECT_EQ(Form().ReverbSizeKnob->Value(), 50);
    EXPECT_TRUE(g_automation.empty());
}

TEST_F(Editor, KnobDragWritesTheParameterAndTellsTheHost) {
    auto* screen = editor->OpenOffscreen();
    Param(kParamRoomSize) = 0.5f;
    // Raising the flag and posting an update makes the next idle load 0.5 (value 100) into the
    // knob before the drag.
    fx->NeedsEditorUpdate = true;
    fx->getEditor()->postUpdate();
    Dispatch(effEditIdle);
    const ui::Point c = Centre(Form().ReverbSizeKnob);
    screen->Press(c);
    Dispatch(effEditIdle);
    // Ten one-pixel moves at 5 px a step give two steps, each reported to the host: 100 → 102,
    // which is 0.51.
    for (int i = 0; i < 10; ++i) {
        screen->Move({c.x, c.y - 1});
        Dispatch(effEditIdle);
    }
    screen->Release(c);
    Dispatch(effEditIdle);
    EXPECT_EQ(Form().ReverbSizeKnob->Value(), 102);
    EXPECT_FLOAT_EQ(Param(kParamRoomSize), 0.51f);
    ASSERT_EQ(g_automation.size(), 2u); // one per step
    EXPECT_EQ(g_automation.back(), std::make_pair(int(kParamRoomSize), 0.51f));
    EXPECT_FALSE(screen->CursorHidden());
    // The read-out follows the knob under the mouse.
    EXPECT_EQ(Form().HoveredControl, Form().ReverbSizeKnob);
    // The read-out uses KnobValueText for the hovered knob.
    EXPECT_EQ(Form().KnobValueLabelBox->Caption(), "51");
    // The knob took the focus: arrow keys step it.
    screen->Key(ui::Key::Down);
    // One arrow step: 102 → 101, which is 0.505, written straight to the parameter.
    Dispatch(effEditIdle);
    EXPECT_EQ(Form().ReverbSizeKnob->Value(), 101);
    EXPECT_FLOAT_EQ(Param(kParamRoomSize), 0.505f);
}

TEST_F(Editor, ReadOutsOfHoveredKnobsAndFaders) {
    auto* screen = editor->OpenOffscreen();
    struct Case {
        TKnobList* TParametricEQParamsForm::*knob;
        int param;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {&TParametricEQParamsForm::InputMixKnob, kParamInputMix, 0.5f, "Mono"},
        {&TParametricEQParamsForm::InputMixKnob, kParamInputMix, 0.25f, "50 Inv"},
        {&TParametricEQParamsForm::InputMixKnob, kParamInputMix, 1.0f, "100 Dir"},
        {&TParametricEQParamsForm::GateKnob, kParamGate, 0.0f, "Off"},
        {&TParametricEQParamsForm::GateKnob, kParamGate, 1.0f, "-6 dB"},
        {&TParametricEQParamsForm::PreDelayKnob, kParamPreDelay, 0.37f, "37 ms"},
        {&TParametricEQParamsForm::ReverbTimeKnob, kParamReverbTime, 0.425f, "1.9 s"},
        {&TParametricEQParamsForm::ReverbTimeKnob, kParamReverbTime, 1.0f, "Freeze"},
    };
    for (const Case& c : cases) {
        Param(c.param) = c.value;
        // Hovering alone refreshes the read-out from the stored parameter, with no click.
        screen->Move(Centre(Form().*c.knob));
        Dispatch(effEditIdle);
        EXPECT_EQ(Form().KnobValueLabelBox->Caption(), c.text) << c.param << " " << c.value;
    }
    Param(kParamWet) = 0.0f;
    Param(kParamEarlyLevel) = 0.7937f;
    // Fader read-outs use the dB text. A value of 0 reads "Off", and 0.7937 reads "0.0" as in the
    // text tests.
    editor->SetEditorValues();
    EXPECT_EQ(Form().DryLabelBox->Caption(), "Off");
    EXPECT_EQ(Form().EarlyLabelBox->Caption(), "0.0");
}

TEST_F(Editor, PlotDragWritesWithoutResettingThePlot) {
    auto* screen = editor->OpenOffscreen();
    Dispatch(effEditIdle);
    fx->NeedsEditorUpdate = false;
    TEQFrequencyPlot* plot = Form().WallFrequencyPlot;
    const auto& band = plot->GetBand(0);
    const ui::Point origin{plot->FrameRect().x, plot->FrameRect().y};
    const ui::Point h{origin.x + plot->XForFrequency(band.frequency), origin.y + plot->YForGain(band.gain)};
    const ui::Point to{h.x, origin.y + plot->YForGain(-3.0)};
    screen->Press(h);
    screen->Move(to);
    Dispatch(effEditIdle);
    // During the drag the band's gain follows the y mapping exactly.
    EXPECT_EQ(plot->GetBand(0).gain, static_cast<float>(plot->GainForY(to.y - origin.y)));
    screen->Release(to);
    Dispatch(effEditIdle);
    // The stored parameter lands near 0.25 for this drag down toward -3 dB.
    EXPECT_NEAR(Param(kParamWallEQGain1), 0.25f, 0.01f); // the wall EQ only cuts: dragged down
    EXPECT_FALSE(fx->NeedsEditorUpdate.load());          // raised load depth: no refresh under the mouse
    // The load depth is back at 0 after the drag, and no editor refresh was queued.
    EXPECT_EQ(fx->ProgramLoadDepth, 0);
    ASSERT_GE(g_automation.size(), 2u);
    // Dragging reports the frequency first, then the gain.
    EXPECT_EQ(g_automation[0].first, kParamWallEQFreq1);
    EXPECT_EQ(g_automation[1].first, kParamWallEQGain1);
}

TEST_F(Editor, ReleasedWallHandleShowsTheCutTheEffectKept) {
    // The wall EQ only cuts: a handle dragged to a boost lands on 0 dB when let go.
    auto* screen = editor->OpenOffscreen();
    Dispatch(effEditIdle);
    TEQFrequencyPlot* plot = Form().WallFrequencyPlot;
    const ui::Point origin{plot->FrameRect().x, plot->FrameRect().y};
    for (int band : {0, 1}) {
        const auto& b = plot->GetBand(band);
        const ui::Point h{origin.x + plot->XForFrequency(b.frequency), origin.y + plot->YForGain(b.gain)};
        const ui::Point to{h.x, origin.y + plot->YForGain(4.0)};
        screen->Press(h);
        screen->Move(to);
        screen->Release(to);
        Dispatch(effEditIdle);
        // A +4 dB target is stored as 0.5, and once released the handle shows 0 dB.
        EXPECT_EQ(Param(band == 0 ? kParamWallEQGain1 : kParamWallEQGain2), 0.5f) << band;
        EXPECT_EQ(plot->GetBand(band).gain, 0.0f) << band;
    }
}

TEST_F(Editor, LampClickClearsBothFlagsAndTheLampsGoDark) {
    auto* screen = editor->OpenOffscreen();
    fx->InClipL = true;
    fx->InClipR = true;
    fx->OutClipL = true;
    fx->getEditor()->postUpdate();
    Dispatch(effEditIdle);
    EXPECT_TRUE(Form().InClipLSwitch->State());
    // Clicking the right lamp must clear both input flags; the output flag is left alone.
    screen->Press(Centre(Form().InClipRSwitch));
    screen->Release(Centre(Form().InClipRSwitch));
    Dispatch(effEditIdle);
    EXPECT_FALSE(fx->InClipL.load());
    EXPECT_FALSE(fx->InClipR.load());
    EXPECT_TRUE(fx->OutClipL.load());
    // The lamps change only after the next posted update and idle.
    fx->getEditor()->postUpdate();
    Dispatch(effEditIdle);
    EXPECT_FALSE(Form().InClipLSwitch->State());
    EXPECT_FALSE(Form().InClipRSwitch->State());
    EXPECT_TRUE(Form().OutClipLSwitch->State());
}

TEST_F(Editor, MetersFollowTheLevels) {
    editor->OpenOffscreen();
    fx->InLevelL = 1.0f;
    fx->OutLevelR = 0.5f;
    fx->getEditor()->postUpdate();
    Dispatch(effEditIdle);
    // Levels scale by 160, so 1.0 gives 160 and 0.5 gives 80. Unlit rows are 131 - 160 × 131 / 200
    // = 131 - 104 = 27.
    EXPECT_EQ(Form().InVUMeterBoxL->Level(), 160);
    EXPECT_EQ(Form().VUMeterBoxR->Level(), 80);
    EXPECT_EQ(Form().InVUMeterBoxL->UnlitRows(), 27);
}

TEST_F(Editor, AboutBoxOpensOnlyFromItsSpotAndClosesOnAClick) {
    auto* screen = editor->OpenOffscreen();
    screen->Press({30, 100});
    screen->Release({30, 100});
    Dispatch(effEditIdle);
    // (30,100) is not the about spot, while (30,170) is.
    EXPECT_EQ(Form().AboutBox, nullptr);
    screen->Press({30, 170});
    screen->Release({30, 170});
    Dispatch(effEditIdle);
    ASSERT_NE(Form().AboutBox, nullptr);
    // The box is centred in the 522×404 frame: (522 - 308) / 2 = 107, and (404 - 141) / 2 = 131.5,
    // which becomes 131.
    EXPECT_EQ(Form().AboutBox->FrameRect(), (ui::Rect{107, 131, 308, 141}));
    // The host's idle keeps running the editor while the box is up.
    fx->InLevelL = 1.0f;
    // Idles still update the meters while the box is up.
    fx->getEditor()->postUpdate();
    Dispatch(effEditIdle);
    EXPECT_EQ(Form().InVUMeterBoxL->Level(), 160);
    cairo_surface_flush(editor->GetFrame()->Image());
    const std::uint32_t* px =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(editor->GetFrame()->Image()));
    // Row 200, column 260 falls inside the box. The index assumes a stride of 522 pixels.
    EXPECT_EQ(px[200 * 522 + 260], testing::kAbout);
    screen->Press({200, 200});
    screen->Release({200, 200});
    Dispatch(effEditIdle);
    EXPECT_EQ(Form().AboutBox, nullptr);
    cairo_surface_flush(editor->GetFrame()->Image());
    // After the click closes the box, the same pixel is repainted with what lies beneath.
    EXPECT_NE(px[200 * 522 + 260], testing::kAbout);
}

TEST_F(Editor, RendererRightClickReloadsThePictures) {
    auto* screen = editor->OpenOffscreen();
    const int before = pictures->requests;
    // A right-click at (400,10) starts a rendering.
    screen->Press({400, 10}, ui::Button::Right);
    screen->Release({400, 10}, ui::Button::Right);
    Dispatch(effEditIdle);
    EXPECT_EQ(pictures->renders, 1);
    // The first idle takes the rendered set, and this second idle then shows more requests.
    Dispatch(effEditIdle); // the rendered pictures are taken at an idle after the click's
    EXPECT_GT(pictures->requests, before);
}

// The process's resident memory now, and at its highest so far.
long ResidentKiB(const char* field = "VmRSS:") {
    // Scans /proc/self/status for the named line and reads the number after it in KiB. It returns
    // 0 if the file or the line is missing.
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atol(line + std::strlen(field));
        std::fclose(f);
    }
    return kib;
}

// With the real renderer: the set renders on a thread of its own while the idles go on, a
// second click meanwhile starts nothing, the new pictures are shown when it ends, and the
// memory it took (a few hundred megabytes) is given back.
TEST_F(Editor, RendererRendersAwayFromTheIdlesOnceAtATimeAndGivesItsMemoryBack) {
    // Replaces the test pictures with the built-in source, so rendering runs for real.
    TKessaArtSource* source = UseBuiltInArt();
    auto* screen = editor->OpenOffscreen();
    Dispatch(effEditIdle);
    const long before = ResidentKiB();
    long afterFirst = 0;
    for (int round = 0; round < 3; ++round) {
        g_messages.clear();
        screen->Press({400, 10}, ui::Button::Right);
        screen->Release({400, 10}, ui::Button::Right);
        Dispatch(effEditIdle);
        // Each click's idle posts exactly one "Caught!" message.
        EXPECT_EQ(g_messages, std::vector<std::string>{"Caught!"});
        ASSERT_TRUE(source->Rendering()) << "the click's idle waited for the rendering";
        // This click is refused while the first rendering runs, so the message count stays at one.
        screen->Press({400, 10}, ui::Button::Right); // refused: one rendering at a time
        screen->Release({400, 10}, ui::Button::Right);
        editor->GetFrame()->ClearCounters();
        int idles = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        // Idles keep running during the rendering, up to a three-minute limit.
        while (source->Rendering() && std::chrono::steady_clock::now() < deadline) {
            Dispatch(effEditIdle);
            ++idles;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(source->Rendering());
        EXPECT_GT(idles, 3);
        EXPECT_EQ(g_messages, std::vector<std::string>{"Caught!"});
        // This idle takes the finished set and repaints the whole panel.
        Dispatch(effEditIdle);
        // The whole panel was painted again with the new pictures.
        EXPECT_GE(editor->GetFrame()->PixelsPainted(),
                  static_cast<std::uint64_t>(Form().Width()) * static_cast<std::uint64_t>(Form().Height()));
        if (round == 0) afterFirst = ResidentKiB();
    }
    const long after = ResidentKiB();
    std::printf("resident: %ld KiB before, %ld after one rendering, %ld after three (%ld at most)\n", before,
                afterFirst, after, ResidentKiB("VmHWM:"));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
    // Loose bounds: the rendering takes more than 200 MB while it runs, and the allocator
    // keeps a little of it for the next.
    EXPECT_LT(afterFirst - before, 64 * 1024);
    // Bounds are in KiB: 64 MiB after one rendering and 80 MiB after three. They are checked only
    // on glibc without sanitizers.
    EXPECT_LT(after - before, 80 * 1024);
#endif
}

TEST_F(Editor, ClosingWhileTheRendererRunsWaitsForIt) {
    TKessaArtSource* source = UseBuiltInArt();
    auto* screen = editor->OpenOffscreen();
    screen->Press({400, 10}, ui::Button::Right);
    screen->Release({400, 10}, ui::Button::Right);
    Dispatch(effEditIdle);
    EXPECT_TRUE(source->Rendering());
    // Closing the editor with the rendering still running must be survived.
    Dispatch(effEditClose);
    // TearDown deletes the effect and its editor with the rendering still running.
}

TEST_F(Editor, UpdateGivesThePlotsTheEffectsCoefficients) {
    // A value of 1.0 is the +6 dB shelf; InitFilters computes the effect's coefficients from it.
    Param(kParamWallEQGain1) = 1.0f; // +6 dB shelf
    fx->InitFilters();
    editor->OpenOffscreen();
    Dispatch(effEditIdle);
    const TIIRCoeffs& raw = fx->CurrentSettings().reverb.wallEQ1.left.raw;
    EXPECT_EQ(Form().WallFrequencyPlot->GetBand(0).raw.b0, raw.b0);
    EXPECT_EQ(Form().WallFrequencyPlot->GetBand(0).raw.a1, raw.a1);
    // The idle hands the raw coefficients to the plot and clears FiltersChanged.
    EXPECT_FALSE(fx->FiltersChanged.load());
}

TEST_F(Editor, RepeatedOpenCloseLeavesTheTableEmpty) {
    for (int i = 0; i < 100; ++i) {
        ASSERT_NE(editor->OpenOffscreen(), nullptr);
        Dispatch(effEditIdle);
        Dispatch(effEditClose);
    }
    // A hundred open/idle/close cycles must leave all 30 entries empty.
    for (int n = 0; n < 30; ++n) EXPECT_EQ(fx->ControllersArray->Get(n), nullptr);
}

TEST_F(Editor, DestroyingTheEffectWithTheEditorOpenClosesIt) {
    // Two opens are left outstanding for TearDown to deal with.
    editor->OpenOffscreen();
    editor->OpenOffscreen();
    // TearDown deletes the effect with two opens outstanding; ASan sees any leak or
    // use of the freed controller table.
}

} // namespace
} // namespace kessa
