// Varnel's editor driven off-screen: clicks and drags go through the kit's event routing as
// a window system would deliver them, and the host sees what a host would.
#include "teoma_bitmaps.h"
#include "TeomaEditor.h"
#include "TeomaReverbPlugin.h"

#include "OffscreenBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One audioMasterAutomate call as the host received it: the index argument, and the new value,
// which arrives in the opt argument.
struct Automation {
    VstInt32 index;
    float value;
};
// Shared by every test in this file. SetUp clears it, and some tests clear it again partway, so
// each check sees only the calls made after that point.
std::vector<Automation> automations;

// Logs every automate call and answers only the version query with a nonzero value. createVarnel
// refuses a host that answers 0 there, as the entry test in the effect tests shows.
VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
    if (opcode == audioMasterAutomate) automations.push_back({index, opt});
    return opcode == audioMasterVersion ? 2400 : 0;
}

using Names = std::vector<std::string>;

// Builds the effect through its entry with the recording host and keeps raw pointers to the plugin
// and its editor. The editor exists from creation, but its controls and the off-screen screen
// exist only between open() and effEditClose.
class VarnelEditor : public testing::Test {
protected:
    void SetUp() override {
        automations.clear();
        record = createVarnel(recordingHost);
        ASSERT_NE(record, nullptr);
        // object holds an AudioEffect pointer. It is cast back to that exact type first, then down
        // to the plugin class, so any base-class offset is applied correctly.
        effect = static_cast<TeomaReverbPlugin*>(static_cast<AudioEffect*>(record->object));
        editor = effect->teomaEditor();
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override {
        // Guarded because a failed ASSERT in SetUp can leave record null.
        if (record) dispatch(effClose);
    }

    // opt is always 0 here, so this fixture never sends opcodes that carry their value in opt.
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
        return record->dispatcher(record, opcode, index, value, ptr, 0.0f);
    }
    // An ASSERT inside a helper only returns from the helper, so a failed open still lets the
    // calling test run on. The idle lets the editor handle whatever it queued when it opened.
    void open() {
        screen = editor->openOffscreen();
        ASSERT_NE(screen, nullptr);
        idle();
    }
    void idle() { dispatch(effEditIdle); }
    // Wrapped in the begin/end pair a host sends. The editor applies the resulting notice only at
    // the next idle, which HostProgramChangeResetsTheSelectionAtTheNextIdle relies on.
    void setProgram(VstIntPtr program) {
        dispatch(effBeginSetProgram);
        dispatch(effSetProgram, 0, program);
        dispatch(effEndSetProgram);
    }
    // A press and a release at a point of the panel, with an idle after each.
    void click(ui::Point at) {
        // Each event is followed by an idle so the editor settles before the next one, as it would
        // between window-system events.
        screen->Press(at);
        idle();
        screen->Release(at);
        idle();
    }
    void clickArrow(int tag, int times = 1) {
        // Left arrow at x 100, right arrow at x 120, both on row 88. Any tag other than kTagLeft
        // clicks the right arrow.
        const ui::Point at = tag == TeomaEditor::kTagLeft ? ui::Point{100, 88} : ui::Point{120, 88};
        for (int i = 0; i < times; ++i) click(at);
    }
    // A vertical drag from a point by dy pixels, in a few steps.
    void drag(ui::Point from, int dy) {
        screen->Press(from);
        idle();
        for (int step = 1; step <= 4; ++step) {
            // Integer steps of dy*step/4: for dy = -40 the moves land at offsets -10, -20, -30 and
            // -40. The release happens at the last of those points.
            screen->Move({from.x, from.y + dy * step / 4});
            idle();
        }
        screen->Release({from.x, from.y + dy});
        idle();
    }
    // Cell 0 holds the selected parameter, and the rest follow in rotation order. Valid only while
    // the editor is open, because the label controls exist only then.
    Names names() const {
        Names out;
        for (int c = 0; c < 4; ++c) out.push_back(editor->lcdName(c)->Text());
        return out;
    }
    Names values() const {
        Names out;
        for (int c = 0; c < 4; ++c) {
            std::string s = editor->lcdValue(c)->Text();
            // Drops the leading spaces that right-align each value. A cell of only spaces would
            // make substr throw std::out_of_range, because find_first_not_of returns npos.
            out.push_back(s.substr(s.find_first_not_of(' ')));
        }
        return out;
    }
    std::string readout() const {
        const std::string s = editor->levelReadout()->Text();
        // Same space stripping as values(), applied to the level readout.
        return s.substr(s.find_first_not_of(' '));
    }

    AEffect* record = nullptr;
    TeomaReverbPlugin* effect = nullptr;
    TeomaEditor* editor = nullptr;
    // Set by each open() and left unchanged after effEditClose, so it is used only while the
    // editor is open.
    ui::OffscreenBackend* screen = nullptr;
};

// Each listed id must decode to the given size. Id 129 must come back empty.
TEST(VarnelBitmaps, EveryPictureDecodesAtItsSize) {
    const struct {
        int id, width, height;
    } cases[] = {{128, 430, 110}, {130, 78, 1659}, {131, 19, 34}, {132, 19, 34}, {133, 41, 13},
                 {134, 41, 13},   {135, 41, 13},   {136, 41, 13}, {137, 41, 13}, {138, 41, 13},
                 {139, 41, 13},   {140, 41, 13},   {141, 23, 84}, {142, 23, 23}, {143, 32, 10},
                 {144, 4, 26},    {145, 4, 26},    {146, 211, 46}};
    for (const auto& c : cases) {
        const ui::Image image = loadTeomaBitmap(c.id);
        ASSERT_FALSE(image.Empty()) << c.id;
        EXPECT_EQ(image.Width(), c.width) << c.id;
        EXPECT_EQ(image.Height(), c.height) << c.id;
    }
    EXPECT_TRUE(loadTeomaBitmap(129).Empty());
    // The lit bar differs from the unlit one, and the arrows' two frames differ.
    EXPECT_NE(loadTeomaBitmap(144).Pixel(1, 24), loadTeomaBitmap(145).Pixel(1, 24));
    const ui::Image arrow = loadTeomaBitmap(132);
    // The 19x34 arrow holds two 17-row frames stacked vertically, so row 8 and row 17+8 are the
    // same point in each frame.
    EXPECT_NE(arrow.Pixel(9, 8), arrow.Pixel(9, 17 + 8));
}

// Pass 0 asks for the rectangle before any open. Pass 1 asks while the editor is open and then
// opens it again without closing. Both passes expect the 430x110 size of bitmap 128.
TEST_F(VarnelEditor, ReportsItsRectangleBeforeAndAfterOpen) {
    for (int pass = 0; pass < 2; ++pass) {
        ERect* rect = nullptr;
        dispatch(effEditGetRect, 0, 0, &rect);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->top, 0);
        EXPECT_EQ(rect->left, 0);
        EXPECT_EQ(rect->bottom, 110);
        EXPECT_EQ(rect->right, 430);
        open();
    }
}

// The selection starts at 1, with Mix first. Only cell 0 is bold, and the knob shows Mix's stored
// 0.5.
TEST_F(VarnelEditor, FreshEditorShowsTheDefaultProgram) {
    open();
    EXPECT_EQ(editor->selection(), 1);
    EXPECT_EQ(names(), (Names{"Mix", "Predly", "Decay", "LP Cut"}));
    EXPECT_EQ(values(), (Names{"0.50", "32", "1200", "10000"}));
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(editor->lcdName(c)->GetFont().bold, c == 0) << c;
        EXPECT_EQ(editor->lcdValue(c)->GetFont().bold, c == 0) << c;
        EXPECT_EQ(editor->lcdName(c)->GetFont().size, 11.0);
    }
    EXPECT_TRUE(editor->levelReadout()->GetFont().bold);
    EXPECT_EQ(editor->levelReadout()->GetFont().size, 9.0);
    EXPECT_EQ(readout(), "0.00");
    EXPECT_FLOAT_EQ(editor->knob()->Value(), 0.5f);
    EXPECT_FLOAT_EQ(editor->fader()->Value(), effect->getParameter(teoma::kLevel));
}

// Right moves forward and left moves backward, wrapping after 4. For example, left x3 from 1 goes
// 1→4→3→2.
TEST_F(VarnelEditor, ArrowsRotateTheLcd) {
    const struct {
        int tag;
        int clicks;
        int selection;
        Names names;
    } cases[] = {
        {TeomaEditor::kTagRight, 1, 2, {"Predly", "Decay", "LP Cut", "Mix"}},
        {TeomaEditor::kTagRight, 2, 3, {"Decay", "LP Cut", "Mix", "Predly"}},
        {TeomaEditor::kTagRight, 4, 1, {"Mix", "Predly", "Decay", "LP Cut"}},
        {TeomaEditor::kTagLeft, 1, 4, {"LP Cut", "Mix", "Predly", "Decay"}},
        {TeomaEditor::kTagLeft, 3, 2, {"Predly", "Decay", "LP Cut", "Mix"}},
    };
    for (const auto& c : cases) {
        open();
        // The selection outlives a close and reopen: start each case from 1.
        while (editor->selection() != 1) clickArrow(TeomaEditor::kTagRight);
        clickArrow(c.tag, c.clicks);
        EXPECT_EQ(editor->selection(), c.selection) << c.tag << " x" << c.clicks;
        EXPECT_EQ(names(), c.names) << c.tag << " x" << c.clicks;
        // Closing after each case makes the next open() build fresh controls.
        dispatch(effEditClose);
    }
}

// The press alone moves the selection and lights the arrow. The release only unlights it.
TEST_F(VarnelEditor, ArrowPressShowsLitAndMovesOnce) {
    open();
    screen->Press({120, 88});
    idle();
    EXPECT_EQ(editor->selection(), 2);
    EXPECT_FLOAT_EQ(editor->rightArrow()->Value(), 1.0f);
    screen->Release({120, 88});
    idle();
    EXPECT_EQ(editor->selection(), 2);
    EXPECT_FLOAT_EQ(editor->rightArrow()->Value(), 0.0f);
    // The host heard the press and the release under the arrow's tag.
    ASSERT_EQ(automations.size(), 2u);
    // 102 is the right arrow's tag, not a parameter index. The host gets 1 on press and 0 on
    // release.
    EXPECT_EQ(automations[0].index, 102);
    EXPECT_EQ(automations[0].value, 1.0f);
    EXPECT_EQ(automations[1].index, 102);
    EXPECT_EQ(automations[1].value, 0.0f);
}

// Selection 3 puts Decay in cell 0, so the knob shows and edits Decay alone.
TEST_F(VarnelEditor, KnobEditsOnlyTheSelectedParameter) {
    open();
    clickArrow(TeomaEditor::kTagRight, 2);
    ASSERT_EQ(editor->selection(), 3);
    float before[teoma::kNumParameters];
    for (int i = 0; i < teoma::kNumParameters; ++i) before[i] = effect->getParameter(i);
    EXPECT_FLOAT_EQ(editor->knob()->Value(), before[teoma::kDecay]);
    automations.clear();

    drag({51, 53}, -40); // up: more
    const float decay = effect->getParameter(teoma::kDecay);
    // Dragging up 40 px adds 40/kDragRange to the value, with each of the drag's four steps adding
    // a quarter.
    EXPECT_NEAR(decay, before[teoma::kDecay] + 40.0f / ui::AnimatedKnob::kDragRange, 1e-4);
    for (int i = 0; i < teoma::kNumParameters; ++i) {
        if (i != teoma::kDecay) {
            EXPECT_EQ(effect->getParameter(i), before[i]) << i;
        }
    }
    ASSERT_FALSE(automations.empty());
    // Every notice comes under the knob's tag, 100, whichever parameter it edits.
    for (const auto& a : automations) EXPECT_EQ(a.index, 100);
    EXPECT_FLOAT_EQ(automations.back().value, decay);
    // The LCD follows, and the knob's own change does not reset the selection.
    char expected[32];
    // The LCD shows decay as 300·kDecayBase^value with no decimals. Value 0 gives 300, the same
    // base the host display shows as "300.0000".
    std::snprintf(expected, sizeof expected, "%2.0f", 300.0 * std::pow(teoma::kDecayBase, decay));
    EXPECT_EQ(editor->lcdValue(0)->Text(), expected);
    // The knob's own change must not count as an outside notice that resets the selection at idle.
    idle();
    EXPECT_EQ(editor->selection(), 3);
}

TEST_F(VarnelEditor, KnobWheelStepsAFrame) {
    open();
    const float mix = effect->getParameter(teoma::kMix);
    // One wheel notch at the knob adds 1/20; for example, Mix goes 0.5 → 0.55.
    screen->Wheel({51, 53}, 1);
    idle();
    EXPECT_NEAR(effect->getParameter(teoma::kMix), mix + 1.0f / 20.0f, 1e-6);
}

// At value 0 the LCD reads "0" while the host display reads "1.000000"; at value 1 both show 250.
TEST_F(VarnelEditor, PredelayExtremesOnTheLcdAndTheHostDisplay) {
    const struct {
        float value;
        const char* lcd;
        const char* host;
    } cases[] = {{1.0f, "250", "250.0000"}, {0.0f, "0", "1.000000"}};
    for (const auto& c : cases) {
        // Set before open(), so the freshly built LCD must pick up the stored value.
        record->setParameter(record, teoma::kPredelay, c.value);
        open();
        EXPECT_EQ(values()[1], c.lcd) << c.value;
        char display[64] = {};
        dispatch(effGetParamDisplay, teoma::kPredelay, 0, display);
        EXPECT_STREQ(display, c.host) << c.value;
        dispatch(effEditClose);
    }
}

TEST_F(VarnelEditor, FaderExtremesSetLevelReadoutAndBar) {
    open();
    // The 200 px drag goes past the fader's travel, so Level is held at 1. The readout drops its
    // decimals there ("3"), and all 26 rows of the bar light.
    drag({393, 50}, -200);
    EXPECT_EQ(effect->getParameter(teoma::kLevel), 1.0f);
    EXPECT_EQ(readout(), "3");
    EXPECT_EQ(editor->levelBar()->LitRows(), 26);
    EXPECT_EQ(editor->fader()->HandleTop(), 0); // the handle's top at panel row 16
    ASSERT_FALSE(automations.empty());
    EXPECT_EQ(automations.back().index, 103);
    EXPECT_EQ(automations.back().value, 1.0f);

    // Starts from row 20, where the handle now sits, and drags past the bottom. This gives Level
    // 0, "-15.00", no lit rows and a handle top of 60.
    drag({393, 20}, 200);
    EXPECT_EQ(effect->getParameter(teoma::kLevel), 0.0f);
    EXPECT_EQ(readout(), "-15.00");
    EXPECT_EQ(editor->levelBar()->LitRows(), 0);
    EXPECT_EQ(editor->fader()->HandleTop(), 60); // row 76
}

TEST_F(VarnelEditor, HostProgramChangeResetsTheSelectionAtTheNextIdle) {
    open();
    clickArrow(TeomaEditor::kTagRight, 2);
    drag({393, 50}, -200); // fader to the top: Level 1
    ASSERT_EQ(editor->selection(), 3);

    setProgram(5);
    // The program change queues a notice; the selection is reset only once the idle handles it.
    EXPECT_EQ(editor->selection(), 3); // not before the idle
    idle();
    EXPECT_EQ(editor->selection(), 1);
    EXPECT_EQ(names(), (Names{"Mix", "Predly", "Decay", "LP Cut"}));
    EXPECT_EQ(values(), (Names{"0.50", "29", "1400", "2200"}));
    EXPECT_FLOAT_EQ(editor->knob()->Value(), effect->getParameter(teoma::kMix));
    // Program 5 brings Level back to 0 dB: the fader, its readout and the bar follow.
    EXPECT_LT(effect->getParameter(teoma::kLevel), 1.0f);
    EXPECT_EQ(editor->fader()->Value(), effect->getParameter(teoma::kLevel));
    EXPECT_EQ(readout(), "0.00");
    // Level stored at 5/6 (0 dB in every built-in program) lights 22 of the 26 rows.
    EXPECT_EQ(editor->levelBar()->LitRows(), 22);

    // So does a Level the host sets.
    record->setParameter(record, teoma::kLevel, 0.0f);
    idle();
    EXPECT_EQ(editor->fader()->Value(), 0.0f);
    EXPECT_EQ(readout(), "-15.00");
    EXPECT_EQ(editor->fader()->HandleTop(), 60);
}

TEST_F(VarnelEditor, ChangesWhileClosedAreIgnoredAndTheSelectionSurvives) {
    open();
    clickArrow(TeomaEditor::kTagRight);
    dispatch(effEditClose);
    EXPECT_FALSE(editor->isOpen());
    EXPECT_EQ(editor->knob(), nullptr);
    setProgram(3);
    // 100 is the knob's tag, not a parameter index, so nothing is stored and no knob exists to
    // move.
    record->setParameter(record, 100, 0.9f); // a knob tag with no knob: nothing moves
    // Only the program change took effect while the editor was closed.
    EXPECT_FLOAT_EQ(effect->getParameter(teoma::kPredelay), effect->program(3)->predelay);
    open();
    idle();
    // The program change made while closed did not reset the selection kept from before the close.
    EXPECT_EQ(editor->selection(), 2);
    EXPECT_EQ(names()[0], "Predly");
}

TEST_F(VarnelEditor, AnyParameterNoticeReachesTheEditor) {
    open();
    clickArrow(TeomaEditor::kTagRight);
    float before[teoma::kNumParameters];
    for (int i = 0; i < teoma::kNumParameters; ++i) before[i] = effect->getParameter(i);
    // 7 is no parameter, so no value changes, yet the notice still resets the selection at the
    // next idle.
    record->setParameter(record, 7, 0.3f);
    for (int i = 0; i < teoma::kNumParameters; ++i) EXPECT_EQ(effect->getParameter(i), before[i]);
    idle();
    EXPECT_EQ(editor->selection(), 1);
}

TEST_F(VarnelEditor, LogoClickShowsTheAboutPictureUntilTheNextClick) {
    open();
    // Pixel (215, 55) is the centre of the 430x110 panel.
    const std::uint32_t before = ui::Image(editor->frame()->Image()).Pixel(215, 55);
    click({160, 12});
    EXPECT_TRUE(editor->logo()->Showing());
    // The about picture covers the whole panel.
    EXPECT_EQ(editor->logo()->Bounds(), (ui::Rect{0, 0, 430, 110}));
    ui::Image shown(editor->frame()->Image());
    EXPECT_NE(shown.Pixel(215, 55), before);
    // A click anywhere on the picture closes it, and the knob under it is not touched.
    const float mix = effect->getParameter(teoma::kMix);
    // (51, 53) is the knob's point. The click is taken by the picture to close it and never
    // reaches the knob.
    click({51, 53});
    EXPECT_FALSE(editor->logo()->Showing());
    EXPECT_EQ(ui::Image(editor->frame()->Image()).Pixel(215, 55), before);
    EXPECT_EQ(effect->getParameter(teoma::kMix), mix);
    // The logo is no parameter: the host heard nothing.
    EXPECT_TRUE(automations.empty());
}

TEST_F(VarnelEditor, OpensAgainAndAgain) {
    // Fifty open/click/close cycles check that each close releases what the open built.
    for (int i = 0; i < 50; ++i) {
        open();
        clickArrow(TeomaEditor::kTagLeft);
        dispatch(effEditClose);
    }
    EXPECT_FALSE(editor->isOpen());
    // Without a window to open in there is no editor.
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, nullptr), 0);
    EXPECT_FALSE(editor->isOpen());
}

} // namespace
