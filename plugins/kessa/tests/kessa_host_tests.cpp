// Kessa as the product loads it: the built module through CVstHost, and tavictl rendering a
// WAV file through it.
#include "CVstHost.h"
#include "shell.h"
#include "test_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testaudio::ReadWav;
using testaudio::Rms;

// Loads the module as the product does, checks its identity, flags, inputs and first and last
// program names, then sends one click through program 0 and judges six seconds of output.
TEST(KessaInHost, LoadsWithItsProgramsAndReverberates) {
    CVstHost host;
    ASSERT_TRUE(host.Load(KESSA_PLUGIN));
    AEffect* e = host.Effect();
    EXPECT_EQ(e->uniqueID, VstFourCC('K', 'S', 'v', '1'));
    EXPECT_EQ(e->flags, 0x1D); // has an editor, VU, mono, replacing
    EXPECT_EQ(host.Inputs(), 2);
    EXPECT_EQ(host.Programs(), 48); // number 48 is ignored, so the count stops there
    char name[128];
    host.ReadProgramName(0, name, sizeof name);
    EXPECT_STREQ(name, "Send - Natural Hall");
    host.ReadProgramName(47, name, sizeof name);
    EXPECT_STREQ(name, "FX - zDrums (Move ER Size)");

    host.SetProgram(0); // a send program: reverb only, no dry signal
    // Process takes interleaved 16-bit stereo frames of the set-up size and leaves its output in
    // the same buffer, which is read after each call.
    host.Setup(48000, 480);
    // A left-only click, then silence: both sides ring, then the tail fades.
    std::vector<std::int16_t> block(2 * 480, 0);
    // Index 0 is the left sample of frame 0, so any sound on the right comes from the reverb
    // itself.
    block[0] = 30000;
    double early[2] = {}, late[2] = {};
    long differ = 0;
    for (int b = 0; b < 600; ++b) { // six seconds
        host.Process(block.data());
        for (int i = 0; i < 480; ++i) {
            differ += block[2 * i] != block[2 * i + 1];
            for (int c = 0; c < 2; ++c) {
                const double s = block[2 * i + c];
                // Energy sums in 16-bit units: blocks 0–99 are the first second and blocks 500 on
                // are the last. 1e5 over 48000 frames means an RMS above about 1.44.
                if (b < 100) early[c] += s * s;
                if (b >= 500) late[c] += s * s;
            }
        }
        // Clearing after the readout keeps output from being fed back in, so every block after the
        // first is silent input.
        std::fill(block.begin(), block.end(), std::int16_t{0});
    }
    EXPECT_GT(early[0], 1e5);
    EXPECT_GT(early[1], 1e5);
    EXPECT_LT(late[0], early[0] * 0.01);
    EXPECT_GT(differ, 10000); // a stereo reverb
    EXPECT_EQ(host.FaultCount(), 0u);
    host.Unload();
}

TEST(KessaInHost, SilenceInSilenceOutAndOddBlocks) {
    for (int blockFrames : {1, 333, 4096, 5000}) {
        CVstHost host;
        ASSERT_TRUE(host.Load(KESSA_PLUGIN));
        host.SetProgram(17);
        host.Setup(48000, blockFrames);
        std::vector<std::int16_t> block(2 * static_cast<std::size_t>(blockFrames));
        int nonzero = 0;
        // At least 20000 frames plus two more blocks: 20002 blocks of 1 frame, or 6 blocks of
        // 5000.
        for (int b = 0; b < 20000 / blockFrames + 2; ++b) {
            std::fill(block.begin(), block.end(), std::int16_t{0});
            host.Process(block.data());
            for (auto s : block) nonzero += s != 0;
        }
        EXPECT_EQ(nonzero, 0) << blockFrames;
        EXPECT_EQ(host.FaultCount(), 0u);
    }
}

TEST(KessaInTavictl, RendersAVoiceByProgramNameAndNumber) {
    const fs::path dir = fs::temp_directory_path() / ("kessa_render_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    SF_INFO inInfo, outInfo;
    const auto voice = ReadWav(VOICE_WAV, &inInfo);
    ASSERT_FALSE(voice.empty());
    // The inner quotes keep a name with spaces as one shell argument; the other two entries select
    // programs by number.
    for (const std::string program : {"\"Insert - Natural Hall\"", "0", "26"}) {
        SCOPED_TRACE(program);
        const fs::path out = dir / "out.wav";
        const auto run = Shell(std::string(TAVICTL) + " render --plugin " + KESSA_PLUGIN + " --program " +
                               program + " --block 333 " + VOICE_WAV + " " + out.string());
        ASSERT_EQ(run.status, 0) << run.output;
        const auto rendered = ReadWav(out, &outInfo);
        ASSERT_EQ(outInfo.samplerate, 48000);
        ASSERT_EQ(outInfo.channels, 2);
        ASSERT_GE(outInfo.frames, inInfo.frames);
        // Rendered samples are interleaved stereo, so each side's level starts at offset 0 or 1
        // and steps by 2.
        const double in = Rms(voice, 0, voice.size());
        const double left = Rms(rendered, 0, rendered.size(), 2),
                     right = Rms(rendered, 1, rendered.size(), 2);
        // Each side must exceed a tenth of the voice's RMS; only the left is also capped at four
        // times.
        EXPECT_GT(left, 0.1 * in);
        EXPECT_GT(right, 0.1 * in);
        EXPECT_LT(left, 4.0 * in);
        long differ = 0;
        for (std::size_t i = 0; i + 1 < rendered.size(); i += 2) differ += rendered[i] != rendered[i + 1];
        EXPECT_GT(differ, outInfo.frames / 2);
    }
    fs::remove_all(dir);
}

} // namespace
