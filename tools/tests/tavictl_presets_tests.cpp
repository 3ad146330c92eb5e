// Voice presets through tavictl as users run it: a preset saved, exported and imported into a
// fresh config folder sounds as the chain it was saved from; what is missing is left out and named.
#include "CPresetStore.h"
#include "in_process_host.h"
#include "places.h"
#include "private_home.h"
#include "shell.h"
#include "test_audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using presets::Preset;

TAVI_PRIVATE_HOME();

namespace {

// Gives the path of a built fixture plug-in by its kind, as "gain" gives
// TAVI_VST_FIXTURE_DIR/gain.so.
std::string Fixture(const char* kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}

// The gain fixture's whole state with its offset (parameter 1) turned: what a knob leaves.
std::vector<std::uint8_t> OffsetState(float offset) {
    // Loads the gain fixture in this process, turns parameter 1 and reads the whole state back;
    // EXPECT rather than ASSERT because ASSERT returns from a function only when it returns void,
    // and a failure leaves the state empty.
    auto host = effecthost::CreateInProcess(Fixture("gain"));
    EXPECT_TRUE(host->Load(Fixture("gain").c_str()));
    host->SetParameter(1, offset);
    std::vector<std::uint8_t> state;
    EXPECT_TRUE(host->GetState(state));
    return state;
}

// Each test works in a folder under the test temp dir named by the process id, emptied before and
// removed after, so a run killed earlier leaves nothing behind.
class TavictlPresetTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("tavictl_presets_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string P(const std::string& name) const { return (dir / name).string(); }
    // tavictl started in `home` with a config folder of its own there, finding plug-ins in `plugins`.
    ShellResult Tavictl(const std::string& home, const std::string& arguments,
                        const std::string& plugins = TAVI_VST_FIXTURE_DIR) const {
        // The home folder is made first so the cd succeeds; the config folder inside it gives each
        // home ("singer", "friend", "user") a preset store of its own, and LXVST_PATH is where
        // plug-ins named by key are looked for.
        fs::create_directories(dir / home);
        return Shell("cd '" + P(home) + "' && XDG_CONFIG_HOME='" + P(home) + "/config' LXVST_PATH='" + plugins +
                     "' " + TAVICTL + " " + arguments);
    }
    // The store that tavictl started that way keeps its presets in.
    CPresetStore StoreOf(const std::string& home) const {
        // Decides the places as tavictl would: its program folder, for the shipped presets, and
        // the config home the Tavictl helper sets.
        places::Inputs in = places::Environment();
        in.programDir = fs::path(TAVICTL).parent_path().string();
        in.xdgConfigHome = P(home) + "/config";
        const places::Places where = places::Decide(in);
        // The user folder is joined under the home folder that tavictl runs from; an absolute
        // folder replaces it, as path's operator/ does.
        return CPresetStore((dir / home / CPresetStore::UserFolder(where.configFile)).string(),
                            where.shippedPresetsFolder);
    }
    fs::path dir;
};

} // namespace

TEST_F(TavictlPresetTest, AnImportedPresetRendersAsTheChainItWasSavedFrom) {
    // Levels where the order, the offset, the bypassed entry and the volume each change the result.
    std::vector<short> input;
    // A ramp from -15000 to 14850 in steps of 150 (i = 0 gives -15000, i = 199 gives 14850); 4000
    // samples are 2000 stereo frames.
    for (int i = 0; i < 4000; ++i) input.push_back(static_cast<short>((i % 200) * 150 - 15000));
    ASSERT_TRUE(testaudio::WriteWav(P("in.wav"), 48000, 2, input));
    Preset preset;
    // A name that is not plain ASCII checks that save, export, import and the listing keep it.
    preset.name = "offset 后 half";
    preset.volume = 80;
    // The offset state, a bypassed Double and Half; the bypassed entry is why the reference render
    // below names only two plug-ins.
    preset.effects = {{"gain", "", false, OffsetState(0.25f)},
                      {"gain", "Double", true, {}},
                      {"gain", "Half", false, {}}};
    std::string why;
    CPresetStore singer = StoreOf("singer");
    ASSERT_EQ(singer.Save(preset, why), CPresetStore::Result::kOk) << why;
    ASSERT_EQ(singer.Export(preset.name, P("shared.tavipreset"), why), CPresetStore::Result::kOk) << why;
    CPresetStore friendStore = StoreOf("friend");
    std::string name;
    ASSERT_EQ(friendStore.Import(P("shared.tavipreset"), name, why), CPresetStore::Result::kOk) << why;

    // Writes the first effect's state to a file so the reference render can give it with --state.
    const auto& state = preset.effects[0].state;
    std::ofstream(P("offset.state"), std::ios::binary)
        .write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
    // The reference: the same chain built from flags, in order, with the preset's volume and
    // without the bypassed entry, rendered by the singer.
    auto original = Tavictl("singer", "render --plugin " + Fixture("gain") + " --state " + P("offset.state") +
                                          " --plugin " + Fixture("gain") + " --program Half --volume 80 " +
                                          P("in.wav") + " " + P("original.wav"));
    ASSERT_EQ(original.status, 0) << original.output;
    auto listed = Tavictl("friend", "presets");
    ASSERT_EQ(listed.status, 0) << listed.output;
    // rfind at position 0 tests for a prefix: the imported preset comes first, without the shipped
    // marker.
    EXPECT_EQ(listed.output.rfind("offset 后 half\n", 0), 0u) << listed.output; // the user's first, unmarked
    auto imported = Tavictl("friend", "render --preset '" + name + "' " + P("in.wav") + " " + P("imported.wav"));
    ASSERT_EQ(imported.status, 0) << imported.output;
    // No output at all means no effect was left out or refused.
    EXPECT_EQ(imported.output, "");
    const std::vector<short> expected = testaudio::ReadWav(P("original.wav"));
    ASSERT_EQ(expected.size(), input.size());
    EXPECT_EQ(testaudio::ReadWav(P("imported.wav")), expected);
    // Guards against a chain that changes nothing, which would make the comparison prove nothing.
    EXPECT_NE(expected, input);
    // The exported file itself, by its path, sounds the same.
    auto byFile = Tavictl("friend", "render --preset " + P("shared.tavipreset") + " " + P("in.wav") + " " + P("file.wav"));
    ASSERT_EQ(byFile.status, 0) << byFile.output;
    EXPECT_EQ(testaudio::ReadWav(P("file.wav")), expected);
}

TEST_F(TavictlPresetTest, AMissingPluginIsLeftOutAndNamedAndBadPresetsAreRefused) {
    // 1000 stereo frames all at 20000.
    ASSERT_TRUE(testaudio::WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2 * 1000, 20000)));
    Preset preset;
    preset.name = "half";
    preset.volume = 100;
    // A plug-in key that is not installed, Half, and a program the gain fixture lacks.
    preset.effects = {{"NotInstalled", "", false, {}}, {"gain", "Half", false, {}}, {"gain", "Nope", false, {}}};
    std::string why;
    ASSERT_EQ(StoreOf("user").Save(preset, why), CPresetStore::Result::kOk) << why;
    auto r = Tavictl("user", "render --preset half " + P("in.wav") + " " + P("out.wav"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("preset \"half\": plug-in NotInstalled is not installed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("gain has no program \"Nope\""), std::string::npos) << r.output;
    const auto out = testaudio::ReadWav(P("out.wav"));
    ASSERT_EQ(out.size(), 2000u);
    // Only Half changes the level, 20000 to 10000: the entry with the unknown program leaves the
    // sound as it was.
    EXPECT_EQ(out.front(), 10000);

    // A file that ends in the middle of a key, so reading it stops with "cut short".
    std::ofstream(P("cut.tavipreset")) << "[Preset]\nFormat=1\nName=x\nVol";
    const struct {
        std::string arguments, says;
    } failures[] = {
        {"render --preset nobody", "no preset named \"nobody\""},
        {"render --preset " + P("cut.tavipreset"), "cut short"},
        {"render --preset " + P("none.tavipreset"), "cannot use preset file"},
        {"render --preset half --plugin " + Fixture("gain"), "--preset takes the place of --plugin"},
    };
    for (const auto& f : failures) {
        auto failed = Tavictl("user", f.arguments + " " + P("in.wav") + " " + P("fail.wav"));
        EXPECT_NE(failed.status, 0) << f.arguments;
        EXPECT_NE(failed.output.find(f.says), std::string::npos) << f.arguments << "\n" << failed.output;
        // A refused run must not leave an output file.
        EXPECT_FALSE(fs::exists(P("fail.wav")));
    }
    auto stream = Tavictl("user", "stream --preset half --plugin " + Fixture("gain"));
    // Status 2, the exit status the usage error checks in tavictl_tests.cpp also expect.
    EXPECT_EQ(stream.status, 2);
    EXPECT_NE(stream.output.find("--preset takes the place of --plugin"), std::string::npos) << stream.output;
    // With none of its plug-ins there, nothing is rendered.
    auto none = Tavictl("user", "render --preset half " + P("in.wav") + " " + P("fail.wav"), P("empty"));
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.output.find("none of its plug-ins loads"), std::string::npos) << none.output;
}

// Each shipped preset finds Kessa or Varnel with the programs it names.
TEST_F(TavictlPresetTest, ShippedPresetsLoadWholeWithKessaAndVarnel) {
    ASSERT_TRUE(testaudio::WriteWav(P("in.wav"), 48000, 2, std::vector<short>(2 * 4800, 8000)));
    auto listed = Tavictl("user", "presets");
    ASSERT_EQ(listed.status, 0);
    // The exact listing: only shipped presets, each marked, in this order.
    EXPECT_EQ(listed.output, "KTV 大厅  (shipped)\n干声  (shipped)\n温暖人声  (shipped)\n");
    for (const char* name : {"KTV 大厅", "温暖人声", "干声"}) {
        // Plug-ins are looked for in the folder holding TAVI_KESSA, where the shipped presets'
        // plug-ins are found.
        auto r = Tavictl("user", std::string("render --preset '") + name + "' " + P("in.wav") + " " + P("out.wav"),
                         fs::path(TAVI_KESSA).parent_path().string());
        EXPECT_EQ(r.status, 0) << name << ": " << r.output;
        // Empty output means every effect loaded with the program it names.
        EXPECT_EQ(r.output, "") << name;
    }
}
