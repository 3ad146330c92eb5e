// The module as a host sees it, built into the test (for access to its reverb) and loaded from
// Ostrel.so.
#include "ModuleHost.h"
#include "OstrelModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <random>
#include <set>

using modhost::ModuleHost;
using ostrel::OstrelModule;

namespace {

// In-process stand-ins for the library's exports.
modsdk::Int32 properties(modsdk::Int32 index, modsdk::ModuleProperties* p) {
    // sdkVersion is written before the index check, so every call sets it.
    // ReportsItsPropertiesForIndexZeroOnly expects 2150 for indices 1 and -1 as well.
    p->sdkVersion = 2150;
    if (index != 0) return 0;
    p->name = p->id = "Pemmo Ostrel";
    p->about = "Pemmo Ostrel 1.01";
    return 1;
}
// Unlike the library's own entry, this ignores index and type and always builds a module.
modsdk::ModuleRecord* make(modsdk::Int32, modsdk::Int32, modsdk::HostCallback callback, void* hostData) {
    return (new OstrelModule(callback, hostData))->record();
}

// Recovers the C++ object behind the host's record through ModuleBase::fromRecord. The static_cast
// assumes an OstrelModule, so use this only on records made by make above.
OstrelModule& moduleOf(ModuleHost& host) {
    return static_cast<OstrelModule&>(*modsdk::ModuleBase::fromRecord(host.record()));
}

// Fills the whole buffer, so the control reads the same value at whatever sample a block starts.
void setPin(ModuleHost& host, int pin, float value) {
    std::fill(host.pins()[pin].buffer.begin(), host.pins()[pin].buffer.end(), value);
}

// Each test gets a fresh host over the in-process entries. openAt sets RoomWidth 1, Wet Level 1
// and Density 50 after open; the other pins keep whatever the host put there.
struct OstrelHosted : testing::Test {
    std::unique_ptr<ModuleHost> host = std::make_unique<ModuleHost>(&properties, &make);
    void openAt(float rate, int block) {
        host->create();
        host->open(rate, block);
        setPin(*host, ostrel::pinRoomWidth, 1.0f);
        setPin(*host, ostrel::pinWetLevel, 1.0f);
        setPin(*host, ostrel::pinDensity, 50.0f);
    }
};

const std::string kLibrary = OSTREL_LIBRARY;

} // namespace

// Each string field is preset to a sentinel, so the test can tell a field that was written from
// one left alone. Only index 0 returns 1 and fills name, id and about. sdkVersion is checked on
// every index.
TEST(OstrelLibrary, ReportsItsPropertiesForIndexZeroOnly) {
    ModuleHost host(kLibrary);
    const char* sentinel = "untouched";
    struct Case {
        int index;
        int result;
        const char* name;
        const char* about;
    };
    for (const Case& c : {Case{0, 1, "Pemmo Ostrel", "Pemmo Ostrel 1.01"}, Case{1, 0, nullptr, nullptr},
                          Case{-1, 0, nullptr, nullptr}}) {
        SCOPED_TRACE(c.index);
        modsdk::ModuleProperties p{};
        p.name = p.id = p.about = sentinel;
        EXPECT_EQ(host.getModuleProperties()(c.index, &p), c.result);
        EXPECT_EQ(p.sdkVersion, 2150);
        EXPECT_STREQ(p.name, c.name ? c.name : sentinel);
        EXPECT_STREQ(p.id, c.name ? c.name : sentinel);
        EXPECT_STREQ(p.about, c.about ? c.about : sentinel);
    }
}

// Only index 0 with type 1 may yield a record. Before open, the record must carry a fixed first
// 32-bit word, null reserved fields, sample rate 44100 and block size 1024. Calling process before
// open must be harmless. The moduleClose dispatch disposes of each record made.
TEST(OstrelLibrary, MakesOnlyModuleZeroOfTypeOne) {
    ModuleHost host(kLibrary);
    int hostData = 0;
    struct Case {
        int index, type;
        bool made;
    };
    for (const Case& c :
         {Case{0, 1, true}, Case{0, 2, false}, Case{1, 1, false}, Case{0, 0, false}, Case{-1, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.index << "," << c.type);
        modsdk::ModuleRecord* rec = host.makeModuleFunction()(c.index, c.type, nullptr, &hostData);
        ASSERT_EQ(rec != nullptr, c.made);
        if (!rec) continue;
        std::uint32_t first;
        std::memcpy(&first, rec, 4);
        EXPECT_EQ(first, 0x5345507Bu);
        EXPECT_EQ(rec->version, 1);
        EXPECT_EQ(rec->hostData, &hostData);
        EXPECT_NE(rec->object, nullptr);
        EXPECT_EQ(rec->reserved1, nullptr);
        for (void* p : rec->reserved2) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(rec->sampleRate, 44100.0f);
        EXPECT_EQ(rec->blockSize, 1024);
        ASSERT_NE(rec->dispatcher, nullptr);
        ASSERT_NE(rec->process, nullptr);
        ASSERT_NE(rec->event, nullptr);
        rec->process(rec->object, 0, 16); // the empty entry before open
        rec->dispatcher(rec, modsdk::moduleClose, 0, 0, nullptr, 0.0f);
    }
}

// With RTLD_LOCAL, dlsym sees only this library's symbols. The two C entry points must resolve and
// the two mangled C++ symbols must not.
TEST(OstrelLibrary, ExportsNothingButItsEntries) {
    void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(dlsym(lib, "getModuleProperties"), nullptr);
    EXPECT_NE(dlsym(lib, "makeModule"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN6ostrel12OstrelReverb4openEff"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN6modsdk10ModuleBase4openEv"), nullptr);
    dlclose(lib);
}

// Both hosts get the same noise on the left input only, the same controls and eight blocks of 512.
// The right output must match sample for sample, which also shows that left input reaches the
// right reverb channel. Input R keeps the host's initial contents on both hosts.
TEST(OstrelLibrary, ProcessesLikeTheBuiltInModule) {
    ModuleHost loaded(kLibrary), builtIn(&properties, &make);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> in(4096);
    for (float& x : in) x = dist(rng);
    std::vector<float> outputs[2];
    int i = 0;
    for (ModuleHost* h : {&loaded, &builtIn}) {
        h->create();
        h->open(48000.0f, 512);
        setPin(*h, ostrel::pinRoomSize, 0.8f);
        setPin(*h, ostrel::pinWetLevel, 1.0f);
        setPin(*h, ostrel::pinDryLevel, 0.5f);
        setPin(*h, ostrel::pinDensity, 40.0f);
        for (int pos = 0; pos < 4096; pos += 512) {
            std::copy_n(&in[pos], 512, h->pins()[ostrel::pinInputL].buffer.data());
            h->process(0, 512);
            const auto& out = h->pins()[ostrel::pinOutputR].buffer;
            outputs[i].insert(outputs[i].end(), out.begin(), out.end());
        }
        ++i;
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Pin properties are queried straight through the dispatcher. There are ten pins: two inputs and
// two outputs (direction 0 and 1), then six controls, all of data type 5. Only Input L has flags
// 512, and only the outputs have no default text. The set shows each pin is bound to a different
// variable address.
TEST_F(OstrelHosted, PinTable) {
    host->create();
    struct Row {
        const char* name;
        int direction;
        const char* defaultText;
        int flags;
    };
    const Row rows[] = {
        {"Input L", 0, "0", 512},
        {"Input R", 0, "0", 0},
        {"Output L", 1, nullptr, 0},
        {"Output R", 1, nullptr, 0},
        {"RoomSize", 0, "3", 0},
        {"RoomWidth", 0, "10", 0},
        {"Surface Absorption", 0, "10", 0},
        {"Dry Level", 0, "5", 0},
        {"Wet Level", 0, "5", 0},
        {"Density", 0, "50", 0},
    };
    // The record is zeroed before each query, so a refused query must leave every byte at zero.
    auto query = [&](int index, modsdk::PinRecord& pin) {
        std::memset(&pin, 0, sizeof pin);
        return host->record()->dispatcher(host->record(), modsdk::moduleGetPinProperties, index, 0, &pin,
                                          0.0f);
    };
    std::set<void*> addresses;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        modsdk::PinRecord pin;
        ASSERT_EQ(query(i, pin), 1);
        EXPECT_STREQ(pin.name, rows[i].name);
        EXPECT_EQ(pin.direction, rows[i].direction);
        EXPECT_EQ(pin.dataType, 5);
        if (rows[i].defaultText)
            EXPECT_STREQ(pin.defaultValue, rows[i].defaultText);
        else
            EXPECT_EQ(pin.defaultValue, nullptr);
        EXPECT_EQ(pin.flags, rows[i].flags);
        EXPECT_EQ(pin.reserved, nullptr);
        EXPECT_NE(pin.variableAddress, nullptr);
        addresses.insert(pin.variableAddress);
    }
    EXPECT_EQ(addresses.size(), 10u);
    // Indices past the end and negative ones return 0 without writing anything.
    for (int index : {10, 11, -1}) {
        modsdk::PinRecord pin;
        EXPECT_EQ(query(index, pin), 0) << index;
        const modsdk::PinRecord zero{};
        EXPECT_EQ(std::memcmp(&pin, &zero, sizeof pin), 0) << index;
    }
    EXPECT_EQ(host->pins().size(), 10u); // enumeration stopped at the first refusal
}

// The process call before open goes through the initial entry and advances the host clock to 300.
// open must swap the process function exactly once. It must make six host calls in order; the two
// with opcode 0 name pins 2 and 3, the outputs, with value 2 and the clock value 300. Afterwards
// both outputs report pinRunning, and no process call has gone through the new entry.
TEST_F(OstrelHosted, OpenCallsTheHostInOrderAndReportsOutputsRunning) {
    host->create();
    const modsdk::ProcessFunction before = host->record()->process;
    host->process(0, 300); // the empty entry; moves the host's sample clock
    host->open(48000.0f, 256);
    EXPECT_NE(host->record()->process, before);
    EXPECT_EQ(host->processFunctionChanges(), 1);

    struct Expected {
        int opcode, index;
        std::intptr_t value, ptr;
    };
    const Expected expected[] = {
        {22, 0, 0, 0}, {14, 0, 0, 0}, {3, 0, 0, 0}, {0, 2, 2, 300}, {3, 0, 0, 0}, {0, 3, 2, 300},
    };
    ASSERT_EQ(host->calls().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host->calls()[i].opcode, expected[i].opcode);
        EXPECT_EQ(host->calls()[i].index, expected[i].index);
        EXPECT_EQ(host->calls()[i].value, expected[i].value);
        EXPECT_EQ(host->calls()[i].ptr, expected[i].ptr);
    }
    EXPECT_EQ(host->pins()[2].status, modsdk::pinRunning);
    EXPECT_EQ(host->pins()[3].status, modsdk::pinRunning);
    EXPECT_EQ(host->processCalls(), 1); // only the call made before open

    // Pins are bound to the module's members, and the reverb is built for the rate given.
    const OstrelModule& m = moduleOf(*host);
    ASSERT_EQ(m.pins().size(), 10u);
    // The module's pin 7 (Dry Level) reads straight from the host's buffer rather than a copy.
    // 1116 is the 48 kHz length of comb 0 listed in ostrel_reverb_tests.
    EXPECT_EQ(*m.pins()[7].buffer, host->pins()[7].buffer.data());
    EXPECT_EQ(m.reverb().comb(0, 0).length, 1116);
}

// A host that announces 40 pins still leaves the module with its 10 real ones.
TEST_F(OstrelHosted, HostAnnouncingMorePinsGetsOnlyTheRealOnes) {
    host->setAnnouncedPinCount(40);
    host->create();
    host->open(48000.0f, 64);
    EXPECT_EQ(moduleOf(*host).pins().size(), 10u);
}

// Only sample 0 of the RoomSize buffer counts at open. 0.6 × 40 / 128 = 0.1875, × 0.48 = 0.09, +
// 0.81 = 0.9 comb feedback. Width and damping take their opening values (0.9375 and 0), since
// their pins are not set here.
TEST_F(OstrelHosted, OpeningTakesRoomSizeFromThePinsFirstSample) {
    host->create();
    host->pins()[ostrel::pinRoomSize].buffer = {0.6f, 0.0f, 0.0f};
    host->open(48000.0f, 64);
    const ostrel::OstrelReverb& r = moduleOf(*host).reverb();
    EXPECT_EQ(r.comb(0, 0).feedback, (0.6f * 40.0f / 128.0f) * 0.48f + 0.81f);
    EXPECT_EQ(r.width(), 0.9375f);
    EXPECT_EQ(r.damp(), 0.0f);
}

// Comb feedback follows RoomSize in the same block. All-pass feedback uses the Density stored by
// the previous block. The opening value is 50/70 + 0.1 ≈ 0.814, the first block stores 20, and
// only the second block applies 20/70 + 0.1 ≈ 0.386.
TEST_F(OstrelHosted, DensityReachesTheAllpassesOneBlockLate) {
    openAt(48000.0f, 128);
    const OstrelModule& m = moduleOf(*host);
    auto allpassFeedback = [&] { return m.reverb().allpass(1, 2).feedback; };
    auto combFeedback = [&] { return m.reverb().comb(1, 2).feedback; };
    const float opening = 50.0f / 70.0f + 0.1f;

    setPin(*host, ostrel::pinRoomSize, 0.2f);
    setPin(*host, ostrel::pinDensity, 20.0f);
    host->process(0, 128);
    EXPECT_EQ(combFeedback(), (0.2f * 40.0f / 128.0f) * 0.48f + 0.81f); // at once
    EXPECT_EQ(allpassFeedback(), opening);                              // not yet
    host->process(0, 128);
    EXPECT_EQ(allpassFeedback(), 20.0f / 70.0f + 0.1f);

    // A status change on Density applies the last value read without waiting for a block.
    setPin(*host, ostrel::pinDensity, 30.0f);
    host->process(0, 128);
    EXPECT_EQ(allpassFeedback(), 20.0f / 70.0f + 0.1f);
    host->sendPinStatus(ostrel::pinDensity, modsdk::pinStatic);
    EXPECT_EQ(allpassFeedback(), 30.0f / 70.0f + 0.1f);

    // Other pins' status changes are ignored.
    setPin(*host, ostrel::pinDensity, 40.0f);
    host->process(0, 128);
    host->sendPinStatus(ostrel::pinDryLevel, modsdk::pinStatic);
    EXPECT_EQ(allpassFeedback(), 30.0f / 70.0f + 0.1f);
}

// process(100, 50) may write only samples 100 to 149. Controls are read at sample 100, where Dry
// Level is 2, so the left output is 0.25 × 2 = 0.5. The right input is zero, and no comb echo
// arrives within 50 samples, so the right output stays 0. RoomSize 0.6 at sample 100 gives comb
// feedback 0.9.
TEST_F(OstrelHosted, ProcessesOnlyTheRangeAskedAndReadsControlsThere) {
    openAt(48000.0f, 512);
    auto& pins = host->pins();
    for (int out : {ostrel::pinOutputL, ostrel::pinOutputR}) pins[out].buffer.assign(512, 99.0f);
    for (float& x : pins[ostrel::pinInputL].buffer) x = 0.25f;
    setPin(*host, ostrel::pinDryLevel, 0.0f);
    pins[ostrel::pinDryLevel].buffer[100] = 2.0f; // read at the block's first sample only
    pins[ostrel::pinRoomSize].buffer[100] = 0.6f;
    host->process(100, 50);
    for (int j = 0; j < 512; ++j) {
        const bool inside = j >= 100 && j < 150;
        ASSERT_EQ(pins[ostrel::pinOutputL].buffer[j], inside ? 0.5f : 99.0f)
            << j; // dry only: echoes come later
        ASSERT_EQ(pins[ostrel::pinOutputR].buffer[j], inside ? 0.0f : 99.0f) << j;
    }
    EXPECT_EQ(moduleOf(*host).reverb().roomFeedback(), (0.6f * 40.0f / 128.0f) * 0.48f + 0.81f);
}

// The record takes the new rate, but comb 0 keeps 1025, its 44100 Hz length, so buffers are not
// resized. The following process call must still run on those buffers.
TEST_F(OstrelHosted, SampleRateChangeAfterOpenKeepsTheBufferSizes) {
    openAt(44100.0f, 64);
    host->record()->dispatcher(host->record(), modsdk::moduleSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(host->record()->sampleRate, 96000.0f);
    EXPECT_EQ(moduleOf(*host).reverb().comb(0, 0).length, 1025);
    host->process(0, 64);
}

// open at rate 0 throws ModuleError. Processing afterwards must still write zeros over the whole
// output block, here replacing the 5.0 values.
TEST_F(OstrelHosted, FailedOpenLeavesSilentOutputs) {
    host->create();
    EXPECT_THROW(host->open(0.0f, 64), modhost::ModuleError);
    host->pins()[ostrel::pinOutputL].buffer.assign(64, 5.0f);
    host->process(0, 64);
    for (float x : host->pins()[ostrel::pinOutputL].buffer) ASSERT_EQ(x, 0.0f);
}
