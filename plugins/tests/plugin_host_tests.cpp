// Our plug-ins as the product loads them: each built module through CVstHost, and tavictl
// rendering a WAV file through it. One table, one row per plug-in.
#include "CVstHost.h"
#include "shell.h"
#include "test_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testaudio::ReadWav;
using testaudio::Rms;

struct PluginCase {
    const char* name;
    const char* path;
    VstInt32 uniqueId;
    std::optional<VstInt32> flags; // checked where the plug-in's record is pinned down
    std::optional<int> inputs;
    int programs; // the number one past the last is ignored, so the count stops there
    const char* firstProgram;
    const char* lastProgram;
    // A left-only click through this program, then silence: both sides ring, then fade.
    int clickProgram;
    std::int16_t click;
    int clickBlocks, earlyBlocks, lateFrom; // blocks of 480 frames
    double minEarly;
    std::optional<long> minDiffer; // frames where the sides differ (a stereo reverb)
    // Silence in, silence out, through blocks of these sizes.
    int silentProgram;
    std::vector<int> silentBlocks;
    int silentFrames;
    // tavictl renders a voice through these programs (names quoted, or numbers); the level
    // of each side lies between these shares of the voice's.
    std::vector<std::string> renderPrograms;
    double minShare, maxShare;
};

void PrintTo(const PluginCase& c, std::ostream* os) {
    *os << c.name;
}

const PluginCase kPlugins[] = {
    {"Kessa", KESSA_PLUGIN, VstFourCC('K', 'S', 'v', '1'), 0x1D /* editor, VU, mono, replacing */, 2, 48,
     "Send - Natural Hall", "FX - zDrums (Move ER Size)", 0 /* a send program: reverb only */, 30000, 600, 100,
     500, 1e5, 10000, 17, {1, 333, 4096, 5000}, 20000, {"\"Insert - Natural Hall\"", "0", "26"}, 0.1, 4.0},
    {"Varnel", VARNEL_PLUGIN, 0x31396D65, std::nullopt, std::nullopt, 24, "00 - Default", "23 - C.S.I.",
     11 /* "11 - Hall" */, 16384, 200, 150, 150, 1e4, std::nullopt, 13, {256}, 25600,
     {"\"11 - Hall\"", "23", "\"14 - Mirror\""}, 0.3, 3.0},
};

class PluginInHost : public testing::TestWithParam<PluginCase> {};

TEST_P(PluginInHost, LoadsWithItsProgramsAndReverberates) {
    const PluginCase& c = GetParam();
    CVstHost host;
    ASSERT_TRUE(host.Load(c.path));
    AEffect* e = host.Effect();
    EXPECT_EQ(e->uniqueID, c.uniqueId);
    if (c.flags) {
        EXPECT_EQ(e->flags, *c.flags);
    }
    if (c.inputs) {
        EXPECT_EQ(host.Inputs(), *c.inputs);
    }
    EXPECT_EQ(host.Programs(), c.programs);
    char name[128];
    host.ReadProgramName(0, name, sizeof name);
    EXPECT_STREQ(name, c.firstProgram);
    host.ReadProgramName(c.programs - 1, name, sizeof name);
    EXPECT_STREQ(name, c.lastProgram);

    host.SetProgram(c.clickProgram);
    host.Setup(48000, 480);
    std::vector<std::int16_t> block(2 * 480, 0);
    block[0] = c.click;
    double early[2] = {}, late[2] = {};
    long differ = 0;
    for (int b = 0; b < c.clickBlocks; ++b) {
        host.Process(block.data());
        for (int i = 0; i < 480; ++i) {
            differ += block[2 * i] != block[2 * i + 1];
            for (int ch = 0; ch < 2; ++ch) {
                const double s = block[2 * i + ch];
                if (b < c.earlyBlocks) early[ch] += s * s;
                if (b >= c.lateFrom) late[ch] += s * s;
            }
        }
        std::fill(block.begin(), block.end(), std::int16_t{0});
    }
    EXPECT_GT(early[0], c.minEarly);
    EXPECT_GT(early[1], c.minEarly);
    EXPECT_LT(late[0], early[0] * 0.01);
    if (c.minDiffer) {
        EXPECT_GT(differ, *c.minDiffer);
    }
    EXPECT_EQ(host.FaultCount(), 0u);
    host.Unload();
}

TEST_P(PluginInHost, SilenceInSilenceOutAndOddBlocks) {
    const PluginCase& c = GetParam();
    for (int blockFrames : c.silentBlocks) {
        CVstHost host;
        ASSERT_TRUE(host.Load(c.path));
        host.SetProgram(c.silentProgram);
        host.Setup(48000, blockFrames);
        std::vector<std::int16_t> block(2 * static_cast<std::size_t>(blockFrames));
        int nonzero = 0;
        for (int b = 0; b < c.silentFrames / blockFrames + 2; ++b) {
            std::fill(block.begin(), block.end(), std::int16_t{0});
            host.Process(block.data());
            for (auto s : block) nonzero += s != 0;
        }
        EXPECT_EQ(nonzero, 0) << blockFrames;
        EXPECT_EQ(host.FaultCount(), 0u);
    }
}

TEST_P(PluginInHost, TavictlRendersAVoiceByProgramNameAndNumber) {
    const PluginCase& c = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / (std::string(c.name) + "_render_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    SF_INFO inInfo, outInfo;
    const auto voice = ReadWav(VOICE_WAV, &inInfo);
    ASSERT_FALSE(voice.empty());
    for (const std::string& program : c.renderPrograms) {
        SCOPED_TRACE(program);
        const fs::path out = dir / "out.wav";
        const auto run = Shell(std::string(TAVICTL) + " render --plugin " + c.path + " --program " + program +
                               " --block 333 " + VOICE_WAV + " " + out.string());
        ASSERT_EQ(run.status, 0) << run.output;
        const auto rendered = ReadWav(out, &outInfo);
        ASSERT_EQ(outInfo.samplerate, 48000);
        ASSERT_EQ(outInfo.channels, 2);
        ASSERT_GE(outInfo.frames, inInfo.frames);
        // Both sides carry sound of the voice's order, and they differ (a stereo reverb).
        const double in = Rms(voice, 0, voice.size());
        const double left = Rms(rendered, 0, rendered.size(), 2),
                     right = Rms(rendered, 1, rendered.size(), 2);
        EXPECT_GT(left, c.minShare * in);
        EXPECT_GT(right, c.minShare * in);
        EXPECT_LT(left, c.maxShare * in);
        long differ = 0;
        for (std::size_t i = 0; i + 1 < rendered.size(); i += 2) differ += rendered[i] != rendered[i + 1];
        EXPECT_GT(differ, outInfo.frames / 2);
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginInHost, testing::ValuesIn(kPlugins),
                         [](const testing::TestParamInfo<PluginCase>& info) { return info.param.name; });

} // namespace
