// The chain of effects in the dialog: its list and buttons, its keys in Config.ini (read by an
// older Tavi as one plug-in), live changes while streaming, and every entry's state kept across
// Stop/Start and restarts.
#include "DialogFixture.h"

#include "CEffectChain.h"
#include "CStreamEngine.h"
#include "CTreeOptionsCtrl.h"
#include "effect_states.h"
#include "plugin_manager.h"
#include "profile_ini.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <cstdio>
#include <functional>
#include <map>

namespace {

const std::string kGain = TAVI_VST_FIXTURE_DIR "/gain.so"; // programs Unity, Half, Double; 2 parameters
const std::string kChunky = TAVI_HOSTILE_DIR "/good.so";   // state as a chunk

using ChainTest = DialogFixture;

void Choose(CTaviDlg& d, const std::string& plugin, const std::string& program) {
    ASSERT_TRUE(ChooseByNames(d, plugin, program)) << plugin;
    ASSERT_EQ(FindChosen(d).programName, program);
}

void AddEntry(CTaviDlg& d, const std::string& plugin, const std::string& program) {
    Choose(d, plugin, program);
    d.OnChainAdd();
    // While streaming the entry joins the chain once loaded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.IsLoading(); }, 30000));
}

// "plugin/program[ bypassed]" per entry, as the list keeps them.
std::vector<std::string> Entries(const CTaviDlg& d) {
    std::vector<std::string> out;
    for (const CTaviDlg::ChainEntry& e : d.Chain()) out.push_back(e.key + "/" + e.program + (e.bypassed ? " bypassed" : ""));
    return out;
}

// The running chain's entries: the file's name and whether bypassed.
std::vector<std::string> Running(const CTaviDlg& d) {
    std::vector<std::string> out;
    const CEffectChain* chain = d.RunningChain();
    for (int i = 0; chain && i < chain->Size(); ++i)
        out.push_back(std::filesystem::path(chain->Location(i)).stem().string() +
                      (chain->Bypassed(i) ? " bypassed" : ""));
    return out;
}

TEST_F(ChainTest, ASeedConfigLoadsAsAChainOfOneAndIsWrittenAsItWas) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=Beta\nBank=Half\n");
    CTaviDlg& d = Init();
    EXPECT_TRUE(d.Chain().empty()); // the list is empty: the tree's choice is the chain
    EXPECT_EQ(d.Item<QListWidget>(CTaviDlg::kChainList)->count(), 0);
    StartLoaded(d);
    EXPECT_EQ(Running(d), std::vector<std::string>{"Beta"});
    EXPECT_EQ(d.Engine()->EffectHost(), d.RunningChain());
    d.OnStop();
    ASSERT_TRUE(d.OnExit());
    const std::string text = ReadFile("Config.ini");
    EXPECT_NE(text.find("[Plugins]\nVst=Beta\nBank=Half\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Chain"), std::string::npos) << text;
    EXPECT_EQ(text.find("Bypass"), std::string::npos) << text;
}

TEST_F(ChainTest, AChainOfThreeIsWrittenReadBackAndStreamedInOrder) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Mine]\nfoo=bar\n[Plugins]\nVst4=Stale\nOld=keep\n");
    {
        CTaviDlg& d = Init();
        AddEntry(d, "Alpha", "Half");
        AddEntry(d, "Beta", "Double");
        AddEntry(d, "Alpha", "Unity"); // the same plug-in twice
        auto* list = d.Item<QListWidget>(CTaviDlg::kChainList);
        ASSERT_EQ(list->count(), 3);
        list->setCurrentRow(1);
        d.OnChainBypass();
        list->setCurrentRow(2);
        d.OnChainMove(-1);
        EXPECT_EQ(list->currentRow(), 1);
        EXPECT_EQ(Entries(d), (std::vector<std::string>{"Alpha/Half", "Alpha/Unity", "Beta/Double bypassed"}));
        EXPECT_EQ(list->item(2)->text(), QString::fromUtf8("3. Beta · Double（旁通）"));
        // Choosing an entry shows its plug-in and program in the tree.
        list->setCurrentRow(0);
        EXPECT_EQ(FindChosen(d).pluginName, "Alpha");
        EXPECT_EQ(FindChosen(d).programName, "Half");
        ASSERT_TRUE(d.OnExit());
        dlg_.reset();
    }
    const std::string text = ReadFile("Config.ini");
    EXPECT_NE(text.find("[Mine]\nfoo=bar\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Plugins]\nOld=keep\nChain=3\nVst=Alpha\nBank=Half\nBypass=0\nVst2=Alpha\nBank2=Unity\n"
                        "Bypass2=0\nVst3=Beta\nBank3=Double\nBypass3=1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Vst4"), std::string::npos) << text;

    CTaviDlg& d = Init();
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"Alpha/Half", "Alpha/Unity", "Beta/Double bypassed"}));
    // An older Tavi's view: the first entry is the tree's choice.
    EXPECT_EQ(FindChosen(d).pluginName, "Alpha");
    EXPECT_EQ(FindChosen(d).programName, "Half");
    StartLoaded(d);
    EXPECT_EQ(Running(d), (std::vector<std::string>{"Alpha", "Alpha", "Beta bypassed"}));
    d.OnStop();

    // Shorter again: the keys of the entries gone go with them.
    auto* list = d.Item<QListWidget>(CTaviDlg::kChainList);
    list->setCurrentRow(2);
    d.OnChainRemove();
    list->setCurrentRow(1);
    d.OnChainRemove();
    ASSERT_TRUE(d.OnExit());
    const std::string shorter = ReadFile("Config.ini");
    EXPECT_NE(shorter.find("Chain=1\nVst=Alpha\nBank=Half\nBypass=0\n"), std::string::npos) << shorter;
    for (const char* gone : {"Vst2", "Bank2", "Bypass2", "Vst3", "Bank3", "Bypass3"})
        EXPECT_EQ(shorter.find(gone), std::string::npos) << gone;
}

TEST_F(ChainTest, AnEntryWithoutProgramsIsReadBackWithoutOne) {
    AddPluginFile(TAVI_VST_FIXTURE_DIR "/empty_first.so", "Empty"); // no programs
    AddPluginFile(kGain, "Gain");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=Gain\nBank=Half\n");
    {
        CTaviDlg& d = Init();
        AddEntry(d, "Empty", "");
        AddEntry(d, "Gain", "Double");
        ASSERT_TRUE(d.OnExit());
        dlg_.reset();
    }
    EXPECT_NE(ReadFile("Config.ini").find("Vst=Empty\nBank=\n"), std::string::npos) << ReadFile("Config.ini");
    CTaviDlg& d = Init();
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"Empty/", "Gain/Double"}));
}

TEST_F(ChainTest, ChangesApplyToTheRunningChain) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    WriteFile("Config.ini", "[Control]\nUseVst=1\nIsolate=0\n[Plugins]\nVst=Alpha\nBank=Half\n");
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_EQ(Running(d), std::vector<std::string>{"Alpha"});
    // The tree's choice streaming becomes the list's first entry when another is added.
    AddEntry(d, "Beta", "Double");
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"Alpha/Half", "Beta/Double"}));
    EXPECT_EQ(Running(d), (std::vector<std::string>{"Alpha", "Beta"}));
    auto* list = d.Item<QListWidget>(CTaviDlg::kChainList);
    list->setCurrentRow(1);
    d.OnChainMove(-1);
    EXPECT_EQ(Running(d), (std::vector<std::string>{"Beta", "Alpha"}));
    d.OnChainBypass();
    EXPECT_EQ(Running(d), (std::vector<std::string>{"Beta bypassed", "Alpha"}));
    // Another program of its plug-in chosen in the tree is the selected entry's, at once.
    Choose(d, "Beta", "Unity");
    QCoreApplication::processEvents();
    EXPECT_EQ(Entries(d)[0], "Beta/Unity bypassed");
    EXPECT_FLOAT_EQ(d.RunningChain()->Host(0)->GetParameter(0), 1.0f); // Unity's gain
    // Another plug-in chosen leaves the entry as it is.
    Choose(d, "Alpha", "Double");
    QCoreApplication::processEvents();
    EXPECT_EQ(Entries(d)[0], "Beta/Unity bypassed");
    d.Item<QListWidget>(CTaviDlg::kChainList)->setCurrentRow(0);
    d.OnChainRemove();
    EXPECT_EQ(Running(d), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(Entries(d), std::vector<std::string>{"Alpha/Half"});
    EXPECT_TRUE(d.Engine()->IsRunning());
    // At most eight entries.
    for (int i = 0; i < 10; ++i) AddEntry(d, "Beta", "Unity");
    EXPECT_EQ(d.Chain().size(), static_cast<std::size_t>(CTaviDlg::kMaxChainEntries));
    EXPECT_FALSE(d.Item<QWidget>(CTaviDlg::kChainAdd)->isEnabled());
    EXPECT_EQ(d.RunningChain()->Size(), CTaviDlg::kMaxChainEntries);
    d.OnStop();
}

// The parameter called name set to value (normalised), as a knob turned in the editor.
void Turn(IEffectHost& host, const std::string& name, float value) {
    for (int i = 0; i < host.ParameterCount(); ++i) {
        if (host.ParameterInfo(i).name == name) {
            host.SetParameter(i, value);
            return;
        }
    }
    ADD_FAILURE() << "no parameter " << name;
}

// Each kind of state, isolated as by default: what the plug-in holds at Stop is what it holds
// after the next Start, and after a restart of Tavi.
TEST_F(ChainTest, EveryEntrysStateIsKeptAcrossStopStartAndRestarts) {
    struct Case {
        const char* name;
        std::string fixture; // a VST 2 file, or an LV2 plug-in's URI (its bundles on LV2_PATH)
        const char* program; // empty: the one the tree chooses first
        std::function<void(IEffectHost&)> turn; // what the user changes in its editor
    } cases[] = {
        {"parameters", kGain, "Half", [](IEffectHost& h) { h.SetParameter(0, 0.25f); }},
        // The chunk holds the program as well: another program's is kept over the stored name's.
        {"chunk", kChunky, "Unity", [](IEffectHost& h) { h.SetProgram(2); }},
        {"LV2 control ports", "urn:tavi:fixture:gain", "Quiet", [](IEffectHost& h) { h.SetParameter(0, 0.7f); }},
        // Real plug-ins: Kessa's "Wet" knob; x42 autotune (control ports only) and an LSP
        // compressor (the LV2 state extension) from their Debian packages, when installed.
        {"Kessa", KESSA_PLUGIN, "Insert - Natural Hall", [](IEffectHost& h) { h.SetParameter(7, 0.123f); }},
        {"x42 autotune", "http://gareus.org/oss/lv2/fat1", "", [](IEffectHost& h) { Turn(h, "Correction", 0.3f); }},
        {"LSP compressor", "http://lsp-plug.in/plugins/lv2/compressor_mono", "",
         [](IEffectHost& h) { Turn(h, "Ratio", 0.6f); }},
    };
    const std::map<std::string, std::string> bundles = {
        {"http://gareus.org/oss/lv2/fat1", "/usr/lib/lv2/fat1.lv2"},
        {"http://lsp-plug.in/plugins/lv2/compressor_mono", "/usr/lib/lv2/lsp-plugins.lv2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("States");
        const bool fixture = c.fixture.rfind("urn:", 0) == 0;
        const auto bundle = bundles.find(c.fixture);
        const bool lv2 = fixture || bundle != bundles.end();
        std::string lv2Path = fixture ? TAVI_LV2_FIXTURE_DIR : "";
        if (bundle != bundles.end()) {
            if (!std::filesystem::exists(bundle->second + "/manifest.ttl")) {
                std::printf("%s is not installed: not tried\n", bundle->second.c_str());
                continue;
            }
            // That bundle only, not every LV2 plug-in of the machine.
            lv2Path = (dir_ / "lv2").string();
            std::filesystem::create_directories(lv2Path);
            std::filesystem::create_directory_symlink(bundle->second, lv2Path + "/" +
                                                      std::filesystem::path(bundle->second).filename().string());
        }
        setenv("LV2_PATH", lv2Path.c_str(), 1);
        const std::string key = lv2 ? c.fixture : "Fx";
        if (!lv2) AddPluginFile(c.fixture, "Fx");
        WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=" + key + "\n" +
                                    (*c.program ? std::string("Bank=") + c.program + "\n" : ""));
        std::vector<std::uint8_t> turned;
        std::string program;
        {
            CTaviDlg& d = Init();
            ASSERT_EQ(FindChosen(d).key, key);
            program = FindChosen(d).programName; // without one named, the one chosen first
            if (*c.program) {
                ASSERT_EQ(program, c.program);
            }
            StartLoaded(d);
            ASSERT_NE(d.RunningChain(), nullptr);
            IEffectHost& host = *d.RunningChain()->Host(0);
            std::vector<std::uint8_t> before;
            ASSERT_TRUE(host.GetState(before));
            c.turn(host);
            ASSERT_TRUE(host.GetState(turned));
            ASSERT_NE(turned, before);
            d.OnStop();
            StartLoaded(d);
            std::vector<std::uint8_t> after;
            ASSERT_TRUE(d.RunningChain()->Host(0)->GetState(after));
            EXPECT_EQ(after, turned) << "Stop then Start";
            ASSERT_TRUE(d.OnExit()); // while streaming
            dlg_.reset();
        }
        effectstate::Saved saved;
        ASSERT_EQ(effectstate::Load(profile::ConfigPath(), 1, saved), effectstate::Read::kOk);
        EXPECT_EQ(saved.key, key);
        EXPECT_EQ(saved.program, program);
        CTaviDlg& d = Init();
        StartLoaded(d);
        std::vector<std::uint8_t> after;
        ASSERT_TRUE(d.RunningChain()->Host(0)->GetState(after));
        EXPECT_EQ(after, turned) << "restarted";
        EXPECT_TRUE(d.StatusText().isEmpty()) << d.StatusText().toStdString();
        d.OnStop();
        dlg_.reset();
        std::filesystem::remove("Plugins/Fx.so");
        std::filesystem::remove_all(dir_ / "lv2");
    }
    setenv("LV2_PATH", "", 1);
}

TEST_F(ChainTest, ADamagedStateLoadsThePluginAtItsDefaultsAndSaysSo) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    WriteFile("Config.ini", "[Control]\nUseVst=1\nVolume=30\n[Plugins]\nVst=Alpha\nBank=Unity\nChain=2\nVst2=Beta\n"
                            "Bank2=Unity\n");
    std::filesystem::create_directories("States");
    struct Case {
        const char* name;
        std::string text; // of effect1.state
    } cases[] = {
        {"cut short", effectstate::Encode({"Alpha", "Unity", {1, 2, 3}}).substr(0, 30)},
        {"not a state", "garbage\n"},
        // Whole as a file, but the plug-in refuses the bytes (another version's).
        {"refused by the plug-in", effectstate::Encode({"Alpha", "Unity", {1, 2, 3}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("States/effect1.state", c.text);
        CTaviDlg& d = Init();
        StartLoaded(d);
        ASSERT_EQ(Running(d), (std::vector<std::string>{"Alpha", "Beta"}));
        EXPECT_NE(d.StatusText().indexOf(QString::fromUtf8("已按默认设置加载")), -1) << d.StatusText().toStdString();
        EXPECT_FLOAT_EQ(d.RunningChain()->Host(0)->GetParameter(0), 1.0f); // Unity's gain
        // Nothing else is lost.
        EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kVolumeSlider)->value(), 30);
        EXPECT_EQ(d.Chain().size(), 2u);
        d.OnStop();
        // Saved over with a whole state.
        effectstate::Saved saved;
        EXPECT_EQ(effectstate::Load(profile::ConfigPath(), 1, saved), effectstate::Read::kOk);
        dlg_.reset();
    }
}

} // namespace

namespace {

TEST_F(ChainTest, AChangeWhileStreamingIsSavedWithinAFewTicks) {
    AddPluginFile(kGain, "Alpha");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=Alpha\nBank=Half\n");
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_NE(d.RunningChain(), nullptr);
    d.RunningChain()->Host(0)->SetParameter(0, 0.375f);
    std::vector<std::uint8_t> turned;
    ASSERT_TRUE(d.RunningChain()->Host(0)->GetState(turned));
    effectstate::Saved saved;
    for (int tick = 0; tick < CTaviDlg::kStateSaveTicks; ++tick) {
        EXPECT_NE(effectstate::Load(profile::ConfigPath(), 1, saved), effectstate::Read::kOk) << "tick " << tick;
        d.OnTimer();
    }
    // A knob turned, then a crash of Tavi: the file has it.
    ASSERT_EQ(effectstate::Load(profile::ConfigPath(), 1, saved), effectstate::Read::kOk);
    EXPECT_EQ(saved.bytes, turned);
    d.OnStop();
}

} // namespace

namespace {

// An entry that crashes while loading stays in the list and is tried again at each Start, and when
// added while streaming it is not spliced in; each time the status line names it and why, and the
// other entries play.
TEST_F(ChainTest, AnEntryThatCrashesWhileLoadingIsToldAndTheOthersPlay) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    AddPluginFile(TAVI_HOSTILE_DIR "/crash_in_host.so", "Crashy"); // passes the scan
    WriteFile("Config.ini", "[Control]\nUseVst=1\nIsolate=1\n[Plugins]\nVst=Alpha\nBank=Half\nChain=3\nVst2=Crashy\n"
                            "Vst3=Beta\nBank3=Double\n");
    CTaviDlg& d = Init();
    const auto expectTold = [&](const QString& status) {
        EXPECT_TRUE(status.startsWith(QString::fromUtf8("插件“Crashy”加载失败（"))) << status.toStdString();
        EXPECT_TRUE(status.contains(QString::fromUtf8("signal 11"))) << status.toStdString(); // why
        EXPECT_TRUE(status.endsWith(QString::fromUtf8("，已跳过，其余音效照常"))) << status.toStdString();
    };
    // The others play: blocks go through their hosts without a fault, and the words stay.
    const auto expectOthersPlay = [&] {
        ASSERT_TRUE(d.Engine()->IsRunning());
        EXPECT_EQ(Running(d), (std::vector<std::string>{"Alpha", "Beta"}));
        const QString status = d.StatusText();
        const std::uint64_t from = d.Engine()->Stats().blocks;
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.Engine()->Stats().blocks > from + 10; }, 3000));
        EXPECT_EQ(d.RunningChain()->FaultCount(), 0u);
        EXPECT_EQ(d.StatusText(), status);
    };
    for (const char* start : {"the first Start", "the next Start"}) {
        SCOPED_TRACE(start);
        StartLoaded(d);
        EXPECT_EQ(Entries(d), (std::vector<std::string>{"Alpha/Half", "Crashy/", "Beta/Double"}));
        expectTold(d.StatusText());
        expectOthersPlay();
        d.OnStop();
    }
    // Taken out of the list, then added back while the others stream.
    d.Item<QListWidget>(CTaviDlg::kChainList)->setCurrentRow(1);
    d.OnChainRemove();
    StartLoaded(d);
    ASSERT_TRUE(ChooseByNames(d, "Crashy", ""));
    d.OnChainAdd();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.IsLoading(); }, 30000)); // it loads while the others stream
    ASSERT_EQ(d.Chain().size(), 3u);
    EXPECT_EQ(d.Chain().back().key, "Crashy"); // listed, with the tree's program
    expectTold(d.StatusText());
    expectOthersPlay();
    d.OnStop();
}

} // namespace
