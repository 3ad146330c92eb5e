/*
 * Google Test checks of the base classes, driving effects mostly through the record's C entry
 * points as a host would. recordingHost logs every callback into g_hostCalls and answers the
 * version query with 2400. Probe counts program changes and life-cycle calls, and Thrower writes
 * half a block and then throws. Heap effects are ended by dispatching effClose, which deletes them
 * along with their editors.
 */
#include "audioeffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Call {
    VstInt32 opcode, index;
    float opt;
};
// Shared by every test; tests that count calls clear it first.
std::vector<Call> g_hostCalls;

VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
    g_hostCalls.push_back({opcode, index, opt});
    // 2400 is the version getMasterVersion is expected to return.
    return opcode == audioMasterVersion ? 2400 : 0;
}

class Probe : public AudioEffectX {
public:
    // Three programs make 0 to 2 the only numbers effSetProgram may pass on.
    explicit Probe(audioMasterCallback master) : AudioEffectX(master, 3, 2) {}
    void setParameter(VstInt32 index, float value) override { last = {index, value}; }
    void setProgram(VstInt32 program) override {
        AudioEffectX::setProgram(program);
        ++programChanges;
    }
    void resume() override { ++resumes; }
    void suspend() override { ++suspends; }
    // Index -1 means setParameter has not been called yet.
    std::pair<VstInt32, float> last{-1, 0};
    int programChanges = 0, resumes = 0, suspends = 0;
};

VstIntPtr dispatch(AEffect* e, VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0) {
    // Goes through the record's trampoline, so dispatching effClose here deletes the effect.
    return e->dispatcher(e, op, index, value, ptr, opt);
}

} // namespace

TEST(FourCC, FirstCharacterInTopByte) {
    // 'K' (0x4B) lands in the top byte and '1' (0x31) in the bottom byte.
    EXPECT_EQ(VstFourCC('K', 'S', 'v', '1'), 0x4B537631);
    EXPECT_EQ(VstFourCC('1', '9', 'm', 'e'), 0x31396D65);
}

TEST(Float2String, EightCharacters) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.500000"},       {33.0f, "33.00000"},      {1200.0f, "1200.000"},     {-15.0f, "-15.0000"},
        {3.0f, "3.000000"},       {1234567.0f, "1234567."}, {12345678.0f, "12345678"}, {-0.0f, "0.000000"},
        {9.9999999f, "10.00000"}, {1e9f, "Huge!"},
    };
    for (const auto& c : cases) {
        char text[16];
        // Prefilling with 'x' makes a missing terminator fail the string comparison.
        std::memset(text, 'x', sizeof text);
        AudioEffect::float2string(c.value, text);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

TEST(AudioEffectBase, RecordDefaultsAndFlags) {
    auto* probe = new Probe(recordingHost);
    AEffect* e = probe->getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->object, probe);
    EXPECT_EQ(e->numPrograms, 3);
    EXPECT_EQ(e->numParams, 2);
    EXPECT_EQ(e->numInputs, 1);
    EXPECT_EQ(e->numOutputs, 2);
    // The zeroed record starts with no flags set.
    EXPECT_EQ(e->flags, 0);
    probe->canProcessReplacing();
    probe->canMono();
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsCanMono);
    // The probe now owns the editor; the effClose below frees both.
    probe->setEditor(new AEffEditor(probe));
    EXPECT_EQ(e->flags & effFlagsHasEditor, effFlagsHasEditor);
    EXPECT_EQ(probe->getMasterVersion(), 2400);
    dispatch(e, effClose); // deletes the effect and its editor
}

TEST(AudioEffectBase, DispatcherRangeChecksProgramsAndRoutesOpcodes) {
    auto* probe = new Probe(recordingHost);
    AEffect* e = probe->getAeffect();
    // 3 is one past the last program, and -1 and 100 lie outside the bank, so none of them reaches
    // setProgram.
    for (VstIntPtr n : {VstIntPtr{3}, VstIntPtr{-1}, VstIntPtr{100}}) dispatch(e, effSetProgram, 0, n);
    EXPECT_EQ(probe->programChanges, 0);
    dispatch(e, effSetProgram, 0, 2);
    EXPECT_EQ(dispatch(e, effGetProgram), 2);

    // The sample rate arrives in opt and the block size in value.
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(e, effSetBlockSize, 0, 240);
    EXPECT_EQ(probe->getSampleRate(), 48000.0f);
    EXPECT_EQ(probe->getBlockSize(), 240);
    dispatch(e, effMainsChanged, 0, 1);
    dispatch(e, effMainsChanged, 0, 0);
    EXPECT_EQ(probe->resumes, 1);
    EXPECT_EQ(probe->suspends, 1);

    EXPECT_EQ(dispatch(e, effIdentify), kEffectIdentify);
    EXPECT_EQ(dispatch(e, effGetNumProgramCategories), 1);
    EXPECT_EQ(dispatch(e, effCanBeAutomated, 1), 1);
    EXPECT_EQ(dispatch(e, effGetVstVersion), 2400);
    char text[64] = "untouched";
    // The base string answers report failure and write nothing, which the check on text below
    // confirms.
    EXPECT_EQ(dispatch(e, effGetVendorString, 0, 0, text), 0);
    EXPECT_EQ(dispatch(e, effCanDo, 0, 0, text), 0);
    EXPECT_STREQ(text, "untouched");
    // No editor: editor opcodes answer 0 and leave the rectangle pointer alone.
    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    dispatch(e, effClose);
}

TEST(AudioEffectBase, SetParameterAutomatedTellsTheHost) {
    auto* probe = new Probe(recordingHost);
    g_hostCalls.clear();
    // The local change and exactly one automate call to the host are both expected.
    probe->setParameterAutomated(1, 0.25f);
    EXPECT_EQ(probe->last.first, 1);
    EXPECT_EQ(probe->last.second, 0.25f);
    ASSERT_EQ(g_hostCalls.size(), 1u);
    EXPECT_EQ(g_hostCalls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(g_hostCalls[0].index, 1);
    EXPECT_EQ(g_hostCalls[0].opt, 0.25f);
    probe->getAeffect()->setParameter(probe->getAeffect(), 0, 0.5f); // the record's entry reaches the object
    EXPECT_EQ(probe->last.first, 0);
    // Closes through the record, which also deletes the probe.
    probe->getAeffect()->dispatcher(probe->getAeffect(), effClose, 0, 0, nullptr, 0);
}

namespace {
class UpdatingEditor : public AEffEditor {
public:
    using AEffEditor::AEffEditor;
    void update() override {
        ++updates;
        // Throwing a plain int shows that the catch in idle takes any exception type.
        if (fail) throw 1;
    }
    void updateFailed() override { ++failures; }
    int updates = 0, failures = 0;
    bool fail = false;
};
} // namespace

TEST(AEffEditorBase, PostedUpdateRunsOnceAtNextIdleAndSurvivesExceptions) {
    Probe probe(recordingHost);
    auto* editor = new UpdatingEditor(&probe);
    probe.setEditor(editor);
    // An idle with nothing posted must not call update.
    editor->idle();
    EXPECT_EQ(editor->updates, 0);
    editor->postUpdate();
    editor->postUpdate();
    // Two posts before the first idle give one update; the second idle finds the flag already
    // cleared.
    editor->idle();
    editor->idle();
    EXPECT_EQ(editor->updates, 1);
    editor->fail = true;
    editor->postUpdate();
    // The failure reaches the overridden updateFailed instead of stderr.
    editor->idle();
    EXPECT_EQ(editor->failures, 1);
}

namespace {

// Writes half its output, then throws.
class Thrower : public AudioEffect {
public:
    // No host callback; two inputs and two outputs make passInput copy channel by channel.
    Thrower() : AudioEffect(nullptr, 1, 0) {
        setNumInputs(2);
        setNumOutputs(2);
    }
    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        // If passInput did not run, the first half of each output would read 1234 and the rest
        // would keep -1.
        for (VstInt32 i = 0; i < frames / 2; ++i) outputs[0][i] = outputs[1][i] = 1234.0f;
        throw std::runtime_error("midway");
    }
    float vu = 0.0f;
    float getVu() override { return vu; }
};

} // namespace

TEST(EffectEntry, AnExceptionLeavesTheInputUnprocessedAndStaysInside) {
    auto* effect = new Thrower;
    AEffect* e = effect->getAeffect();
    std::vector<float> inL(64), inR(64), outL(64, -1.0f), outR(64, -1.0f);
    for (int i = 0; i < 64; ++i) inL[i] = float(i), inR[i] = float(-i);
    float* ins[] = {inL.data(), inR.data()};
    float* outs[] = {outL.data(), outR.data()};
    // The trampoline catches the throw and copies inL and inR over the half-written outputs.
    e->processReplacing(e, ins, outs, 64);
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);
    dispatch(e, effClose);
}

TEST(EffectEntry, VuRoundsHalvesToEven) {
    auto* effect = new Thrower;
    AEffect* e = effect->getAeffect();
    struct Case {
        float vu;
        VstIntPtr answer;
    } cases[] = {{0.5f, 16384}, {1.5f, 49150}, {-1.5f, -49150}, {2.5f, 81918}, {0.25f, 8192}, {0.0f, 0}};
    for (const auto& c : cases) {
        effect->vu = c.vu; // vu * 32767 is exactly a half for odd multiples of 0.5
        EXPECT_EQ(dispatch(e, effGetVu), c.answer) << c.vu;
    }
    dispatch(e, effClose);
}
