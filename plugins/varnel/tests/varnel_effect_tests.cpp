// Varnel's identity, parameters, programs and their texts, seen through the VST 2 record.
#include "varnel_fixture.h"

#include <cmath>
#include <cstring>

namespace {

// Both a null host and a host that answers 0 to every query are refused. A host that answers the
// version query gets a record, released by effClose.
TEST(VarnelEntry, NeedsAHostThatAnswersTheVersionQuery) {
    EXPECT_EQ(createVarnel(nullptr), nullptr);
    EXPECT_EQ(
        createVarnel([](AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) -> VstIntPtr { return 0; }),
        nullptr);
    AEffect* e = createVarnel(answeringHost);
    ASSERT_NE(e, nullptr);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(VarnelTest, Identity) {
    EXPECT_EQ(record->magic, kEffectMagic);
    // The id is compared as stored and is not interpreted.
    EXPECT_EQ(record->uniqueID, 0x31396D65);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->numInputs, 2);
    EXPECT_EQ(record->numOutputs, 2);
    EXPECT_EQ(record->numPrograms, 24);
    EXPECT_EQ(record->numParams, 5);
    EXPECT_EQ(record->flags, 25); // has editor, can mono, can process replacing
    EXPECT_EQ(record->initialDelay, 0);
    EXPECT_EQ(record->ioRatio, 1.0f);
    EXPECT_NE(record->processReplacing, nullptr);

    EXPECT_EQ(text(effGetEffectName), "K5T");
    EXPECT_EQ(text(effGetVendorString), "Corvel Soft");
    EXPECT_EQ(text(effGetProductString), "CORVEL SOFT K5T");
    EXPECT_EQ(dispatch(effGetVendorVersion), 1000);
    EXPECT_EQ(dispatch(effGetPlugCategory), 1);
    char feature[] = "receiveVstEvents";
    // The plugin does not claim this feature, so effCanDo returns 0.
    EXPECT_EQ(dispatch(effCanDo, 0, 0, feature), 0);
    // With no window pointer, the editor cannot open and effEditOpen returns 0.
    EXPECT_EQ(dispatch(effEditOpen), 0);
}

TEST_F(VarnelTest, ParameterNamesAndLabels) {
    const char* names[] = {"Mix", "Predelay", "Decay", "LP cut", "Level"};
    // Every label is padded to four characters with spaces, including the empty label for Mix.
    const char* labels[] = {"    ", " ms ", " ms ", " Hz ", " dB "};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(text(effGetParamName, i), names[i]);
        EXPECT_EQ(text(effGetParamLabel, i), labels[i]);
    }
    // Outside 0..4 the host's buffer is left as it was.
    for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay})
        for (int index : {-1, 5, 100}) {
            char buffer[16] = "untouched";
            dispatch(opcode, index, 0, buffer);
            // The buffer is pre-filled so any write, even an empty string, would show.
            EXPECT_STREQ(buffer, "untouched") << opcode << " " << index;
        }
}

// Every display is exactly eight characters. The LP cut ceiling depends on the rate: 10000 Hz at
// 22050, 15000 Hz at 32000, and 16000 Hz at 48000.
TEST_F(VarnelTest, DisplaysInEightCharacters) {
    struct Case {
        float fs;
        int index;
        // NAN marks a case that keeps the value the program sets.
        float value; // NAN: the default program's value
        const char* display;
    } cases[] = {
        {44100, 0, NAN, "0.500000"},
        {44100, 1, NAN, "33.00000"},
        {44100, 2, NAN, "1200.000"},
        // 0 dB as stored: no sign on a zero display; just below it the sign shows.
        {44100, 4, NAN, "0.000000"},
        {44100, 4, 0.8333f, "-0.00060"},
        {44100, 3, NAN, "9999.999"},
        {44100, 1, 0.0f, "1.000000"},
        {44100, 1, 1.0f, "250.0000"},
        {44100, 2, 0.0f, "300.0000"},
        {44100, 2, 1.0f, "8000.000"},
        {44100, 4, 1.0f, "3.000000"},
        {44100, 4, 0.0f, "-15.0000"},
        {44100, 3, 0.0f, "500.0000"},
        {22050, 3, 1.0f, "10000.00"},
        {32000, 3, 1.0f, "15000.00"},
        {48000, 3, 1.0f, "16000.00"},
        {48000, 0, 1.0f, "1.000000"},
    };
    for (const auto& c : cases) {
        // The rate persists across cases, and so does any value set by the previous case.
        // Resetting to program 0 after setting the rate makes NAN cases read the default program's
        // values.
        setRate(c.fs);
        dispatch(effSetProgram, 0, 0);
        if (!std::isnan(c.value)) record->setParameter(record, c.index, c.value);
        EXPECT_EQ(text(effGetParamDisplay, c.index), c.display) << c.fs << " " << c.index << " " << c.value;
    }
}

// Each of the 24 programs must keep its name and stored values. The name is checked both through
// the indexed query and after selecting the program.
TEST_F(VarnelTest, BuiltInProgramsAndTheirStoredValues) {
    struct Row {
        const char* name;
        float mix, predelay, decay, lpCut;
    } rows[] = {
        {"00 - Default", 0.5f, 0.128514f, 0.422211f, 0.864386f},
        {"01 - Small room bright", 0.5f, 0, 0.087617f, 1},
        {"02 - Small room dark", 0.5f, 0, 0.123489f, 0.464386f},
        {"03 - Small room slapbk", 0.5f, 0.341365f, 0.235483f, 0.740088f},
        {"04 - Medium room bright", 0.5f, 0.116466f, 0.395711f, 1},
        {"05 - Medium room dark", 0.5f, 0.116466f, 0.469160f, 0.427501f},
        {"06 - Medium room warm", 0.5f, 0.116466f, 0.409249f, 0.761471f},
        {"07 - Medium room slapbk", 0.5f, 0.598394f, 0.458083f, 0.817493f},
        {"08 - Medium room fat", 0.5f, 0, 0.479847f, 0.950978f},
        {"09 - Large room bright", 0.5f, 0.236948f, 0.606817f, 1},
        {"10 - Large room dark", 0.5f, 0.349398f, 0.663496f, 0.464386f},
        {"11 - Hall", 0.5f, 0.236948f, 0.577789f, 0.716992f},
        {"12 - Long tail", 0.5f, 0, 0.824767f, 0.740088f},
        {"13 - Huge bright space", 0.5f, 0.598394f, 1, 1},
        {"14 - Mirror", 0.5f, 1, 0, 0.740088f},
        {"15 - Echoverb", 0.5f, 1, 0.633317f, 0.297085f},
        {"16 - Ambience", 0.5f, 0.100402f, 0.313582f, 0.827992f},
        {"17 - Live house", 0.5f, 0.100402f, 0.546038f, 0.928078f},
        {"18 - Chapel", 0.5f, 0.236948f, 0.708005f, 0.340088f},
        {"19 - Distance", 0.6f, 0.102008f, 0.577789f, 0.626976f},
        {"20 - Whitechapel", 0.6f, 0.102008f, 0.155578f, 0.633985f},
        {"21 - Thunder", 0.6f, 0.277108f, 1, 0},
        {"22 - Stepney on Sat.", 0.6f, 0.724900f, 0.509828f, 0.612977f},
        {"23 - C.S.I.", 0.6f, 0.102008f, 0.509828f, 0.560976f},
    };
    // A fresh instance is on program 0 with its values.
    EXPECT_EQ(text(effGetProgramName), "00 - Default");
    EXPECT_EQ(dispatch(effGetProgram), 0);
    for (int p = 0; p < 24; ++p) {
        SCOPED_TRACE(p);
        const Row& r = rows[p];
        EXPECT_EQ(text(effGetProgramNameIndexed, p), r.name);
        dispatch(effSetProgram, 0, p);
        EXPECT_EQ(text(effGetProgramName), r.name);
        // Level is not in the table: every program stores 5/6, which the display tests show as 0
        // dB.
        const float expected[] = {r.mix, r.predelay, r.decay, r.lpCut, 5.0f / 6.0f};
        // The 6e-7 tolerance allows for the float rounding of the stored values.
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(record->getParameter(record, i), expected[i], 6e-7) << i;
    }
}

TEST_F(VarnelTest, ProgramNumbersOutsideTheBankAreRejected) {
    // Program 5 is selected first so a rejected change shows as the current program staying 5.
    dispatch(effSetProgram, 0, 5);
    for (VstIntPtr program : {24, 1000, -1, -24}) {
        dispatch(effSetProgram, 0, program);
        EXPECT_EQ(dispatch(effGetProgram), 5) << program;
        EXPECT_EQ(text(effGetProgramName), "05 - Medium room dark");
    }
    // A direct call bypasses the dispatcher, so this shows setProgram itself rejects -1.
    effect->setProgram(-1); // not only the dispatcher guards the bank
    EXPECT_EQ(dispatch(effGetProgram), 5);

    char buffer[32] = "untouched";
    // A valid index returns 1 and writes the name. Indices 24, 25 and -1 return 0 and leave the
    // buffer as it was.
    EXPECT_EQ(dispatch(effGetProgramNameIndexed, 23, 0, buffer), 1);
    EXPECT_STREQ(buffer, "23 - C.S.I.");
    for (int index : {24, 25, -1}) {
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(dispatch(effGetProgramNameIndexed, index, 0, buffer), 0) << index;
        EXPECT_STREQ(buffer, "untouched");
    }
}

// Each program keeps its own values: Mix set to 0.3 on program 4 survives a switch to program 0
// and back.
TEST_F(VarnelTest, ParametersLiveInTheCurrentProgram) {
    dispatch(effSetProgram, 0, 4);
    record->setParameter(record, 0, 0.3f);
    EXPECT_FLOAT_EQ(record->getParameter(record, 0), 0.3f);
    dispatch(effSetProgram, 0, 0);
    EXPECT_FLOAT_EQ(record->getParameter(record, 0), 0.5f);
    dispatch(effSetProgram, 0, 4);
    EXPECT_FLOAT_EQ(record->getParameter(record, 0), 0.3f);

    // Not a parameter: nothing stored anywhere.
    float before[5];
    for (int i = 0; i < 5; ++i) before[i] = record->getParameter(record, i);
    record->setParameter(record, 7, 0.9f);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(record->getParameter(record, i), before[i]) << i;
    // Reads outside 0..4 return 0.
    EXPECT_EQ(record->getParameter(record, 7), 0.0f);
    EXPECT_EQ(record->getParameter(record, -1), 0.0f);

    // Values outside 0..1 are held to the range, so no delay outgrows its memory.
    const struct {
        float sent, kept;
    } limits[] = {{5.0f, 1.0f}, {-2.0f, 0.0f}, {NAN, 0.0f}, {INFINITY, 1.0f}};
    for (const auto& l : limits) {
        record->setParameter(record, 1, l.sent);
        EXPECT_EQ(record->getParameter(record, 1), l.kept) << l.sent;
        // Even at the clamped maximum, the predelay coefficient never exceeds the delay network's
        // length.
        EXPECT_LE(effect->network().coefficients().predelay, effect->network().length());
    }
}

// A name of exactly "Init" is shown with the 1-based program number appended, while the stored and
// indexed name stays "Init". The match is case-sensitive, so "init" is shown as it is.
TEST_F(VarnelTest, InitNamesShowTheirNumber) {
    dispatch(effSetProgram, 0, 2);
    char init[] = "Init";
    dispatch(effSetProgramName, 0, 0, init);
    EXPECT_EQ(text(effGetProgramName), "Init 3");
    EXPECT_EQ(text(effGetProgramNameIndexed, 2), "Init");

    dispatch(effSetProgram, 0, 23);
    dispatch(effSetProgramName, 0, 0, init);
    EXPECT_EQ(text(effGetProgramName), "Init 24");

    char lower[] = "init";
    dispatch(effSetProgramName, 0, 0, lower);
    EXPECT_EQ(text(effGetProgramName), "init");
}

// The name field is 24 bytes, so 23 characters are kept before the terminator. A two-byte UTF-8
// character that would need bytes 23 and 24 is dropped whole rather than split.
TEST_F(VarnelTest, LongProgramNamesAreCutToTheirField) {
    struct Case {
        std::string sent, kept;
    } cases[] = {
        {"Exactly twenty-three ch", "Exactly twenty-three ch"},
        {"A name far longer than the twenty-four bytes of its field", "A name far longer than "},
        // 22 ASCII bytes and a two-byte character: the character goes whole.
        {"Twenty-two characters!\xC3\xA9", "Twenty-two characters!"},
        {"", ""},
    };
    for (auto& c : cases) {
        std::vector<char> sent(c.sent.begin(), c.sent.end());
        sent.push_back(0);
        dispatch(effSetProgramName, 0, 0, sent.data());
        EXPECT_EQ(text(effGetProgramName), c.kept);
        // The fresh instance is on program 0, so program(0) is the one being renamed.
        EXPECT_LT(std::strlen(effect->program(0)->name), sizeof effect->program(0)->name);
    }
}

TEST_F(VarnelTest, SampleRateMovesTheLpCeilingAndIgnoresNonsense) {
    setRate(22050);
    record->setParameter(record, 3, 1.0f);
    // At 22050 Hz, LP cut at 1 puts the cutoff at 10000 Hz.
    EXPECT_NEAR(effect->network().coefficients().cutoffHz, 10000.0, 1e-6);
    setRate(48000);
    EXPECT_EQ(effect->getSampleRate(), 48000.0f);
    // The delay network's length follows the accepted rate; at 48000 it is 12120.
    EXPECT_EQ(effect->network().length(), 12120);
    EXPECT_NEAR(effect->network().coefficients().cutoffHz, 16000.0, 1e-6);

    // Zero, negative, NaN, infinite, very large and very small rates are ignored, so the 48000 set
    // before stays in effect along with its network length.
    for (float fs : {0.0f, -44100.0f, NAN, INFINITY, 1e9f, 100.0f}) {
        setRate(fs);
        EXPECT_EQ(effect->getSampleRate(), 48000.0f) << fs;
        EXPECT_EQ(effect->network().length(), 12120) << fs;
    }
}

} // namespace
