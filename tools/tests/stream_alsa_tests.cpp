// tavictl stream through the real ALSA driver: ALSA's file PCM for a sample-exact content
// check, and the paced loopback PCM of the device-layer tests for latency and xrun figures.
#include "shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class StreamAlsa : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("stream_alsa_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // tavictl with only the ALSA PCMs named in `pcms`, from a private configuration.
    std::string Tavictl(const std::string& config, const std::string& pcms) {
        std::ofstream(dir / "asound.conf") << config;
        return "ALSA_CONFIG_PATH=" + (dir / "asound.conf").string() +
               " TAVI_KS_DRIVERS=alsa TAVI_ALSA_PCMS='" + pcms + "' " + TAVICTL;
    }
    fs::path dir;
};

std::vector<short> ReadRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

} // namespace

TEST_F(StreamAlsa, FilePcmCarriesTheCaptureSampleExactly) {
    const int frames = 48000;
    std::vector<short> in(2 * frames);
    for (int i = 0; i < frames; ++i) {
        in[2 * i] = static_cast<short>((i * 7 + 1) % 20000);
        in[2 * i + 1] = static_cast<short>(-((i * 3 + 1) % 20000));
    }
    std::ofstream(dir / "in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()), in.size() * 2);
    const std::string config = "pcm.tavi_null { type null }\n"
                               "pcm.tavi_play { type file slave.pcm \"tavi_null\" file \"" +
                               (dir / "out.raw").string() +
                               "\" format \"raw\" }\n"
                               "pcm.tavi_rec { type file slave.pcm \"tavi_null\" file \"" +
                               (dir / "rec.raw").string() + "\" infile \"" + (dir / "in.raw").string() +
                               "\" format \"raw\" }\n";
    auto r = Shell(
        Tavictl(config, "tavi_play=Test Playback;tavi_rec=Test Capture") +
        " stream --input 'Test Capture' --output 'Test Playback' --buffer 960 --volume 50 --seconds 0.3");
    ASSERT_EQ(r.status, 0) << r.output;

    auto out = ReadRaw(dir / "out.raw");
    // The driver starts playback with one period of silence; the stream follows it.
    const std::size_t prefill = 2 * 240;
    ASSERT_GE(out.size(), prefill + in.size()) << r.output;
    for (std::size_t i = 0; i < prefill; ++i) ASSERT_EQ(out[i], 0) << i;
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[prefill + i], in[i] * 50 / 100) << i;
}

TEST_F(StreamAlsa, PacedLoopbackLatencyAndXruns) {
    const std::string config = std::string("pcm_type.taviloop { lib \"") + TAVI_LOOP_PLUGIN +
                               "\" }\n"
                               "pcm.tavi_out { type taviloop loop \"s\" delay 0 }\n"
                               "pcm.tavi_in { type taviloop loop \"s\" }\n";
    auto r = Shell(Tavictl(config, "tavi_out=Loop Out;tavi_in=Loop In") +
                   " stream --input 'Loop In' --output 'Loop Out' --latency --buffer 960 --seconds 2");
    ASSERT_EQ(r.status, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("median ([0-9.]+) ms"))) << r.output;
    const double median = std::stod(m[1]);
    std::printf("%s", r.output.c_str());
    // Blocks of 5 ms: one to capture, at least one queued for playback; generous above that.
    EXPECT_GE(median, 9.9);
    EXPECT_LE(median, 40.0);
}
