// Every LV2 plug-in of the Debian packages we interoperate with either loads and processes a
// burst of noise to finite output without a fault, or is refused with a reason that names what
// is missing; presets are listed after the plug-in's defaults, and the first one and the defaults
// restore. One test per package.
#include "CLv2Host.h"
#include "Lv2State.h"
#include "Lv2World.h"
#include "private_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Third-party plug-ins run here: their settings in a home of this program's own.
TAVI_PRIVATE_HOME();

namespace {

// The bundles a Debian package installed, from dpkg's own file list.
std::vector<std::string> PackageBundles(const std::string& package) {
    std::vector<std::string> bundles;
    for (const std::string& list : {"/var/lib/dpkg/info/" + package + ".list",
                                    "/var/lib/dpkg/info/" + package + ":amd64.list"}) {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            const std::filesystem::path p(line);
            if (p.extension() == ".lv2" && p.parent_path() == "/usr/lib/lv2") bundles.push_back(line);
        }
    }
    return bundles;
}

std::vector<std::int16_t> Noise(int frames) {
    std::vector<std::int16_t> block(2 * frames);
    std::uint32_t state = 2024;
    for (auto& s : block) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) / 4 - 8192);
    }
    return block;
}

class Lv2Package : public testing::TestWithParam<const char*> {};

TEST_P(Lv2Package, EveryPluginRunsOrIsRefusedWithAReason) {
    const std::vector<std::string> bundles = PackageBundles(GetParam());
    if (bundles.empty()) GTEST_SKIP() << GetParam() << " is not installed";
    int loaded = 0, refused = 0, presets = 0;
    for (const std::string& bundle : bundles) {
        for (const std::string& uri : lv2world::PluginsInBundle(bundle)) {
            CLv2Host host;
            if (!host.Load(uri.c_str())) {
                const std::string why = host.LoadFailure();
                const bool named = why.find("needs LV2 features this host does not offer: ") != std::string::npos ||
                                   why.find("has no audio input") != std::string::npos ||
                                   why.find("has no audio output") != std::string::npos;
                EXPECT_TRUE(named) << uri << ": " << why;
                ++refused;
                continue;
            }
            ++loaded;
            host.Setup(48000, 256);
            const std::vector<std::int16_t> noise = Noise(256);
            for (int i = 0; i < 4; ++i) {
                std::vector<std::int16_t> block = noise;
                host.Process(block.data());
            }
            EXPECT_EQ(host.FaultCount(), 0u) << uri;
            EXPECT_EQ(host.NonFiniteSamples(), 0u) << uri;
            presets += std::max(host.Programs() - 1, 0); // not the defaults
            for (int p = 0; p < host.Programs(); ++p) {
                EXPECT_NE(host.ProgramName(p), "") << uri << " preset " << p;
            }
            // Its defaults, then its presets: the first preset restores.
            if (host.Programs() > 0) {
                EXPECT_EQ(host.ProgramName(0), Lv2State::kDefaultsName) << uri;
                EXPECT_GT(host.Programs(), 1) << uri;
                EXPECT_EQ(host.SetProgram(1), 1) << uri;
                EXPECT_EQ(host.SetProgram(0), 0) << uri;
            }
        }
    }
    EXPECT_GT(loaded, 0) << GetParam();
    std::printf("%s: %d loaded and ran, %d refused, %d presets\n", GetParam(), loaded, refused, presets);
}

INSTANTIATE_TEST_SUITE_P(Debian, Lv2Package,
                         testing::Values("x42-plugins", "lsp-plugins-lv2", "dragonfly-reverb-lv2", "zam-plugins",
                                         "calf-plugins", "mda-lv2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
