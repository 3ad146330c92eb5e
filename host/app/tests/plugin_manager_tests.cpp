// The plug-in manager on a stand-in dialog: scanning, adding, installing, removing and finding
// the choice, with fixture plug-ins copied into scratch folders.
#include "manager_test_support.h"

#include <QProcess>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

namespace {

using Tree = CTreeOptionsCtrl;
using Names = std::vector<std::string>;

class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        m_hadOld = std::getenv(name) != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (!m_hadOld)
            unsetenv(m_name);
        else
            setenv(m_name, m_old.c_str(), 1);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_hadOld = false;
};

TEST(PluginScanTable, OnlyLowerCaseSoFilesWithANameAreListedDepthFirst) {
    ScratchDir dir;
    const std::string gain = VstFixture("gain");
    dir.Put(gain, "Plugins/A.so");
    dir.Put(gain, "Plugins/c.SO");
    dir.Put(gain, "Plugins/b/B.so");
    dir.Put(gain, "Plugins/.so");
    dir.Put(gain, "Plugins/b/deeper/D.so.1");
    FakeDialog dialog;
    ScanStartupFolders(dialog);

    Names names = dialog.PluginNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"A", "B"}));
    // Paths parallel to the items.
    ASSERT_EQ(dialog.paths.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string name = dialog.PluginNames()[i];
        EXPECT_EQ(dialog.paths[i], name == "B" ? "Plugins/b/B.so" : "Plugins/A.so");
    }
    // The first listed plug-in is chosen and enables effect mode, each with its first program.
    EXPECT_TRUE(dialog.effectEnabled);
    EXPECT_EQ(Tree::GetItemImage(dialog.Plugin(0)), Tree::kRadioOn);
    EXPECT_EQ(Tree::GetItemImage(dialog.Plugin(1)), Tree::kRadioOff);
    EXPECT_TRUE(dialog.Root()->isExpanded());
    EXPECT_TRUE(dialog.Plugin(0)->parent()->isExpanded()) << "the chosen one is in view";
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* group = dialog.Plugin(i)->child(0);
        EXPECT_EQ(Tree::ItemText(group), "音效列表");
        EXPECT_EQ(Tree::GetItemImage(group), Tree::kGroupSearch);
        EXPECT_EQ(dialog.ProgramNames(i), (Names{"Unity", "Half", "Double"}));
        EXPECT_EQ(Tree::FindChosen(group).first, 0);
    }
}

// Files that are no VST 2 effect are left out; plug-ins whose probe crashed or hung are listed
// crossed out with why, as refused LV2 plug-ins are, and cannot be chosen. No box either way.
TEST(PluginScanTable, BadCandidatesAreSkippedAndFaultyPluginsCrossedOut) {
    ScratchDir dir;
    dir.Put(VstFixture("gain"), "Plugins/good.so");
    dir.Put(VstFixture("no_entry"), "Plugins/no_entry.so"); // a library, but no effect
    dir.Put(VstFixture("null"), "Plugins/null.so");         // its entry returns nothing
    dir.Put(LoadFixture("load_crash"), "Plugins/crash.so"); // dies in its entry
    dir.Put(LoadFixture("load_throw"), "Plugins/throw.so"); // throws out of effOpen
    dir.Put(LoadFixture("load_hang"), "Plugins/hang.so");   // never returns from effOpen
    std::ofstream(dir.Path("Plugins/text.so")) << "not a library\n";
    dir.Put(VstFixture("gain"), "Plugins/locked.so");
    std::filesystem::permissions(dir.Path("Plugins/locked.so"), std::filesystem::perms::none);
    const bool lockedReadable = access(dir.Path("Plugins/locked.so").c_str(), R_OK) == 0; // root reads anyway
    std::filesystem::create_directory_symlink("/nonexistent-folder", dir.Path("Plugins/dangling"));
    std::filesystem::create_symlink("/nonexistent.so", dir.Path("Plugins/dangling.so"));

    ModalCloser closer;
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    Names names = dialog.PluginNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, lockedReadable ? (Names{"crash", "good", "hang", "locked", "throw"})
                                    : (Names{"crash", "good", "hang", "throw"}));
    const struct {
        const char* name;
        const char* why;
    } faulty[] = {{"crash", "it crashed while loading"}, {"hang", "did not finish loading"}, {"throw", ""}};
    for (const auto& f : faulty) {
        SCOPED_TRACE(f.name);
        const Names listed = dialog.PluginNames();
        const auto at = std::find(listed.begin(), listed.end(), f.name);
        ASSERT_NE(at, listed.end());
        QTreeWidgetItem* item = dialog.Plugin(static_cast<int>(at - listed.begin()));
        EXPECT_EQ(Tree::GetItemImage(item), Tree::kRadioOffDisabled);
        ASSERT_EQ(item->childCount(), 1);
        const std::string why = Tree::ItemText(item->child(0));
        EXPECT_EQ(why.rfind(kRefusedText, 0), 0u) << why;
        EXPECT_NE(why.find(f.why), std::string::npos) << why;
    }
    EXPECT_TRUE(closer.texts.empty()) << "the scan reports nothing";
}

TEST(PluginScanTable, ProbingStartedBeforeTheDialogGivesTheSameList) {
    ScratchDir dir;
    dir.Put(VstFixture("gain"), "Plugins/A.so");
    dir.Put(LoadFixture("load_crash"), "Plugins/b/crash.so"); // ends its child mid-batch
    dir.Put(VstFixture("repeat"), "Plugins/b/C.so");
    dir.Put(LoadFixture("load_throw"), "Plugins/throw.so");
    dir.Put(VstFixture("gain"), "Plugins/D.so");
    std::vector<std::pair<Names, Names>> lists; // plug-ins and paths, without and with early start
    for (bool early : {false, true}) {
        if (early) BeginStartupScan();
        FakeDialog dialog;
        ScanStartupFolders(dialog);
        lists.emplace_back(dialog.PluginNames(), dialog.paths);
        const Names names = dialog.PluginNames();
        const auto c = std::find(names.begin(), names.end(), "C");
        ASSERT_NE(c, names.end()) << early;
        EXPECT_EQ(dialog.ProgramNames(static_cast<int>(c - names.begin())), (Names{"Hall", "Room"})) << early;
    }
    Names sorted = lists[0].first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Names{"A", "C", "D", "crash", "throw"})); // the last two crossed out
    EXPECT_EQ(lists[0], lists[1]);
    // Taken once: the next scan lists the folder as it is then.
    std::filesystem::remove(dir.Path("Plugins/D.so"));
    FakeDialog again;
    ScanStartupFolders(again);
    EXPECT_EQ(again.PluginNames().size(), 4u);
}

TEST(PluginScanTable, MissingOrFilePluginsFolderYieldsNothing) {
    for (bool asFile : {false, true}) {
        ScratchDir dir;
        if (asFile) std::ofstream(dir.Path("Plugins")) << "I am a file\n";
        FakeDialog dialog;
        ScanStartupFolders(dialog);
        EXPECT_TRUE(dialog.Plugins().empty()) << asFile;
        EXPECT_FALSE(dialog.effectEnabled);
        EXPECT_EQ(FindChosen(dialog).plugin, -1);
    }
}

TEST(PluginScanTable, LxvstPathFoldersFollowPluginsAndDuplicatesAreListedOnce) {
    ScratchDir dir;
    dir.Put(VstFixture("gain"), "Plugins/First.so");
    dir.Put(VstFixture("gain"), "extra1/Second.so");
    dir.Put(VstFixture("repeat"), "extra2/sub/Third.so");
    // Empty entries are skipped, a missing folder yields nothing, "Plugins" again adds nothing.
    EnvVar env("LXVST_PATH", "::" + dir.Path("extra1") + ":/nonexistent::extra2:" + dir.Path("Plugins"));
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    EXPECT_EQ(dialog.PluginNames(), (Names{"First", "Second", "Third"}));
    EXPECT_EQ(dialog.ProgramNames(2), (Names{"Hall", "Room"}));
}

TEST(PluginScanTable, TheListIsSortedByNameWithoutRegardToCaseAndTheFirstIsChosen) {
    ScratchDir dir;
    // Two folders, so no listing order can give the sorted list by chance; plain byte order
    // would put "Mid" before "beta".
    dir.Put(VstFixture("gain"), "Plugins/zed.so");
    dir.Put(VstFixture("repeat"), "Plugins/sub/Mid.so");
    dir.Put(VstFixture("gain"), "extra/beta.so");
    dir.Put(VstFixture("repeat"), "extra/Alpha.so");
    EnvVar env("LXVST_PATH", dir.Path("extra"));
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    EXPECT_EQ(dialog.PluginNames(), (Names{"Alpha", "beta", "Mid", "zed"}));
    EXPECT_EQ(dialog.paths, (Names{dir.Path("extra") + "/Alpha.so", dir.Path("extra") + "/beta.so",
                                   "Plugins/sub/Mid.so", "Plugins/zed.so"}));
    EXPECT_EQ(dialog.ProgramNames(0), (Names{"Hall", "Room"})); // programs travel with their plug-in
    EXPECT_EQ(FindChosen(dialog).pluginName, "Alpha");

    // An installed plug-in takes its place by name; the choice stays where it was.
    dir.Put(VstFixture("gain"), "elsewhere/Gamma.so");
    ASSERT_TRUE(InstallPlugin(dialog, dir.Path("elsewhere/Gamma.so")));
    EXPECT_EQ(dialog.PluginNames(), (Names{"Alpha", "beta", "Gamma", "Mid", "zed"}));
    EXPECT_EQ(dialog.paths[2], dir.Path("elsewhere/Gamma.so"));
    EXPECT_EQ(FindChosen(dialog).pluginName, "Alpha");
    EXPECT_EQ(FindChosen(dialog).path, dialog.paths[0]);

    // A batch into a list that has plug-ins: each takes its place, every path stays with its item.
    dir.Put(VstFixture("repeat"), "more/Nu.so");
    dir.Put(VstFixture("gain"), "more/Aa.so");
    ScanFolder(dialog, dir.Path("more"));
    EXPECT_EQ(dialog.PluginNames(), (Names{"Aa", "Alpha", "beta", "Gamma", "Mid", "Nu", "zed"}));
    EXPECT_EQ(dialog.paths, (Names{dir.Path("more") + "/Aa.so", dir.Path("extra") + "/Alpha.so",
                                   dir.Path("extra") + "/beta.so", dir.Path("elsewhere/Gamma.so"),
                                   "Plugins/sub/Mid.so", dir.Path("more") + "/Nu.so", "Plugins/zed.so"}));
    EXPECT_EQ(dialog.ProgramNames(5), (Names{"Hall", "Room"}));
    EXPECT_EQ(FindChosen(dialog).pluginName, "Alpha");
    EXPECT_EQ(FindChosen(dialog).path, dialog.paths[1]);

    // Into an empty list: it is the first, and chosen.
    FakeDialog empty;
    ASSERT_TRUE(InstallPlugin(empty, dir.Path("elsewhere/Gamma.so")));
    EXPECT_EQ(FindChosen(empty).pluginName, "Gamma");
    EXPECT_TRUE(empty.effectEnabled);
}

TEST(PluginScanTable, UnusualProgramListsAndVeryLongPaths) {
    ScratchDir dir;
    // More than 260 bytes of path: three folders of 100 characters.
    const std::string deep =
        std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    dir.Put(VstFixture("empty_first"), "Plugins/EmptyFirst.so");
    dir.Put(LoadFixture("long_names"), "Plugins/" + deep + "/LongNames.so");
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    ASSERT_EQ(dialog.PluginNames(), (Names{"EmptyFirst", "LongNames"}));
    // An empty first program name counts no programs: an empty group, nothing to choose.
    EXPECT_EQ(dialog.Plugin(0)->child(0)->childCount(), 0);
    ChosenPlugin chosen = FindChosen(dialog);
    EXPECT_EQ(chosen.plugin, 0);
    EXPECT_EQ(chosen.program, -1);
    EXPECT_EQ(chosen.programName, "");

    EXPECT_EQ(dialog.paths[1], "Plugins/" + deep + "/LongNames.so");
    // Names beyond 127 bytes are cut there, never inside a UTF-8 sequence.
    EXPECT_EQ(dialog.ProgramNames(1), (Names{std::string(127, 'x'), "Short", std::string(126, 'a')}));
}

TEST(PluginChoice, FindAndChooseByNames) {
    ScratchDir dir;
    dir.Put(VstFixture("gain"), "Plugins/A.so");
    dir.Put(VstFixture("repeat"), "Plugins/z/R.so");
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    ASSERT_EQ(dialog.PluginNames(), (Names{"A", "R"}));

    ChosenPlugin chosen = FindChosen(dialog);
    EXPECT_EQ(chosen.plugin, 0);
    EXPECT_EQ(chosen.path, "Plugins/A.so");
    EXPECT_EQ(chosen.pluginName, "A");
    EXPECT_EQ(chosen.program, 0);
    EXPECT_EQ(chosen.programName, "Unity");

    struct Case {
        const char* plugin;
        const char* program;
        bool found;
        int expectPlugin;
        std::string expectProgram;
    };
    const Case cases[] = {
        {"R", "Room", true, 1, "Room"},     {"A", "Double", true, 0, "Double"},
        {"a", "Hall", false, 0, "Double"}, // names match exactly: nothing changes
        {"R", "Plate", true, 1, "Room"},   // R's Plate is beyond its counted programs
        {"None", "None", false, 1, "Room"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseByNames(dialog, c.plugin, c.program), c.found) << c.plugin;
        chosen = FindChosen(dialog);
        EXPECT_EQ(chosen.plugin, c.expectPlugin) << c.plugin << "/" << c.program;
        EXPECT_EQ(chosen.programName, c.expectProgram) << c.plugin << "/" << c.program;
    }
}

TEST(PluginRemove, RemovingViaAProgramItemRemovesItsPluginAndTheLastGoesPassThrough) {
    ScratchDir dir;
    dir.Put(VstFixture("gain"), "Plugins/A.so");
    dir.Put(VstFixture("gain"), "Plugins/B.so");
    dir.Put(VstFixture("gain"), "Plugins/C.so");
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    Names names = dialog.PluginNames();
    ASSERT_EQ(names.size(), 3u);
    dialog.effectChecked = true;
    dialog.passThroughChecked = false;

    // Nothing selected, or the root: nothing happens.
    OnRemove(dialog);
    dialog.tree->setCurrentItem(dialog.Root());
    OnRemove(dialog);
    dialog.tree->setCurrentItem(dialog.Plugin(0)->parent()); // a group's folder
    OnRemove(dialog);
    EXPECT_EQ(dialog.Plugins().size(), 3u);

    // A program item of the chosen (first) plug-in: its whole plug-in goes, the choice is not moved.
    const std::string second = dialog.paths[1], third = dialog.paths[2];
    dialog.tree->setCurrentItem(dialog.Plugin(0)->child(0)->child(2));
    OnRemove(dialog);
    EXPECT_EQ(dialog.paths, (Names{second, third}));
    EXPECT_EQ(dialog.PluginNames(), (Names{names[1], names[2]}));
    EXPECT_EQ(FindChosen(dialog).plugin, -1);
    EXPECT_TRUE(dialog.effectEnabled);
    EXPECT_TRUE(dialog.effectChecked);

    // The group item of one, then the plug-in item of the last.
    dialog.tree->setCurrentItem(dialog.Plugin(1)->child(0));
    OnRemove(dialog);
    EXPECT_EQ(dialog.paths, (Names{second}));
    dialog.tree->setCurrentItem(dialog.Plugin(0));
    OnRemove(dialog);
    EXPECT_TRUE(dialog.paths.empty());
    EXPECT_EQ(dialog.Root()->childCount(), 0) << "no empty group is left";
    EXPECT_FALSE(dialog.effectEnabled);
    EXPECT_FALSE(dialog.effectChecked);
    EXPECT_TRUE(dialog.passThroughChecked);
    EXPECT_TRUE(std::filesystem::exists(dir.Path("Plugins/A.so"))) << "no file is deleted";

    // A plug-in added after that is chosen again.
    ASSERT_TRUE(AddPlugin(dialog, VstFixture("gain")));
    EXPECT_EQ(FindChosen(dialog).plugin, 0);
    EXPECT_TRUE(dialog.effectEnabled);
}

TEST(PluginInstall, LoadsWithSplashAndReportsFailures) {
    FakeDialog dialog;
    ModalCloser closer;
    EXPECT_TRUE(InstallPlugin(dialog, VstFixture("gain")));
    ASSERT_EQ(dialog.splashTexts.size(), 1u);
    EXPECT_EQ(dialog.splashTexts[0],
              QString::fromUtf8("正在加载插件： ") + QString::fromStdString(VstFixture("gain")));
    EXPECT_EQ(dialog.splashHides, 1);
    EXPECT_TRUE(closer.texts.empty());
    EXPECT_EQ(dialog.PluginNames(), (Names{"gain"}));

    // The fixed text, then why.
    const struct {
        std::string path;
        const char* why;
    } bad[] = {{LoadFixture("load_crash"), "it crashed while loading"},
               {VstFixture("no_entry"), "no entry point"},
               {"/nonexistent/x.so", "/nonexistent/x.so: cannot open shared object file"}};
    for (const auto& b : bad) EXPECT_FALSE(InstallPlugin(dialog, b.path)) << b.path;
    ASSERT_EQ(closer.texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(closer.texts[i].startsWith(QString::fromUtf8("VST插件加载失败！\n")))
            << closer.texts[i].toStdString();
        EXPECT_TRUE(closer.texts[i].contains(QString::fromUtf8(bad[i].why))) << closer.texts[i].toStdString();
        EXPECT_EQ(closer.titles[i], QString::fromUtf8("Lumo Miravox VST Host 1.0"));
        EXPECT_EQ(closer.buttons[i], QString::fromUtf8("确定"));
    }
    EXPECT_EQ(dialog.splashHides, 4);
    EXPECT_TRUE(dialog.owner.isEnabled());
    EXPECT_EQ(dialog.PluginNames(), (Names{"gain"}));
    EXPECT_EQ(dialog.paths, (Names{VstFixture("gain")}));
}

// The folder goes to xdg-open (here a stand-in that notes what it was given and exits as told),
// created when missing. Without a file manager xdg-open still starts and fails later: its exit
// says so, and so does the message; as when there is no xdg-open, or the folder is a file.
TEST(PluginManage, OpensThePluginsFolderOrSaysWhyNot) {
    struct Case {
        const char* name;
        const char* opener; // xdg-open's exit status; null: there is none
        bool pluginsIsAFile;
        const char* told;   // what the message begins with; null: none
    } cases[] = {
        {"a file manager opens it", "0", false, nullptr},
        {"no file manager", "3", false, "没有找到可以打开文件夹的程序"},
        {"no xdg-open", nullptr, false, "没有找到可以打开文件夹的程序"},
        {"a file in its place", "0", true, "无法打开插件文件夹"},
    };
    const QByteArray path = qgetenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::filesystem::create_directories(dir.Path("bin"));
        if (c.opener) {
            const std::string script = dir.Path("bin/xdg-open");
            std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << dir.Path("opened") << "'\nexit " << c.opener << "\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        qputenv("PATH", QByteArray::fromStdString(dir.Path("bin")));
        if (c.pluginsIsAFile) std::ofstream(dir.Path("Plugins")) << "file\n";
        FakeDialog dialog;
        ModalCloser closer;
        OnManage(dialog);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.owner.findChildren<QProcess*>().isEmpty(); }, 5000));
        QCoreApplication::processEvents();
        if (c.told) {
            ASSERT_EQ(closer.texts.size(), 1u);
            EXPECT_TRUE(closer.texts[0].startsWith(QString::fromUtf8(c.told))) << closer.texts[0].toStdString();
            EXPECT_TRUE(closer.texts[0].endsWith(QString::fromStdString(dir.Path("Plugins"))));
        } else {
            EXPECT_TRUE(closer.texts.empty()) << closer.texts[0].toStdString();
        }
        EXPECT_TRUE(std::filesystem::exists(dir.Path("Plugins")));
        const bool opened = std::filesystem::exists(dir.Path("opened"));
        EXPECT_EQ(opened, c.opener && !c.pluginsIsAFile) << "a file is not opened";
        if (opened) {
            std::ifstream in(dir.Path("opened"));
            std::string given;
            std::getline(in, given);
            EXPECT_EQ(given, dir.Path("Plugins"));
            EXPECT_TRUE(std::filesystem::is_directory(dir.Path("Plugins")));
        }
    }
    qputenv("PATH", path);
}

} // namespace

namespace {

const std::string kLv2Fixtures = TAVI_LV2_FIXTURE_DIR;

// The gain fixture's bundle copied to folder under another URI (a plug-in of its own).
void PutLv2Copy(const std::string& folder, const std::string& uri) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kLv2Fixtures + "/gain.lv2/gain.so", folder + "/gain.so");
    std::ifstream in(kLv2Fixtures + "/gain.lv2/manifest.ttl");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at; (at = text.find("urn:tavi:fixture:gain")) != std::string::npos;)
        text.replace(at, 21, uri);
    std::ofstream(folder + "/manifest.ttl") << text;
}

Names Children(const QTreeWidgetItem* item) {
    Names names;
    for (int i = 0; item && i < item->childCount(); ++i) names.push_back(Tree::ItemText(item->child(i)));
    return names;
}

} // namespace

TEST(PluginManagerLv2, BundlesInThePluginFoldersThenLv2PathListedWithPresetsAndRefusals) {
    ScratchDir dir;
    dir.Put(VstFixture("gain"), "Plugins/A.so");
    PutLv2Copy(dir.Path("Plugins/more/copy.lv2"), "urn:tavi:test:copy");
    EnvVar lv2Path("LV2_PATH", kLv2Fixtures);
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    WaitForCatalogue(dialog); // the LV2 plug-ins come while the dialog runs

    // By name among the VST 2 files in their group (neither says more of itself than that it is
    // an effect); equal names: the plug-in folders' bundle before LV2_PATH's. The refused one
    // comes last, in a group of its own.
    ASSERT_EQ(dialog.PluginNames(), (Names{"A", "Fixture crash_instantiate", "Fixture crash_run", "Fixture gain",
                                           "Fixture gain", "Fixture mono", "Fixture worker",
                                           "Fixture needs_feature"}));
    EXPECT_EQ(dialog.GroupTitles(), (Names{"其他", "无法使用"}));
    ASSERT_EQ(dialog.paths.size(), 8u);
    EXPECT_EQ(dialog.paths[3], "urn:tavi:test:copy");
    EXPECT_EQ(dialog.paths[4], "urn:tavi:fixture:gain");
    EXPECT_EQ(dialog.Plugin(0)->text(1).toStdString(), "VST 2");
    EXPECT_EQ(dialog.Plugin(3)->text(1).toStdString(), "LV2");
    EXPECT_EQ(Tree::GetItemImage(dialog.Plugin(0)), Tree::kRadioOn); // the VST 2 file stays chosen
    // The plug-in's defaults and then its presets are the programs, by label in a stable order,
    // the defaults chosen.
    for (int i : {3, 4}) {
        QTreeWidgetItem* group = dialog.Plugin(i)->child(0);
        EXPECT_EQ(Tree::ItemText(group), kProgramGroupText);
        EXPECT_EQ(Children(group), (Names{"默认设置", "Loud", "Quiet"}));
        EXPECT_EQ(Tree::GetItemImage(group->child(0)), Tree::kRadioOn);
    }
    EXPECT_EQ(Children(dialog.Plugin(5)->child(0)), Names{}); // no presets: an empty group

    // The refused one is crossed out, says why, and cannot be chosen by a click or by name.
    QTreeWidgetItem* refused = dialog.Plugin(7);
    EXPECT_EQ(Tree::GetItemImage(refused), Tree::kRadioOffDisabled);
    ASSERT_EQ(refused->childCount(), 1);
    const std::string why = Tree::ItemText(refused->child(0));
    EXPECT_EQ(why.rfind(kRefusedText, 0), 0u) << why;
    EXPECT_NE(why.find("urn:tavi:fixture:unheard-of"), std::string::npos) << why;
    dialog.tree->ToggleItem(refused);
    EXPECT_EQ(Tree::GetItemImage(refused), Tree::kRadioOffDisabled);
    EXPECT_FALSE(ChooseByNames(dialog, "urn:tavi:fixture:needs_feature", ""));

    // Config.ini names an LV2 plug-in by its URI, not by its (shared) name.
    EXPECT_FALSE(ChooseByNames(dialog, "Fixture gain", "Quiet"));
    ASSERT_TRUE(ChooseByNames(dialog, "urn:tavi:fixture:gain", "Quiet"));
    ChosenPlugin chosen = FindChosen(dialog);
    EXPECT_EQ(chosen.plugin, 4);
    EXPECT_EQ(chosen.program, 2); // after the defaults and Loud
    EXPECT_EQ(chosen.path, "urn:tavi:fixture:gain");
    EXPECT_EQ(chosen.key, "urn:tavi:fixture:gain");
    EXPECT_EQ(chosen.programName, "Quiet");
    EXPECT_EQ(Tree::GetItemImage(refused), Tree::kRadioOffDisabled); // choosing a sibling leaves it crossed
    ASSERT_TRUE(ChooseByNames(dialog, "A", ""));
    EXPECT_EQ(FindChosen(dialog).key, "A");

    // Removing every plug-in that can run leaves effect mode off, refused ones listed or not.
    while (!dialog.Plugins().empty() && HasChoosablePlugin(*dialog.tree)) {
        int i = 0;
        while (Tree::GetItemImage(dialog.Plugin(i)) == Tree::kRadioOffDisabled) ++i;
        dialog.tree->setCurrentItem(dialog.Plugin(i)->child(0));
        OnRemove(dialog);
        EXPECT_EQ(dialog.paths.size(), dialog.Plugins().size());
    }
    EXPECT_EQ(dialog.PluginNames(), Names{"Fixture needs_feature"});
    EXPECT_FALSE(dialog.effectEnabled);
}

// "安装插件" with an LV2 bundle from anywhere: every plug-in of it is listed by name, each located
// with its bundle so that a process that never searched there finds it (tavictl's test renders
// through such a location); a folder that is no bundle is refused with why.
// The tree does not wait for the LV2 catalogue: the plug-in Config.ini names is read first, a
// line under the tree counts what is still to be read, and Tavi quitting meanwhile ends the
// reading at once, keeping what was read for the next start.
TEST(PluginManagerLv2, TheNamedPluginComesFirstAndQuittingEndsTheReading) {
    ScratchDir dir;
    EnvVar lv2Path("LV2_PATH", kLv2Fixtures);
    EnvVar cacheHome("XDG_CACHE_HOME", dir.Path("cache"));
    HoldCatalogueForTests(1);
    BeginStartupScan({"urn:tavi:fixture:mono"});
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    ASSERT_TRUE(WaitForPlugin(dialog, "urn:tavi:fixture:mono"));
    EXPECT_EQ(dialog.PluginNames(), Names{"Fixture mono"});
    EXPECT_TRUE(dialog.effectEnabled);
    EXPECT_TRUE(CatalogueReading(dialog));
    ASSERT_FALSE(dialog.remainingTold.empty());
    EXPECT_GT(dialog.remainingTold.back(), 0); // the dialog says how many are still to come
    // A VST 2 file Config.ini names but gone from the folder is no reason to wait (held as the
    // reading is, a wait would never end).
    EXPECT_FALSE(WaitForPlugin(dialog, "Gone"));

    auto quit = std::async(std::launch::async, [] { EndStartupScan(); });
    const bool ended = quit.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    HoldCatalogueForTests(-1); // lets a reading that did not end go
    ASSERT_TRUE(ended) << "the reading keeps Tavi from ending";
    std::ifstream in(dir.Path("cache/tavi/lv2-catalog"));
    const std::string cached((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(cached.find("\tFixture mono\t"), std::string::npos) << cached;
    EXPECT_EQ(cached.find("Fixture gain"), std::string::npos) << cached;

    // The next start reads the rest.
    FakeDialog next;
    ScanStartupFolders(next);
    WaitForCatalogue(next);
    EXPECT_EQ(next.PluginNames(), (Names{"Fixture crash_instantiate", "Fixture crash_run", "Fixture gain",
                                         "Fixture mono", "Fixture worker", "Fixture needs_feature"}));
    ASSERT_FALSE(next.remainingTold.empty());
    EXPECT_EQ(next.remainingTold.back(), 0);
}

TEST(PluginManagerLv2, InstallListsEveryPlugInOfABundleWhereverItLies) {
    ScratchDir dir;
    EnvVar lv2Path("LV2_PATH", "");
    const std::string bundle = dir.Path("downloads/two.lv2");
    std::filesystem::create_directories(bundle);
    std::filesystem::copy_file(kLv2Fixtures + "/gain.lv2/gain.so", bundle + "/gain.so");
    std::ifstream in(kLv2Fixtures + "/gain.lv2/manifest.ttl");
    const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string other = one;
    for (std::size_t at; (at = other.find("urn:tavi:fixture:gain")) != std::string::npos;)
        other.replace(at, 21, "urn:tavi:test:other");
    other.replace(other.find("Fixture gain"), 12, "Another gain");
    std::ofstream(bundle + "/manifest.ttl") << one << other;

    FakeDialog dialog;
    ModalCloser closer;
    ASSERT_TRUE(InstallPlugin(dialog, bundle + "/manifest.ttl"));
    EXPECT_TRUE(closer.texts.empty());
    EXPECT_EQ(dialog.PluginNames(), (Names{"Another gain", "Fixture gain"}));
    const std::string real = std::filesystem::canonical(bundle).string();
    EXPECT_EQ(dialog.paths, (Names{"urn:tavi:test:other " + real, "urn:tavi:fixture:gain " + real}));
    EXPECT_EQ(Children(dialog.Plugin(1)->child(0)), (Names{"默认设置", "Loud", "Quiet"}));
    EXPECT_EQ(FindChosen(dialog).key, dialog.paths[0]); // the first into an empty list is chosen
    EXPECT_TRUE(dialog.effectEnabled);

    // By its folder too; a folder holding no bundle adds nothing and says so.
    FakeDialog byFolder;
    ASSERT_TRUE(InstallPlugin(byFolder, bundle));
    EXPECT_EQ(byFolder.paths, dialog.paths);
    std::filesystem::create_directories(dir.Path("empty"));
    EXPECT_FALSE(InstallPlugin(byFolder, dir.Path("empty")));
    ASSERT_EQ(closer.texts.size(), 1u);
    EXPECT_EQ(closer.texts[0].toStdString(),
              "VST插件加载失败！\n" + dir.Path("empty") + " holds no LV2 plug-in");
    EXPECT_EQ(byFolder.paths.size(), 2u);

    // A second copy of a plug-in already known by its URI is listed too (it runs as the copy
    // lilv kept: a URI names one plug-in).
    const std::string again = dir.Path("more/again.lv2");
    std::filesystem::create_directories(dir.Path("more"));
    std::filesystem::copy(kLv2Fixtures + "/gain.lv2", again, std::filesystem::copy_options::recursive);
    FakeDialog copy;
    ASSERT_TRUE(InstallPlugin(copy, again + "/manifest.ttl"));
    EXPECT_EQ(copy.PluginNames(), Names{"Fixture gain"});
    EXPECT_EQ(copy.paths, Names{"urn:tavi:fixture:gain " + std::filesystem::canonical(again).string()});
}

TEST(PluginManagerLv2, OnlyRefusedPluginsLeaveEffectModeOffAndAnEmptyLv2PathListsNone) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.Path("lv2"));
    std::filesystem::create_directory_symlink(kLv2Fixtures + "/needs_feature.lv2",
                                              dir.Path("lv2/needs_feature.lv2"));
    for (const auto& [path, names] : std::vector<std::pair<std::string, Names>>{
             {dir.Path("lv2"), {"Fixture needs_feature"}}, {"", {}}, {dir.Path("nowhere"), {}}}) {
        EnvVar lv2Path("LV2_PATH", path);
        FakeDialog dialog;
        ScanStartupFolders(dialog);
        WaitForCatalogue(dialog); // the LV2 plug-ins come while the dialog runs
        EXPECT_EQ(dialog.PluginNames(), names) << path;
        EXPECT_FALSE(dialog.effectEnabled) << path;
        EXPECT_EQ(FindChosen(dialog).plugin, -1) << path;
    }
}

// What each plug-in says of itself sorts it into a group: Tavi's own first, then the effects by
// what they do, those that are not effects after them. Each shows its own name and its format;
// Config.ini still names a VST 2 file by its file's name.
TEST(PluginGroups, PluginsAreGroupedByWhatTheySayTheyAre) {
    ScratchDir dir;
    dir.Put(VstFixture("gain"), "Plugins/gain.so");              // an effect, nothing more said
    dir.Put(VstFixture("described"), "Plugins/hall.so");         // a room effect with a name and a maker
    dir.Put(VstFixture("zero_io"), "Plugins/generator.so");      // no audio input
    dir.Put(KESSA_PLUGIN, "Plugins/Kessa.so");
    dir.Put(VARNEL_PLUGIN, "Plugins/Varnel.so");
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    WaitForCatalogue(dialog); // the LV2 plug-ins come while the dialog runs

    EXPECT_EQ(dialog.GroupTitles(), (Names{"Tavi 音效", "混响", "其他", "分析与发声"}));
    EXPECT_EQ(dialog.PluginNames(), (Names{"Kessa", "Varnel", "Described Hall", "gain", "generator"}));
    EXPECT_EQ(PluginKeys(dialog), (Names{"Kessa", "Varnel", "hall", "gain", "generator"}));
    EXPECT_EQ(dialog.paths[2], "Plugins/hall.so");
    for (QTreeWidgetItem* item : dialog.Plugins()) EXPECT_EQ(item->text(1).toStdString(), "VST 2");
    EXPECT_TRUE(dialog.Plugin(0)->parent()->isExpanded()) << "Tavi's own are in view";

    // With nothing stored Kessa is chosen, on its first program that keeps the dry voice: its
    // "Send" programs carry none. Its program list is as Kessa has it.
    ChosenPlugin chosen = FindChosen(dialog);
    EXPECT_EQ(chosen.key, "Kessa");
    EXPECT_EQ(chosen.programName, "Insert - Natural Hall");
    EXPECT_EQ(dialog.ProgramNames(0).front(), "Send - Natural Hall");
    EXPECT_EQ(dialog.ProgramNames(0).size(), 48u);
    // A stored program is taken as it is; none stored keeps the one offered.
    ASSERT_TRUE(ChooseByNames(dialog, "hall", "Half"));
    EXPECT_EQ(FindChosen(dialog).pluginName, "Described Hall");
    ASSERT_TRUE(ChooseByNames(dialog, "Kessa", "None"));
    EXPECT_EQ(FindChosen(dialog).programName, "Insert - Natural Hall");
    ASSERT_TRUE(ChooseByNames(dialog, "Kessa", "Send - Natural Hall"));
    EXPECT_EQ(FindChosen(dialog).programName, "Send - Natural Hall");
    // Varnel keeps its first program: the rule is Kessa's own.
    EXPECT_EQ(Tree::FindChosen(dialog.Plugin(1)->child(0)).first, 0);
}

TEST(PluginGroups, Lv2ClassesPickTheGroupAndTheSearchFindsNameAndMaker) {
    ScratchDir dir;
    EnvVar lv2Path("LV2_PATH", "");
    struct Bundle {
        const char* folder;
        const char* uri;
        const char* name;
        const char* classes; // besides lv2:Plugin
    } bundles[] = {
        {"verb.lv2", "urn:tavi:test:verb", "Big Verb", ", lv2:ReverbPlugin"},
        {"echo.lv2", "urn:tavi:test:echo", "Echo Echo", ", lv2:DelayPlugin"},
        {"tune.lv2", "urn:tavi:test:tune", "x42-Autotune", ", lv2:PitchPlugin"},
        {"comp.lv2", "urn:tavi:test:comp", "Squash", ", lv2:CompressorPlugin"},
        {"both.lv2", "urn:tavi:test:both", "Verb Delay", ", lv2:DelayPlugin, lv2:ReverbPlugin"},
        {"eq.lv2", "urn:tavi:test:eq", "Para", ", lv2:ParaEQPlugin"},
        {"chorus.lv2", "urn:tavi:test:chorus", "Wobble", ", lv2:ChorusPlugin"},
        {"scope.lv2", "urn:tavi:test:scope", "Scope", ", lv2:AnalyserPlugin"},
    };
    for (const Bundle& b : bundles) {
        const std::string folder = dir.Path(std::string("Plugins/") + b.folder);
        PutLv2Copy(folder, b.uri);
        std::ifstream in(folder + "/manifest.ttl");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        text.replace(text.find("a lv2:Plugin"), 12, std::string("a lv2:Plugin") + b.classes);
        text.replace(text.find("Fixture gain"), 12, b.name);
        text.replace(text.find("doap:name"), 9,
                     std::string("doap:maintainer [ <http://xmlns.com/foaf/0.1/name> \"Maker of ") + b.name +
                         "\" ] ; doap:name");
        std::ofstream(folder + "/manifest.ttl") << text;
    }
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    WaitForCatalogue(dialog); // the LV2 plug-ins come while the dialog runs
    EXPECT_EQ(dialog.GroupTitles(), (Names{"混响", "延迟与回声", "变调", "动态（压缩、限幅、噪声门）", "均衡与滤波",
                                           "调制（合唱、镶边、移相）", "分析与发声"}));
    EXPECT_EQ(dialog.PluginNames(),
              (Names{"Big Verb", "Verb Delay", "Echo Echo", "x42-Autotune", "Squash", "Para", "Wobble", "Scope"}));
    EXPECT_EQ(dialog.Plugin(0)->text(1).toStdString(), "LV2");

    auto shown = [&] {
        Names names;
        for (QTreeWidgetItem* item : dialog.Plugins())
            if (!item->isHidden() && !item->parent()->isHidden()) names.push_back(Tree::ItemText(item));
        return names;
    };
    struct Search {
        const char* text;
        Names shown;
    } searches[] = {
        {"autotune", {"x42-Autotune"}},   // spaces, hyphens and case aside
        {"AUTO TUNE", {"x42-Autotune"}},
        {"verb", {"Big Verb", "Verb Delay"}},
        {"maker of squash", {"Squash"}}, // the maker counts too
        {"nothing like it", {}},
        {"", dialog.PluginNames()},
    };
    for (const Search& search : searches) {
        FilterPlugins(*dialog.tree, QString::fromUtf8(search.text));
        EXPECT_EQ(shown(), search.shown) << search.text;
        for (QTreeWidgetItem* item : dialog.Plugins())
            if (!item->isHidden() && *search.text) {
                EXPECT_TRUE(item->parent()->isExpanded()) << search.text;
            }
    }
}

// Debian's own descriptions, read without lv2core's class tree (LV2_PATH holds only these
// bundles): each plug-in lands in the group of what it does, and the search finds x42's tuner.
TEST(PluginGroups, DebianPluginsLandInTheGroupsOfWhatTheyDo) {
    const std::vector<std::string> bundles{"/usr/lib/lv2/fat1.lv2", "/usr/lib/lv2/calf.lv2"};
    for (const std::string& bundle : bundles)
        if (!std::filesystem::is_directory(bundle)) GTEST_SKIP() << bundle << " is not installed";
    ScratchDir dir;
    std::filesystem::create_directories(dir.Path("lv2"));
    for (const std::string& bundle : bundles)
        std::filesystem::create_directory_symlink(bundle, dir.Path("lv2/" + std::filesystem::path(bundle).filename().string()));
    EnvVar lv2Path("LV2_PATH", dir.Path("lv2"));
    FakeDialog dialog;
    ScanStartupFolders(dialog);
    WaitForCatalogue(dialog); // the LV2 plug-ins come while the dialog runs

    auto groupOf = [&](const std::string& name) {
        for (QTreeWidgetItem* item : dialog.Plugins())
            if (Tree::ItemText(item) == name) return Tree::ItemText(item->parent());
        return std::string("(not listed)");
    };
    const std::pair<const char*, const char*> cases[] = {
        {"x42-Autotune", "变调"},
        {"Calf Reverb", "混响"},
        {"Calf Vintage Delay", "延迟与回声"},
        {"Calf Compressor", "动态（压缩、限幅、噪声门）"},
        {"Calf Multi Chorus", "调制（合唱、镶边、移相）"},
    };
    for (const auto& [name, group] : cases) EXPECT_EQ(groupOf(name), group) << name;

    FilterPlugins(*dialog.tree, QStringLiteral("autotune"));
    ASSERT_NE(FirstShownPlugin(*dialog.tree), nullptr);
    EXPECT_EQ(Tree::ItemText(FirstShownPlugin(*dialog.tree)), "x42-Autotune");
}
