// Voice presets in the dialog: the drop-down, a preset saved while streaming and loaded back
// (chain, bypass, programs, turned knobs, volume), an exported one imported into a fresh config
// folder, a missing plug-in named, a shipped preset kept.
#include "DialogFixture.h"

#include "CEffectChain.h"
#include "CPresetStore.h"
#include "CStreamEngine.h"
#include "plugin_manager.h"
#include "profile_ini.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QSlider>
#include <QTest>

namespace {

const std::string kGain = TAVI_VST_FIXTURE_DIR "/gain.so"; // programs Unity, Half, Double; 2 parameters

using PresetDialogTest = DialogFixture;

std::vector<std::string> Entries(const CTaviDlg& d) {
    std::vector<std::string> out;
    for (const CTaviDlg::ChainEntry& e : d.Chain()) out.push_back(e.key + "/" + e.program + (e.bypassed ? " bypassed" : ""));
    return out;
}

std::vector<std::string> Running(const CTaviDlg& d) {
    std::vector<std::string> out;
    const CEffectChain* chain = d.RunningChain();
    for (int i = 0; chain && i < chain->Size(); ++i)
        out.push_back(std::filesystem::path(chain->Location(i)).stem().string() + (chain->Bypassed(i) ? " bypassed" : ""));
    return out;
}

std::vector<std::string> Items(const QComboBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.itemText(i).toStdString());
    return out;
}

void AddEntry(CTaviDlg& d, const std::string& plugin, const std::string& program) {
    ASSERT_TRUE(ChooseByNames(d, plugin, program)) << plugin;
    d.OnChainAdd();
}

} // namespace

TEST_F(PresetDialogTest, APresetSavedWhileStreamingComesBackWholeAndTravels) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n");
    CTaviDlg& d = Init();
    AddEntry(d, "Alpha", "Half");
    AddEntry(d, "Beta", "Double");
    d.OnChainBypass(); // the selected entry: Beta
    auto* volume = d.Item<QSlider>(CTaviDlg::kVolumeSlider);
    volume->setValue(30); // an effect volume of 70
    d.OnVolumeReleased();
    StartLoaded(d);
    ASSERT_EQ(Running(d), (std::vector<std::string>{"Alpha", "Beta bypassed"}));
    d.RunningChain()->Host(0)->SetParameter(1, 0.25f); // a knob turned in the editor
    ASSERT_TRUE(d.SavePreset("我的 KTV"));
    auto* list = d.Item<QComboBox>(CTaviDlg::kPresetList);
    const std::vector<std::string> items = Items(*list);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[1], "我的 KTV"); // the user's first, the shipped ones after, then the actions
    EXPECT_EQ(list->currentText().toStdString(), "我的 KTV");
    EXPECT_EQ(std::vector<std::string>(items.end() - 5, items.end()),
              (std::vector<std::string>{"保存…", "重命名…", "导入…", "导出…", "删除"}));

    // Another chain and volume; the preset brings the whole back while streaming.
    d.Item<QListWidget>(CTaviDlg::kChainList)->setCurrentRow(0);
    d.OnChainRemove();
    volume->setValue(0);
    d.OnVolumeReleased();
    ASSERT_TRUE(d.LoadPreset("我的 KTV"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.IsLoading(); }, 30000)); // its entries load off this thread
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"Alpha/Half", "Beta/Double bypassed"}));
    EXPECT_EQ(Running(d), (std::vector<std::string>{"Alpha", "Beta bypassed"}));
    EXPECT_FLOAT_EQ(d.RunningChain()->Host(0)->GetParameter(0), 0.5f); // Half
    EXPECT_FLOAT_EQ(d.RunningChain()->Host(0)->GetParameter(1), 0.25f);
    EXPECT_EQ(volume->value(), 30);
    EXPECT_EQ(d.Engine()->Volume(), 70);
    const std::filesystem::path shared = dir_ / "shared.tavipreset";
    ASSERT_TRUE(d.ExportPreset("我的 KTV", shared.string()));
    d.OnStop();

    // A shipped preset stays; a missing one is said.
    messages_.clear();
    EXPECT_FALSE(d.DeletePreset("干声"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("不能更改或删除"), std::string::npos) << messages_[0];
    EXPECT_FALSE(d.LoadPreset("没有这个"));
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"Alpha/Half", "Beta/Double bypassed"}));
    ASSERT_TRUE(d.DeletePreset("我的 KTV"));
    EXPECT_EQ(Items(*list)[1].find("我的"), std::string::npos);
    dlg_.reset();

    // A fresh config folder where Beta is not installed: imported off the dialog's thread, the
    // rest loads and the missing one is named.
    std::filesystem::remove("Config.ini");
    std::filesystem::remove_all(std::filesystem::path(profile::ConfigPath()).parent_path() / "Presets");
    std::filesystem::remove_all("States");
    std::filesystem::remove("Plugins/Beta.so");
    CTaviDlg& fresh = Init();
    fresh.ImportPreset(shared.string());
    QTRY_COMPARE_WITH_TIMEOUT(fresh.ImportsPending(), 0, 5000);
    EXPECT_EQ(fresh.CurrentPreset(), "我的 KTV");
    EXPECT_EQ(Entries(fresh), std::vector<std::string>{"Alpha/Half"});
    EXPECT_NE(fresh.StatusText().indexOf(QString::fromUtf8("未安装：Beta")), -1) << fresh.StatusText().toStdString();
    EXPECT_EQ(fresh.Item<QSlider>(CTaviDlg::kVolumeSlider)->value(), 30);
    StartLoaded(fresh);
    ASSERT_EQ(Running(fresh), std::vector<std::string>{"Alpha"});
    EXPECT_FLOAT_EQ(fresh.RunningChain()->Host(0)->GetParameter(1), 0.25f);
    fresh.OnStop();

    // A damaged file is refused with its reason and nothing is lost.
    WriteFile("damaged.tavipreset", "[Preset]\nFormat=1\nName=x\nVolume=loud\n");
    messages_.clear();
    fresh.ImportPreset((dir_ / "damaged.tavipreset").string());
    QTRY_COMPARE_WITH_TIMEOUT(fresh.ImportsPending(), 0, 5000);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("Volume"), std::string::npos) << messages_[0];
    EXPECT_EQ(Entries(fresh), std::vector<std::string>{"Alpha/Half"});
    EXPECT_EQ(fresh.CurrentPreset(), "我的 KTV");

    fresh.show();
    fresh.grab().save(QStringLiteral(TAVI_TEST_OUTPUT_DIR "/preset_dialog.png"));
    auto* list2 = fresh.Item<QComboBox>(CTaviDlg::kPresetList);
    list2->showPopup();
    QCoreApplication::processEvents();
    list2->view()->window()->grab().save(QStringLiteral(TAVI_TEST_OUTPUT_DIR "/preset_dialog_list.png"));
    list2->hidePopup();
}
