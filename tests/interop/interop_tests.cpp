// Third-party Linux VST 2 reverbs from Debian, loaded and run through our host.
#include "CVstHost.h"
#include "private_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

// Third-party plug-ins run here: their settings in a home of this program's own.
TAVI_PRIVATE_HOME();

namespace {

constexpr int kRate = 48000, kBlock = 480;

double Rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

class ThirdPartyReverb : public testing::TestWithParam<const char*> {};

} // namespace

TEST_P(ThirdPartyReverb, RendersABurstWithATail) {
    const std::string path = GetParam();
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed (scripts/install-deps.sh)";
    CVstHost host;
    ASSERT_TRUE(host.Load(path.c_str()));
    host.Setup(kRate, kBlock);

    // 0.1 s of noise at about -12 dBFS, then 1.9 s of silence.
    const std::size_t burst = kRate / 10, total = 2 * kRate;
    std::vector<std::int16_t> input(2 * total, 0);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < 2 * burst; ++i) {
        state = state * 1664525u + 1013904223u;
        input[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) / 4 - 8192);
    }
    std::vector<std::int16_t> output = input;
    for (std::size_t f = 0; f < total; f += kBlock) host.Process(output.data() + 2 * f);

    EXPECT_EQ(host.FaultCount(), 0u);
    EXPECT_NE(output, input);
    // A reverb keeps sounding after the burst: 0.2 to 0.7 s after its end, where the input is silent.
    const double tail = Rms(output, 2 * (burst + kRate / 5), 2 * (burst + 7 * kRate / 10));
    EXPECT_GT(tail, 5.0) << "no reverb tail";
    EXPECT_LT(tail, 32767.0);
    host.Unload();
}

INSTANTIATE_TEST_SUITE_P(Debian, ThirdPartyReverb,
                         testing::Values("/usr/lib/lxvst/DragonflyHallReverb-vst.so",
                                         "/usr/lib/lxvst/DragonflyRoomReverb-vst.so",
                                         "/usr/lib/lxvst/DragonflyPlateReverb-vst.so",
                                         "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/MaFreeverb-vst.so",
                                         "/usr/lib/vst/MaGigaverb-vst.so"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = std::filesystem::path(info.param).stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
