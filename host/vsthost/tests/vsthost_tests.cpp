#include "CVstHost.h"
#include "FixtureLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace {

std::vector<std::int16_t> Block(int frames, std::int16_t left, std::int16_t right) {
    std::vector<std::int16_t> block(2 * frames);
    for (int i = 0; i < frames; ++i) block[2 * i] = left, block[2 * i + 1] = right;
    return block;
}

} // namespace

TEST(CVstHostLoad, SequenceOfRequestsFromLoadToUnload) {
    FixtureLib lib("gain");
    ASSERT_TRUE(lib.Loaded());
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    // open, set-up, resume, then the count (names Unity, Half, Double, Double again), then program 0.
    EXPECT_EQ(lib.Log(), "0 10(48000) 11(480) 12(1) "
                         "67 2(0) 68 5 67 2(1) 68 5 67 2(2) 68 5 67 2(3) 68 5 "
                         "67 2(0) 68 ");
    EXPECT_EQ(host.Programs(), 3);
    EXPECT_EQ(host.Inputs(), 2);
    EXPECT_EQ(host.Outputs(), 2);
    lib.ClearLog();
    host.Unload();
    EXPECT_EQ(lib.Log(), "12(0) 1 ");
    EXPECT_EQ(host.Effect(), nullptr);
    EXPECT_EQ(host.Programs(), 0);
    EXPECT_EQ(host.Inputs(), 0);
}

TEST(CVstHostLoad, EntryPointsAndFailures) {
    struct Case {
        const char* kind;
        bool loads;
        VstInt32 id;
        const char* why; // part of the reason a failed load gives
    } cases[] = {
        {"gain", true, VstFourCC('V', 'S', 'T', 'P'), ""},
        {"main_only", true, VstFourCC('m', 'a', 'i', 'n'), ""},
        {"both", true, VstFourCC('V', 'S', 'T', 'P'), ""}, // the newer name wins
        {"null", false, 0, "null effect"},                 // the other reasons: effect_host_tests
    };
    for (const auto& c : cases) {
        CVstHost host;
        EXPECT_EQ(host.Load(FixturePath(c.kind).c_str()), c.loads) << c.kind;
        if (c.loads) {
            ASSERT_NE(host.Effect(), nullptr);
            EXPECT_EQ(host.Effect()->uniqueID, c.id) << c.kind;
            EXPECT_EQ(host.LoadError(), "") << c.kind;
        } else {
            EXPECT_EQ(host.Effect(), nullptr) << c.kind;
            EXPECT_EQ(host.Programs(), 0) << c.kind;
            EXPECT_NE(host.LoadError().find(c.why), std::string::npos) << c.kind << ": " << host.LoadError();
        }
    }
    // Not a library at all; then nothing to load.
    std::string bogus = testing::TempDir() + "/bogus.so";
    std::ofstream(bogus) << "not an ELF file";
    CVstHost host;
    EXPECT_FALSE(host.Load(bogus.c_str()));
    EXPECT_NE(host.LoadError().find("bogus.so"), std::string::npos) << host.LoadError();
    EXPECT_FALSE(host.Load(""));
    EXPECT_EQ(host.LoadError(), "no file name");
}

TEST(CVstHostLoad, LoadingAgainReleasesTheFirstPlugin) {
    FixtureLib gain("gain");
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    gain.ClearLog();
    ASSERT_TRUE(host.Load(FixturePath("mono").c_str()));
    EXPECT_EQ(gain.Log(), "12(0) 1 ");
    EXPECT_EQ(host.Inputs(), 1);
}

TEST(CVstHostPrograms, CountingRule) {
    struct Case {
        const char* kind;
        int programs;
    } cases[] = {
        {"gain", 3},                         // Unity, Half, Double, Double
        {"repeat", 2},                       // Hall, Room, Room: ends after the first Room
        {"empty_first", 0},                  // an empty first name means no programs
        {"forever", CVstHost::kMaxPrograms}, // every number named differently: bounded
    };
    for (const auto& c : cases) {
        CVstHost host;
        ASSERT_TRUE(host.Load(FixturePath(c.kind).c_str())) << c.kind;
        EXPECT_EQ(host.Programs(), c.programs) << c.kind;
    }
}

TEST(CVstHostPrograms, ANameLongerThanTheCallersBufferIsCutNotOverrun) {
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("long_names").c_str())); // program 0 names itself in 300 bytes
    struct Guarded {
        char name[128];
        char after[512];
    } buffer;
    std::memset(&buffer, '#', sizeof buffer);
    host.ReadProgramName(0, buffer.name, sizeof buffer.name);
    EXPECT_EQ(std::string(buffer.name), std::string(127, 'x'));
    EXPECT_EQ(std::string(buffer.after, sizeof buffer.after), std::string(sizeof buffer.after, '#'));
    host.ReadProgramName(1, buffer.name, sizeof buffer.name);
    EXPECT_STREQ(buffer.name, "Short");
}

// Which numbers are selected is the contract's (effect_host_tests); here, what reaches the plug-in.
TEST(CVstHostPrograms, ANumberBeyondTheBankIsNeverSent) {
    FixtureLib lib("gain");
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    lib.ClearLog();
    EXPECT_EQ(host.SetProgram(3), -1);
    EXPECT_EQ(host.SetProgram(-1), -1);
    EXPECT_EQ(lib.Log(), "");
    EXPECT_EQ(host.SetProgram(1), 1);
    EXPECT_EQ(lib.Log(), "67 2(1) 68 ");
}

TEST(CVstHostProcess, UnityRoundTripsEverySixteenBitValue) {
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    host.Setup(48000, 32768);
    std::vector<std::int16_t> block(2 * 32768);
    for (int i = 0; i < 32768; ++i) {
        block[2 * i] = static_cast<std::int16_t>(i - 32768);
        block[2 * i + 1] = static_cast<std::int16_t>(i);
    }
    std::vector<std::int16_t> original = block;
    host.Process(block.data());
    EXPECT_EQ(block, original);
}

TEST(CVstHostProcess, ChannelLayouts) {
    struct Case {
        const char* kind;
        std::int16_t left, right;
        std::int16_t outLeft, outRight;
    } cases[] = {
        {"gain", 1000, -2000, 1000, -2000},    // channel for channel
        {"mono", 100, 201, 150, 150},          // (L+R)/2 = 150.5 truncated, copied to both
        {"mono", -100, -201, -150, -150},      // truncation toward zero
        {"quad", 300, 101, 200, 200},          // every input gets the mix (output 1 shows input 3)
        {"zero_io", 1234, -4321, 1234, -4321}, // no inputs: untouched
    };
    for (const auto& c : cases) {
        CVstHost host;
        ASSERT_TRUE(host.Load(FixturePath(c.kind).c_str())) << c.kind;
        host.Setup(48000, 64);
        auto block = Block(64, c.left, c.right);
        host.Process(block.data());
        EXPECT_EQ(block[0], c.outLeft) << c.kind;
        EXPECT_EQ(block[1], c.outRight) << c.kind;
        EXPECT_EQ(block[126], c.outLeft) << c.kind;
        EXPECT_EQ(block[127], c.outRight) << c.kind;
    }
}

TEST(CVstHostProcess, PluginSeesUnitScaleAndOutputSaturates) {
    FixtureLib lib("gain");
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    host.Setup(48000, 16);
    AEffect* e = host.Effect();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float gain, offset;
        std::int16_t in, out;
        bool fault; // samples that are not finite numbers: silence, and a fault
    } cases[] = {
        {2.0f, 0.0f, 20000, 32767, false}, // overload clips instead of wrapping to -25536
        {2.0f, 0.0f, -20000, -32768, false},
        {1.0f, 40000.0f / 32768.0f - 1.0f, 32767, 32767, false},
        {1.0f, -32768.5f / 32768.0f, 0, -32768, false},
        {1.0f, -0.7f / 32768.0f, 0, 0, false}, // truncation toward zero
        {1.0f, 32767.9f / 32768.0f, 0, 32767, false},
        {0.5f, 0.0f, 16384, 8192, false}, // full scale is 1.0 for the plug-in
        {std::numeric_limits<float>::max(), 0.0f, 1000, 32767, false},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1000, 0, true},
        {kInf, 0.0f, 1000, 0, true}, // not a full-scale square
        {kInf, 0.0f, -1000, 0, true},
        {1.0f, -kInf, 1000, 0, true},
        {kInf, 0.0f, 0, 0, true}, // inf * 0: NaN
    };
    std::uint64_t faults = 0;
    for (const auto& c : cases) {
        e->setParameter(e, 0, c.gain);
        e->setParameter(e, 1, c.offset);
        auto block = Block(16, c.in, c.in);
        host.Process(block.data());
        EXPECT_EQ(block[0], c.out) << c.gain << " " << c.offset << " " << c.in;
        EXPECT_EQ(block[31], c.out);
        faults += c.fault;
        EXPECT_EQ(host.FaultCount(), faults) << c.gain << " " << c.offset << " " << c.in;
        EXPECT_EQ(host.SilencedCount(), faults);
    }
}

TEST(CVstHostProcess, FaultsCostOnlyTheBlock) {
    for (const char* kind : {"crash", "divzero", "throw", "abort"}) {
        FixtureLib lib(kind);
        CVstHost host;
        ASSERT_TRUE(host.Load(FixturePath(kind).c_str())) << kind;
        for (int n = 1; n <= 3; ++n) {
            auto block = Block(480, 1111, -2222);
            auto original = block;
            host.Process(block.data());
            EXPECT_EQ(block, original) << kind;
            EXPECT_EQ(host.FaultCount(), static_cast<std::uint64_t>(n)) << kind;
            EXPECT_EQ(lib.ProcessCalls(), n) << kind; // called again every block
        }
    }
    // The guard is left in a clean state: a healthy plug-in keeps working afterwards.
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    host.SetProgram(1);
    auto block = Block(480, 1000, 1000);
    host.Process(block.data());
    EXPECT_EQ(block[0], 500);
    EXPECT_EQ(host.FaultCount(), 0u);
}

TEST(CVstHostProcessDeathTest, FaultOutsideThePluginStillCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CVstHost host;
            host.Load(FixturePath("crash").c_str());
            auto block = Block(480, 1, 1);
            host.Process(block.data()); // installs the guard and survives
            *static_cast<volatile int*>(nullptr) = 1;
        },
        "");
}

// Refused sizes pass blocks through (effect_host_tests); they leave no buffers behind.
TEST(CVstHostSetup, RefusedSizesLeaveNoBuffers) {
    for (int size : {0, -5, CVstHost::kMaxBlockSize + 1}) {
        CVstHost host;
        ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
        host.Setup(48000, size);
        EXPECT_EQ(host.Inputs(), 0) << size;
        EXPECT_EQ(host.Outputs(), 0) << size;
    }
}

TEST(CVstHostSetup, RebuildsBuffersForTheStreamBlock) {
    FixtureLib lib("gain");
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    lib.ClearLog();
    host.Setup(48000, 240);
    EXPECT_EQ(lib.Log(), "10(48000) 11(240) ");
    EXPECT_EQ(host.BlockSize(), 240);
    auto block = Block(240, 5, 6);
    host.Process(block.data());
    EXPECT_EQ(block[478], 5);
    EXPECT_EQ(block[479], 6);
}

// The effect-host interface over a VST 2 plug-in beyond the contract every host keeps
// (effect_host_tests): what only a VST 2 plug-in shows.
TEST(CVstHostInterface, FailureReasonAndName) {
    CVstHost host;
    IEffectHost& generic = host;
    EXPECT_FALSE(generic.Load(FixturePath("null").c_str()));
    EXPECT_FALSE(generic.IsLoaded());
    EXPECT_EQ(generic.LoadFailure(), host.LoadError());
    ASSERT_TRUE(generic.Load(FixturePath("gain").c_str()));
    EXPECT_EQ(generic.LoadFailure(), "");
    EXPECT_EQ(generic.Name(), "gain"); // the fixture names no effect: the file's name stands in
}

// The round trip is the contract's (effect_host_tests); here, the program and every parameter
// in a state of a plug-in without chunks.
TEST(CVstHostInterface, StateRestoresProgramAndParameters) {
    CVstHost host;
    ASSERT_TRUE(host.Load(FixturePath("gain").c_str()));
    IEffectHost& generic = host;
    ASSERT_EQ(generic.ParameterCount(), 2);
    generic.SetProgram(2);
    generic.SetParameter(1, 0.25f);
    std::vector<std::uint8_t> state;
    ASSERT_TRUE(generic.GetState(state));

    generic.SetProgram(0);
    generic.SetParameter(0, 0.75f);
    generic.SetParameter(1, 0.0f);
    ASSERT_TRUE(generic.SetState(state));
    EXPECT_FLOAT_EQ(generic.GetParameter(0), 2.0f); // program 2's gain, which the state carried
    EXPECT_FLOAT_EQ(generic.GetParameter(1), 0.25f);

    // A damaged one changes nothing.
    std::vector<std::uint8_t> damaged(state.begin(), state.end() - 1);
    EXPECT_FALSE(generic.SetState(damaged));
    EXPECT_FLOAT_EQ(generic.GetParameter(1), 0.25f);
}

