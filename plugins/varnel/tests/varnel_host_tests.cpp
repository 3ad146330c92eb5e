// Varnel as the product loads it: the built module through CVstHost, and tavictl rendering
// a WAV file through it.
#include "CVstHost.h"
#include "shell.h"
#include "test_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testaudio::ReadWav;
using testaudio::Rms;

TEST(VarnelInHost, LoadsCountsProgramsAndReverberates) {
    CVstHost host;
    ASSERT_TRUE(host.Load(VARNEL_PLUGIN));
    AEffect* e = host.Effect();
    EXPECT_EQ(e->uniqueID, 0x31396D65);
    EXPECT_EQ(host.Programs(), 24); // number 24 is ignored, so the count stops there
    char name[128];
    host.ReadProgramName(0, name, sizeof name);
    EXPECT_STREQ(name, "00 - Default");
    host.ReadProgramName(23, name, sizeof name);
    EXPECT_STREQ(name, "23 - C.S.I.");

    host.SetProgram(11); // "11 - Hall"
    // Blocks of 480 frames at 48 kHz last 10 ms each, so 50 blocks are half a second: blocks 0 to
    // 49 fill early, and blocks 150 to 199, the last half second, fill late.
    host.Setup(48000, 480);
    // A left-only click, then silence: both sides ring for a while, then fade.
    std::vector<std::int16_t> block(2 * 480, 0);
    // The buffer is interleaved left, right, so index 0 is the first left sample; 16384 is half of
    // the 16-bit full scale, and the right channel gets nothing.
    block[0] = 16384;
    double early[2] = {}, late[2] = {};
    for (int b = 0; b < 200; ++b) { // two seconds
        host.Process(block.data());
        for (int i = 0; i < 480; ++i)
            for (int c = 0; c < 2; ++c) {
                // Energies are summed as doubles because one squared sample can reach 2^30, and
                // thousands of them would overflow an int.
                const double s = block[2 * i + c];
                (b < 50 ? early : b >= 150 ? late : early)[c] += s * s;
            }
        // Process writes its output over the buffer it was given, so the block is cleared before
        // the next call; otherwise the reverb's own output would be fed back in as input.
        std::fill(block.begin(), block.end(), std::int16_t{0});
    }
    EXPECT_GT(early[0], 1e4);
    // The right side must pass the same threshold although only the left was fed; its sound can
    // come only through the reverb's paths across the channels.
    EXPECT_GT(early[1], 1e4);
    // Below 1% of the energy is at least 20 dB down (10·log10 0.01 = −20); only the left side is
    // checked for the fade.
    EXPECT_LT(late[0], early[0] * 0.01);
    EXPECT_EQ(host.FaultCount(), 0u);
    host.Unload();
}

// 100 blocks of 256 frames are 25600 frames, about 0.53 s at 48 kHz, and a single nonzero output
// sample fails the test.
TEST(VarnelInHost, SilenceInSilenceOut) {
    CVstHost host;
    ASSERT_TRUE(host.Load(VARNEL_PLUGIN));
    host.SetProgram(13);
    host.Setup(48000, 256);
    std::vector<std::int16_t> block(2 * 256);
    int nonzero = 0;
    for (int b = 0; b < 100; ++b) {
        // Cleared on every pass because Process leaves its output in the buffer.
        std::fill(block.begin(), block.end(), std::int16_t{0});
        host.Process(block.data());
        for (auto s : block) nonzero += s != 0;
    }
    EXPECT_EQ(nonzero, 0);
}

TEST(VarnelInTavictl, RendersAVoiceByProgramNameAndNumber) {
    // The process id in the folder name keeps concurrent runs of this test program from writing
    // the same out.wav.
    const fs::path dir = fs::temp_directory_path() / ("varnel_render_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    SF_INFO inInfo, outInfo;
    const auto voice = ReadWav(VOICE_WAV, &inInfo);
    ASSERT_FALSE(voice.empty());
    // Names go in double quotes because the command passes through a shell, which would otherwise
    // split 11 - Hall into three arguments; "23" checks selection by number.
    for (const std::string program : {"\"11 - Hall\"", "23", "\"14 - Mirror\""}) {
        SCOPED_TRACE(program);
        const fs::path out = dir / "out.wav";
        // 48000 / 333 ≈ 144.1, so this block size does not divide the rate.
        const auto run = Shell(std::string(TAVICTL) + " render --plugin " + VARNEL_PLUGIN + " --program " +
                               program + " --block 333 " + VOICE_WAV + " " + out.string());
        // Shell's output holds the tool's stdout and stderr together and is printed when the exit
        // status is not zero.
        ASSERT_EQ(run.status, 0) << run.output;
        const auto rendered = ReadWav(out, &outInfo);
        ASSERT_EQ(outInfo.samplerate, 48000);
        ASSERT_GE(outInfo.frames, inInfo.frames);
        const std::size_t ch = static_cast<std::size_t>(outInfo.channels);
        ASSERT_EQ(ch, 2u);
        // Both sides carry sound of the voice's order, and they differ (a stereo reverb).
        const double in = Rms(voice, 0, voice.size());
        const double left = Rms(rendered, 0, rendered.size(), 2),
                     right = Rms(rendered, 1, rendered.size(), 2);
        // Each side must lie between 0.3 and 3 times the input's RMS, about −10.5 dB to +9.5 dB;
        // the upper bound is checked on the left only.
        EXPECT_GT(left, 0.3 * in);
        EXPECT_GT(right, 0.3 * in);
        EXPECT_LT(left, 3.0 * in);
        long differ = 0;
        // Counts the frames whose left and right samples differ; the i + 1 bound keeps an odd
        // sample count from reading past the end.
        for (std::size_t i = 0; i + 1 < rendered.size(); i += 2) differ += rendered[i] != rendered[i + 1];
        // More than half the frames must differ, which a mono output copied to both sides could
        // never reach.
        EXPECT_GT(differ, outInfo.frames / 2);
    }
    fs::remove_all(dir);
}

} // namespace
