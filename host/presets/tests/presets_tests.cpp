// Preset files and the store: what goes in comes out, nothing damaged or hostile is taken, no
// name reaches outside the folder, shipped presets stay.
#include "CPresetStore.h"
#include "preset_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using presets::Effect;
using presets::Preset;
using Result = CPresetStore::Result;

namespace {

// Every byte value, and lengths that end base64 with no, one and two '='.
Preset Sample() {
    Preset p;
    // The name has a space and non-ASCII UTF-8, which must survive the text and the file name.
    p.name = "KTV 大厅";
    p.volume = 73;
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // The four effects cover a plug-in used twice, a URI key, a bypassed effect, an empty program
    // and an empty state, which Encode writes with no State line.
    p.effects.push_back({"Kessa", "Insert - Natural Hall", false, all});
    p.effects.push_back({"urn:tavi:fixture:gain", "", true, {0xff}});
    p.effects.push_back({"Varnel", "06 - Medium room warm", false, {}});
    p.effects.push_back({"Kessa", "", false, {1, 2}});
    return p;
}

// Reads the file's exact bytes, so tests can compare a file's contents before and after.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class PresetStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the process id so parallel runs do not clash. It is removed
        // first, so each test starts empty.
        root = fs::path(testing::TempDir()) / ("presets_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "shipped");
    }
    void TearDown() override { fs::remove_all(root); }
    // The user folder is not created here; the first Save has to create it.
    CPresetStore Store(const char* user = "config/Presets") const {
        return CPresetStore((root / user).string(), (root / "shipped").string());
    }
    std::vector<std::string> Names(const CPresetStore& store) const {
        std::vector<std::string> names;
        // Each shipped entry is marked, so one comparison checks both order and origin.
        for (const auto& listed : store.List()) names.push_back(listed.name + (listed.shipped ? " [shipped]" : ""));
        return names;
    }
    fs::path root;
};

} // namespace

TEST_F(PresetStoreTest, APresetComesBackWholeThroughTextStoreAndExportImport) {
    const Preset sample = Sample();
    Preset decoded;
    std::string why;
    // Round trip through text alone, before any file is involved.
    ASSERT_TRUE(presets::Decode(presets::Encode(sample), decoded, why)) << why;
    EXPECT_EQ(decoded, sample);

    // Saved, exported, imported into a fresh config folder: the same preset.
    CPresetStore mine = Store();
    ASSERT_EQ(mine.Save(sample, why), Result::kOk) << why;
    ASSERT_EQ(mine.Export(sample.name, (root / "shared.tavipreset").string(), why), Result::kOk) << why;
    // A second store with its own user folder acts as another user receiving the exported file.
    CPresetStore theirs = Store("fresh/Presets");
    std::string name;
    ASSERT_EQ(theirs.Import((root / "shared.tavipreset").string(), name, why), Result::kOk) << why;
    EXPECT_EQ(name, sample.name);
    Preset loaded;
    ASSERT_EQ(theirs.Load(name, loaded, why), Result::kOk) << why;
    EXPECT_EQ(loaded, sample);

    // Imported again it is kept beside the first, not over it.
    ASSERT_EQ(theirs.Import((root / "shared.tavipreset").string(), name, why), Result::kOk) << why;
    // The second import finds the first one's file, so it takes the " (2)" name.
    EXPECT_EQ(name, "KTV 大厅 (2)");
    EXPECT_EQ(Names(theirs), (std::vector<std::string>{"KTV 大厅", "KTV 大厅 (2)"}));

    // Written in CRLF by an editor elsewhere, it reads the same.
    std::string crlf;
    // Rewrites every LF as CRLF to check that Decode drops the '\r' on each line.
    for (char c : presets::Encode(sample)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(presets::Decode(crlf, decoded, why)) << why;
    EXPECT_EQ(decoded, sample);
}

TEST_F(PresetStoreTest, APresetTooLargeToReadBackIsNotWrittenAndTheOldFileStays) {
    CPresetStore store = Store();
    std::string why;
    ASSERT_EQ(store.Save(Sample(), why), Result::kOk) << why;
    // The file is located through FileName, as the store itself does.
    const fs::path file = root / "config/Presets" / CPresetStore::FileName("KTV 大厅");
    const std::string before = Read(file);
    Preset huge = Sample();
    // A state of kMaxFileBytes bytes grows by about a third in base64, so the encoded text is over
    // the limit.
    huge.effects[0].state.assign(presets::kMaxFileBytes, 7);
    EXPECT_EQ(store.Save(huge, why), Result::kWriteFailed);
    EXPECT_NE(why.find("8 MB"), std::string::npos) << why;
    EXPECT_EQ(Read(file), before);
    // Exactly one entry means no temporary file was left, because the size check comes before
    // mkstemp.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "config/Presets"), fs::directory_iterator()), 1);
}

// Files a user may be sent: each refused with its reason, and the user's presets stay as they were.
TEST_F(PresetStoreTest, DamagedOrHostileFilesAreRefusedWithAReason) {
    const std::string good = presets::Encode(Sample());
    // Replaces the first occurrence only. "Bypass=1" and "Program=06" each occur only in the
    // effects that carry them, so each case changes one line.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"cut in a line", good.substr(0, good.size() - 5), "cut short"},
        {"cut at a section", good.substr(0, good.find("[Effect4]")), "[Effect4] is missing"},
        {"empty", "", "cut short"},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\n", 10), "line 1"},
        {"a Config.ini", "[Control]\nVolume=30\n[Plugins]\nVst=Kessa\n", "no [Preset]"},
        {"another format", with("Format=1", "Format=2"), "another format"},
        {"volume a word", with("Volume=73", "Volume=loud"), "Volume"},
        {"volume too high", with("Volume=73", "Volume=101"), "Volume"},
        {"volume negative", with("Volume=73", "Volume=-5"), "Volume"},
        {"effects a word", with("Effects=4", "Effects=four"), "Effects"},
        {"more effects than a chain", with("Effects=4", "Effects=9"), "Effects"},
        {"an effect not counted", with("Effects=4", "Effects=3"), "other sections"},
        {"bypass a word", with("Bypass=1", "Bypass=yes"), "Bypass"},
        {"state not base64", with("State=AQI=", "State=AQ*="), "State"},
        {"state cut short", with("State=AQI=", "State=AQI"), "State"},
        {"plug-in climbing out", with("Plugin=Varnel", "Plugin=../../../tmp/evil"), "Plugin"},
        {"plug-in by absolute path", with("Plugin=Varnel", "Plugin=/tmp/evil.so"), "Plugin"},
        {"plug-in missing", with("Plugin=Varnel\n", ""), "Plugin"},
        {"name empty", with("Name=KTV 大厅", "Name="), "Name"},
        {"name with a control character", with("Name=KTV 大厅", "Name=KTV\x1b[2J"), "Name"},
        {"name not UTF-8", with("Name=KTV 大厅", "Name=KTV \xe5\xa4"), "Name"},
        {"program not UTF-8", with("Program=06", "Program=\xff" "06"), "Program"},
        {"a key twice", with("Bypass=1", "Bypass=1\nBypass=0"), "twice"},
        {"a section twice", good + "[Effect1]\nPlugin=Kessa\nBypass=0\n", "twice"},
        {"an unknown key", with("Bypass=1", "Bypass=1\nPath=/etc"), "unknown key Path"},
        {"a key before any section", "Name=x\n" + good, "before any section"},
    };
    CPresetStore store = Store();
    std::string why;
    ASSERT_EQ(store.Save(Sample(), why), Result::kOk) << why;
    const std::string kept = Read(root / "config/Presets" / CPresetStore::FileName("KTV 大厅"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Decode must leave a refused preset as it was, checked through its name.
        Preset preset = Sample();
        preset.name = "untouched";
        EXPECT_FALSE(presets::Decode(c.text, preset, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(preset.name, "untouched");
        Write(root / "sent.tavipreset", c.text);
        std::string name = "none";
        // The same text, sent as a file, must fail Import as kDamaged and leave `name` unchanged.
        EXPECT_EQ(store.Import((root / "sent.tavipreset").string(), name, why), Result::kDamaged);
        EXPECT_EQ(name, "none");
    }
    // 100 MB (sparse, so the test stays cheap) is refused before it is read; so is a FIFO, without hanging.
    const fs::path big = root / "big.tavipreset";
    Write(big, good);
    // resize_file makes the file sparse, so st_size shows 100 MiB and ReadFile refuses it without
    // reading.
    fs::resize_file(big, 100u << 20);
    const fs::path fifo = root / "fifo.tavipreset";
    // Opening a FIFO for reading without O_NONBLOCK would wait for a writer; this case checks that
    // Import returns instead.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [file, reason] : {std::pair{big, "larger than any preset"}, std::pair{fifo, "not a regular file"}}) {
        std::string name;
        EXPECT_EQ(store.Import(file.string(), name, why), Result::kDamaged);
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
    // After all the refused imports, the user's one preset is still the only one and unchanged.
    EXPECT_EQ(Names(store), std::vector<std::string>{"KTV 大厅"});
    EXPECT_EQ(Read(root / "config/Presets" / CPresetStore::FileName("KTV 大厅")), kept);
}

// A name is text, never a path: each one stays a file directly in the folder, lists as itself
// and loads; a name that cannot be one is refused.
TEST_F(PresetStoreTest, NamesNeverMakeAPathOutsideTheFolder) {
    CPresetStore store = Store();
    const fs::path folder = root / "config/Presets";
    std::string why;
    // Each name is either a path trick or would clash with the escaping, yet each must be saved as
    // one file directly in the folder.
    for (const char* name : {"../../escaped", "/etc/passwd", "..", ".hidden", "a/b\\c", "50% wet", "%2E%2E",
                                   "KTV 大厅", "x.tavipreset"}) {
        SCOPED_TRACE(name);
        Preset preset = Sample();
        preset.name = name;
        ASSERT_EQ(store.Save(preset, why), Result::kOk) << why;
        const fs::path file = folder / CPresetStore::FileName(name);
        // FileName escapes '/', '\' and a leading '.', so the parent is always the folder itself.
        EXPECT_EQ(file.parent_path(), folder);
        EXPECT_TRUE(fs::is_regular_file(file));
        Preset loaded;
        ASSERT_EQ(store.Load(name, loaded, why), Result::kOk) << why;
        EXPECT_EQ(loaded, preset);
    }
    // NamesIn sorts by byte, so '%' (0x25) comes before '.' (0x2E), then '/', then digits,
    // uppercase and lowercase. ".." sorts before "../../escaped" because it is a prefix of it.
    EXPECT_EQ(Names(store), (std::vector<std::string>{"%2E%2E", "..", "../../escaped", ".hidden", "/etc/passwd",
                                                      "50% wet", "KTV 大厅", "a/b\\c", "x.tavipreset"}));
    EXPECT_FALSE(fs::exists(root / "escaped.tavipreset"));
    EXPECT_FALSE(fs::exists(root / "config" / "escaped.tavipreset"));
    // Refused names: empty, blank, a leading space, a control character, and 128 bytes, one over
    // the limit.
    for (const std::string& name : {std::string(), std::string("  "), std::string(" padded"), std::string("a\nb"),
                                   std::string(128, 'x')}) {
        Preset preset = Sample();
        preset.name = name;
        EXPECT_EQ(store.Save(preset, why), Result::kBadName) << '"' << name << '"';
        // Rename checks the new name before anything else, so each of these gets kBadName even
        // though "KTV 大厅" exists.
        EXPECT_EQ(store.Rename("KTV 大厅", name, why), Result::kBadName) << '"' << name << '"';
    }
    // Files in the folder that no name gives are not presets.
    for (const char* foreign : {"notes.txt", "%zz.tavipreset", "%41.tavipreset", ".tavipreset"}) Write(folder / foreign, "x");
    // The list still holds exactly the nine saved names.
    EXPECT_EQ(store.List().size(), 9u);
}

TEST_F(PresetStoreTest, ShippedPresetsAreListedAfterTheUsersAndStay) {
    Preset dry = Sample();
    dry.name = "干声";
    std::string why;
    // The shipped file is written directly, because the store never writes the shipped folder.
    ASSERT_TRUE(presets::WriteFile((root / "shipped" / CPresetStore::FileName("干声")).string(), dry, why)) << why;
    CPresetStore store = Store();
    Preset mine = Sample();
    mine.name = "我的";
    ASSERT_EQ(store.Save(mine, why), Result::kOk) << why;
    EXPECT_EQ(Names(store), (std::vector<std::string>{"我的", "干声 [shipped]"}));

    EXPECT_EQ(store.Remove("干声", why), Result::kShipped);
    EXPECT_NE(why.find("cannot be deleted"), std::string::npos) << why;
    EXPECT_EQ(store.Rename("干声", "湿声", why), Result::kShipped);
    EXPECT_EQ(store.Remove("没有", why), Result::kNotFound);
    // Only user files block a rename, so renaming onto the shipped name succeeds and hides the
    // shipped preset.
    EXPECT_EQ(store.Rename("我的", "干声", why), Result::kOk) << why;
    // The user's own of that name hides the shipped one; deleting it shows the shipped one again.
    EXPECT_EQ(Names(store), std::vector<std::string>{"干声"});
    Preset loaded;
    ASSERT_EQ(store.Load("干声", loaded, why), Result::kOk);
    // Only the effects are compared, because Rename stored the new name in the file.
    EXPECT_EQ(loaded.effects, mine.effects);
    ASSERT_EQ(store.Remove("干声", why), Result::kOk) << why;
    EXPECT_EQ(Names(store), std::vector<std::string>{"干声 [shipped]"});
    ASSERT_EQ(store.Load("干声", loaded, why), Result::kOk);
    // After the user's file is removed, the shipped preset loads whole again, with its own name.
    EXPECT_EQ(loaded, dry);

    Preset other = Sample();
    other.name = "别的";
    ASSERT_EQ(store.Save(other, why), Result::kOk);
    ASSERT_EQ(store.Save(mine, why), Result::kOk);
    // The target is taken by a user's preset, so the rename is refused and that preset stays as it
    // was.
    EXPECT_EQ(store.Rename("我的", "别的", why), Result::kExists);
    ASSERT_EQ(store.Load("别的", loaded, why), Result::kOk);
    EXPECT_EQ(loaded, other);
}
