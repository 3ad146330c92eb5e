// The main dialog in-process: controls, start-up, the stopped/running state table, Start,
// Stop, the exit sequence and Config.ini as the dialog reads and writes it.
#include "DialogFixture.h"

#include "CDialogUnits.h"
#include "CDlgLogo.h"
#include "CEffectChain.h"
#include "CIsolatedHost.h"
#include "CStreamEngine.h"
#include "CTaviApp.h"
#include "CTreeOptionsCtrl.h"
#include "CVstDlg.h"
#include "CVstHost.h"
#include "OpcodeLog.h"
#include "sound_servers.h"
#include "plugin_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QWheelEvent>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

const std::string kFixtures = TAVI_VST_FIXTURE_DIR;
const std::string kTaviEditorFixtures = TAVI_EDITOR_FIXTURE_DIR;
const std::string kGain = kFixtures + "/gain.so";         // programs Unity, Half, Double
const std::string kEmpty = kFixtures + "/empty_first.so"; // first program name empty: 0 programs

using DialogTest = DialogFixture;

// Enabled state of every control the state table names.
void ExpectState(CTaviDlg& d, bool running, bool hasPlugin, bool hostCreated) {
    // Each row pairs a control id with the enabled state the table expects, worked out from the
    // three flags. Example: running with no plug-in gives Start off, Stop on, Effect mode off and
    // Plug-in settings off.
    struct Row {
        int id;
        bool enabled;
    } rows[] = {
        {CTaviDlg::kStart, !running},
        {CTaviDlg::kStop, running},
        {CTaviDlg::kInputList, !running},
        {CTaviDlg::kOutputList, !running},
        {CTaviDlg::kBufferSlider, !running},
        {CTaviDlg::kInstall, !running},
        {CTaviDlg::kRemove, !running},
        {CTaviDlg::kPassThrough, !running},
        {CTaviDlg::kEffectMode, hasPlugin && !running},
        {CTaviDlg::kPluginSettings, running && hostCreated},
        {CTaviDlg::kVolumeSlider, true},
        {CTaviDlg::kTree, true},
        {CTaviDlg::kManage, true},
        {CTaviDlg::kTopMost, true},
        {CTaviDlg::kSoundSettings, true},
        {CTaviDlg::kVirtualMic, false}, // simulated devices only: no sound server to publish it on
        {CTaviDlg::kMuteOutput, true},
    };
    // The failure message names the control id and the state, so a wrong row in either state shows
    // which control broke the table.
    for (const Row& r : rows)
        EXPECT_EQ(d.Item<QWidget>(r.id)->isEnabled(), r.enabled)
            << "control " << r.id << (running ? " running" : " stopped");
}

// Each control is checked against its rectangle in dialog units, converted to pixels with the
// dialog's own font.
TEST_F(DialogTest, EveryControlSitsAtItsTemplateRectangle) {
    CTaviDlg& d = Init();
    // Dialog units scale with the font, so the expected pixel rectangles follow whatever font the
    // dialog ends up with.
    const CDialogUnits du(d.font());
    // The plug-in tree grew by this much with the search field above it; what lies below it
    // moved down with it, everything else kept its place.
    constexpr int kGrowth = 90;
    // The tree's height works out to 75 + 90 - 71 = 94 units. It took the growth but gave the
    // chain list's share back, while the volume slider beside it took the full 75 + 90 = 165.
    constexpr int kChain = 71; // the chain list under the tree
    struct Rect {
        int id, x, y, w, h;
    } rects[] = {
        {CTaviDlg::kDefaultOutput, 6, 79, 111, 13},  {CTaviDlg::kDefaultInput, 120, 79, 115, 13},
        {CTaviDlg::kSoundSettings, 247, 79, 89, 14}, {CTaviDlg::kTree, 96, 138, 186, 75 + kGrowth - kChain},
        {CTaviDlg::kEffectMode, 49, 138, 43, 15},    {CTaviDlg::kPassThrough, 12, 138, 29, 15},
        {CTaviDlg::kInstall, 23, 158, 42, 12},       {CTaviDlg::kPluginSettings, 23, 173, 42, 12},
        {CTaviDlg::kRemove, 23, 187, 42, 12},        {CTaviDlg::kManage, 23, 201, 42, 12},
        {CTaviDlg::kVolumeSlider, 302, 138, 23, 75 + kGrowth}, {CTaviDlg::kStart, 11, 221 + kGrowth, 43, 13},
        {CTaviDlg::kStop, 65, 221 + kGrowth, 44, 13}, {CTaviDlg::kBufferSlider, 173, 221 + kGrowth, 88, 13},
        {CTaviDlg::kLatency, 271, 221 + kGrowth, 37, 14}, {CTaviDlg::kTopMost, 300, 240 + kGrowth, 49, 11},
        {CTaviDlg::kAdvert, 0, 0, 349, 56},
        {CTaviDlg::kVirtualMic, 214, 62, 84, 9},     {CTaviDlg::kMuteOutput, 300, 62, 46, 9},
        {CTaviDlg::kChainList, 96, 236, 145, 68},
        {CTaviDlg::kChainAdd, 245, 236, 37, 12},     {CTaviDlg::kChainRemove, 245, 250, 37, 12},
        {CTaviDlg::kChainUp, 245, 264, 37, 12},      {CTaviDlg::kChainDown, 245, 278, 37, 12},
        {CTaviDlg::kChainBypass, 245, 292, 37, 12},
    };
    // ASSERT_NE stops at a missing control, so geometry() is never called on null. The id in each
    // message tells which rectangle differs.
    for (const Rect& r : rects) {
        QWidget* w = d.Item<QWidget>(r.id);
        ASSERT_NE(w, nullptr) << r.id;
        EXPECT_EQ(w->geometry(), du.ToPixels(r.x, r.y, r.w, r.h)) << r.id;
    }
    // Drop-downs: the rectangle's height is that of the open list; position and width hold.
    // Input and output side by side, both shown, within the input's old row.
    for (const Rect& r :
         {Rect{CTaviDlg::kInputList, 87, 101, 106, 63}, Rect{CTaviDlg::kOutputList, 235, 101, 101, 66}}) {
        // A combo box's template height is that of its open list, so only the top-left and the
        // width are compared, not the closed height.
        QWidget* list = d.Item<QWidget>(r.id);
        EXPECT_EQ(list->geometry().topLeft(), du.ToPixels(r.x, r.y, r.w, r.h).topLeft()) << r.id;
        EXPECT_EQ(list->width(), du.ToPixels(r.x, r.y, r.w, r.h).width()) << r.id;
        EXPECT_TRUE(list->isVisibleTo(&d)) << r.id;
    }
    // The input list must end at or before the left edge of the 35-unit field at x 197, so the two
    // never overlap.
    EXPECT_LE(d.Item<QWidget>(CTaviDlg::kInputList)->geometry().right(),
              du.ToPixels(197, 101, 35, 12).left());
    // The whole dialog is 351 by 252 + 90 = 342 dialog units. This is the template's height plus
    // the tree's growth.
    EXPECT_EQ(d.size(), QSize(du.X(351), du.Y(252 + kGrowth)));
    // The search field is found by object name, as it has no control id.
    auto* search = d.findChild<QLineEdit*>(QStringLiteral("search"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->geometry(), du.ToPixels(96, 123, 186, 13));
    // The title and the button captions are fixed texts and are compared exactly.
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Lumo Miravox VST Host 1.0"));
    EXPECT_EQ(d.Item<QPushButton>(CTaviDlg::kStart)->text(), QString::fromUtf8("开始输出"));
    EXPECT_EQ(d.Item<QPushButton>(CTaviDlg::kSoundSettings)->text(),
              QString::fromUtf8("设置系统默认音频设备"));
}

// With no Config.ini, every control must show its built-in default, and nothing may be written
// until exit.
TEST_F(DialogTest, FirstRunWithoutConfigShowsEveryDefault) {
    AddPluginFile(kGain, "Gain");
    CTaviDlg& d = Init();
    EXPECT_TRUE(d.Item<QRadioButton>(CTaviDlg::kPassThrough)->isChecked());
    EXPECT_FALSE(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isChecked());
    // Effect mode stays selectable whenever at least one plug-in is listed, even though
    // pass-through is the default.
    EXPECT_TRUE(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isEnabled()); // a plug-in is listed
    // Slider step 3 gives (3 + 1) * 480 = 1920 for the engine. The latency text is 1920 / 192 =
    // 10.0 ms.
    EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kBufferSlider)->value(), 3);
    EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kLatency)->text(), "10.0 ms");
    EXPECT_EQ(d.Engine()->BufferSize(), 1920);
    // The volume slider runs inverted: engine volume is 100 minus the slider value, so 0 gives
    // 100.
    EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kVolumeSlider)->value(), 0);
    EXPECT_EQ(d.Engine()->Volume(), 100);
    EXPECT_FALSE(d.Item<QCheckBox>(CTaviDlg::kTopMost)->isChecked());
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(d.Item<QCheckBox>(CTaviDlg::kVirtualMic)->isChecked());
    EXPECT_FALSE(d.Item<QCheckBox>(CTaviDlg::kMuteOutput)->isChecked());
    // Without a sound server the option says why it cannot be had.
    EXPECT_TRUE(d.Item<QCheckBox>(CTaviDlg::kVirtualMic)->toolTip().contains(QStringLiteral("PipeWire")));
    EXPECT_EQ(d.Skin(), 0);
    // Sorted lists, first entries selected.
    EXPECT_EQ(d.Item<QComboBox>(CTaviDlg::kInputList)->currentText(), "Simulated Line In");
    EXPECT_EQ(d.Item<QComboBox>(CTaviDlg::kOutputList)->currentText(), "Simulated HDMI");
    const ChosenPlugin chosen = FindChosen(d);
    EXPECT_EQ(chosen.pluginName, "Gain");
    EXPECT_EQ(chosen.programName, "Unity");
    // Stopped, a plug-in listed, no host created yet.
    ExpectState(d, false, true, false);
    EXPECT_FALSE(d.Splash().isVisible());
    // The splash stays hidden at rest, but its pause is at least 500 ms, so a shown splash does
    // not merely flash.
    EXPECT_GE(d.SplashPauseMs(), 500);
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(std::filesystem::exists("Config.ini")); // only the exit writes it
}

// A first start offers Tavi's own reverb, not whatever sorts first, on a program that keeps the
// singer's voice; a stored choice still wins.
TEST_F(DialogTest, FirstRunChoosesKessaOnAProgramThatKeepsTheVoice) {
    // The same gain file listed as Aardvark sorts before Kessa. This proves the choice is not
    // simply the first entry.
    AddPluginFile(kGain, "Aardvark");
    AddPluginFile(KESSA_PLUGIN, "Kessa");
    {
        CTaviDlg& d = Init();
        const ChosenPlugin chosen = FindChosen(d);
        EXPECT_EQ(chosen.key, "Kessa");
        EXPECT_EQ(chosen.programName, "Insert - Natural Hall");
        // The first dialog is destroyed without OnExit, so nothing is saved and the Config.ini
        // written next is the only stored choice.
        dlg_.reset();
    }
    WriteFile("Config.ini", "[Plugins]\nVst=Aardvark\nBank=Half\n");
    CTaviDlg& d = Init();
    EXPECT_EQ(FindChosen(d).key, "Aardvark");
    EXPECT_EQ(FindChosen(d).programName, "Half");
}

// The search field: typing filters the tree, Enter goes to the first plug-in found, Esc clears
// the text; neither asks to leave, as Enter and Esc elsewhere do.
TEST_F(DialogTest, TheSearchFieldFiltersAndItsKeysStayInIt) {
    // Two copies of the gain fixture under different names give the filter two entries to tell
    // apart.
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    CTaviDlg& d = Init();
    d.show();
    auto* search = d.findChild<QLineEdit*>(QStringLiteral("search"));
    ASSERT_NE(search, nullptr);
    // The field needs focus so that the key clicks and Enter/Esc reach it rather than the dialog.
    search->setFocus();
    QTest::keyClicks(search, "b");
    // The clear button is the line edit's own child tool button, and it shows once there is text.
    auto* clear = search->findChild<QToolButton*>();
    ASSERT_NE(clear, nullptr) << "no clear button";
    EXPECT_TRUE(clear->isVisible()) << "the clear button shows with the first letter";
    QTest::keyClicks(search, "et");
    QTreeWidgetItem* alpha = CTreeOptionsCtrl::FindChildByText(PluginRoot(d.OptionTree()), "Alpha");
    QTreeWidgetItem* beta = CTreeOptionsCtrl::FindChildByText(PluginRoot(d.OptionTree()), "Beta");
    // With "bet" typed, only the entry containing it stays visible.
    EXPECT_TRUE(alpha->isHidden());
    EXPECT_FALSE(beta->isHidden());
    // Enter moves the tree's current item to the first visible plug-in and hands focus to the
    // tree.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(d.OptionTree().currentItem(), beta);
    EXPECT_EQ(d.focusWidget(), &d.OptionTree());
    search->setFocus();
    // Esc empties the field, and the filter goes with it, so hidden entries reappear.
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(alpha->isHidden());
    // No message box and no exit flag: the keys were consumed by the field before the dialog's own
    // Enter/Esc handling.
    EXPECT_TRUE(messages_.empty()) << "no exit question";
    EXPECT_FALSE(d.IsExiting());
}

TEST_F(DialogTest, WithoutPluginsEffectModeStaysOffAndStartPassesThrough) {
    // UseVst=1 asks for effect mode, but with no plug-in listed the dialog must fall back to
    // pass-through.
    WriteFile("Config.ini", "[Control]\nUseVst=1\n");
    CTaviDlg& d = Init();
    EXPECT_FALSE(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isEnabled());
    EXPECT_TRUE(d.Item<QRadioButton>(CTaviDlg::kPassThrough)->isChecked());
    QTest::mouseClick(d.Item<QPushButton>(CTaviDlg::kStart), Qt::LeftButton);
    ASSERT_TRUE(d.Engine()->IsRunning());
    // Start in pass-through creates no host at all.
    EXPECT_EQ(d.VstHost(), nullptr);
    ExpectState(d, true, false, false);
    QTest::mouseClick(d.Item<QPushButton>(CTaviDlg::kStop), Qt::LeftButton);
    ExpectState(d, false, false, false);
}

TEST_F(DialogTest, StartAndStopFollowTheStateTable) {
    AddPluginFile(kGain, "Gain");
    // BufferSize=1 gives (1 + 1) * 480 = 960. Bank=Double picks the gain fixture's third program.
    WriteFile("Config.ini", "[Control]\nUseVst=1\nBufferSize=1\n[Plugins]\nVst=Gain\nBank=Double\n");
    CTaviDlg& d = Init();
    ASSERT_TRUE(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isChecked());
    StartLoaded(d);
    ASSERT_TRUE(d.Engine()->IsRunning());
    ASSERT_NE(d.VstHost(), nullptr);
    // The engine runs through the very host the dialog holds, not a copy.
    EXPECT_EQ(d.Engine()->EffectHost(), d.VstHost());
    EXPECT_EQ(d.Engine()->BufferSize(), 960);
    ExpectState(d, true, true, true);
    EXPECT_TRUE(messages_.empty());
    // The buffer slider is not handed to a running engine; the volume is.
    d.Item<QSlider>(CTaviDlg::kVolumeSlider)->setValue(25);
    // Only the release hands the volume over. Slider 25 becomes engine volume 100 - 25 = 75 while
    // streaming.
    d.OnVolumeReleased();
    EXPECT_EQ(d.Engine()->Volume(), 75);

    // Stop destroys the host and clears the engine's pointer to it, so no dangling host is left in
    // the engine.
    d.OnStop();
    EXPECT_FALSE(d.Engine()->IsRunning());
    EXPECT_EQ(d.VstHost(), nullptr);
    EXPECT_EQ(d.Engine()->EffectHost(), nullptr);
    ExpectState(d, false, true, false);
}

TEST_F(DialogTest, StartWithAPluginThatNoLongerLoadsStreamsPassThrough) {
    AddPluginFile(kGain, "Gain");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n");
    CTaviDlg& d = Init();
    // The file goes away between the scan and Start.
    ASSERT_EQ(d.PluginPaths().size(), 1u);
    // Replacing the scanned path with one that does not exist makes the load fail at Start, as a
    // file deleted after the scan would.
    d.PluginPaths()[0] = (dir_ / "Plugins" / "Gone.so").string();
    StartLoaded(d);
    // Exactly one box is shown. Its text is the fixed prefix followed by the loader's own error
    // for that path.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "VST插件加载失败！\n" + d.PluginPaths()[0] +
                                ": cannot open shared object file: No such "
                                "file or directory"); // the fixed text, then the loader's reason
    // A failed load still streams. The host object exists but holds nothing, which is why Plug-in
    // settings counts as host-created and stays enabled.
    EXPECT_TRUE(d.Engine()->IsRunning());
    ASSERT_NE(d.VstHost(), nullptr);
    EXPECT_FALSE(d.VstHost()->IsLoaded());
    EXPECT_EQ(d.StatusText(), QString::fromUtf8("插件“Gain”加载失败，声音直通输出（未加音效）"));
    ExpectState(d, true, true, true);
    // With nothing loaded, asking for the settings must open no editor.
    d.OnPluginSettings(); // nothing loaded: no window, no crash
    EXPECT_EQ(d.Editor(), nullptr);
    d.OnStop();
}

TEST_F(DialogTest, StartAfterTheChosenPluginWasRemovedPassesThrough) {
    AddPluginFile(kGain, "A");
    AddPluginFile(kGain, "B");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n");
    CTaviDlg& d = Init();
    const std::vector<QTreeWidgetItem*> plugins = CTreeOptionsCtrl::Choices(PluginRoot(d.OptionTree()));
    ASSERT_EQ(plugins.size(), 2u);
    // Making the chosen plug-in the tree's current item lets OnRemove take it out of the list.
    d.OptionTree().setCurrentItem(plugins[0]); // the chosen one
    OnRemove(d);
    // After removal no plug-in carries the choice, and FindChosen reports index -1.
    ASSERT_EQ(FindChosen(d).plugin, -1);
    ASSERT_TRUE(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isChecked());
    StartLoaded(d);
    EXPECT_TRUE(d.Engine()->IsRunning());
    EXPECT_EQ(d.VstHost(), nullptr);
    // The missing choice is reported in the status line only, and no host is made.
    EXPECT_TRUE(messages_.empty()); // told in the status line, not in a box
    EXPECT_EQ(d.StatusText(), QString::fromUtf8("所选插件已从列表中删除，声音直通输出（未加音效）"));
    d.OnStop();
    // Chosen again: the next Start runs it and the line is clear.
    d.OptionTree().ChooseRadio(CTreeOptionsCtrl::Choices(PluginRoot(d.OptionTree()))[0]);
    StartLoaded(d);
    ASSERT_NE(d.VstHost(), nullptr);
    EXPECT_TRUE(d.StatusText().isEmpty());
    d.OnStop();
}

TEST_F(DialogTest, APluginWithoutProgramsKeepsItsCurrentProgramAtStart) {
    AddPluginFile(kEmpty, "Empty");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n");
    CTaviDlg& d = Init();
    // The empty-first fixture lists no programs, so the chosen program index is -1 and Start must
    // not try to set one.
    const ChosenPlugin chosen = FindChosen(d);
    EXPECT_EQ(chosen.plugin, 0);
    EXPECT_EQ(chosen.program, -1);
    StartLoaded(d);
    ASSERT_NE(d.VstHost(), nullptr);
    EXPECT_TRUE(d.VstHost()->IsLoaded());
    EXPECT_TRUE(d.Engine()->IsRunning());
    d.OnStop();
}

// On the sound servers of a Linux desktop, each started privately here: the lists show the
// server's devices by their own names (a first start takes PipeWire's defaults, which the fields
// above them show), Start streams through the chosen ones with the virtual microphone, and
// Config.ini brings them back at the next start.
TEST_F(DialogTest, ServerDevicesAreListedStreamedAndRestoredFromConfigIni) {
    // Each server is tried with the device names its test setup publishes. JACK names both sides
    // the same.
    struct Server {
        const char* driver;
        const char* input;
        const char* output;
    } servers[] = {{"pipewire", "Karaoke Mic", "Karaoke Sink"}, {"jack", "system (JACK)", "system (JACK)"}};
    // The count of servers that actually started; if none did, the whole test is reported as
    // skipped, not passed.
    int ran = 0;
    for (const Server& server : servers) {
        SCOPED_TRACE(server.driver);
        // Both private servers are constructed on each pass, but only the one for this driver is
        // started.
        soundservers::PrivatePipeWire pipewire;
        soundservers::PrivateJack jack;
        const bool onJack = std::string(server.driver) == "jack";
        // An empty reason means the server started; any text is why it could not.
        const std::string why = onJack ? jack.Start(480) : pipewire.Start();
        if (!why.empty()) {
            std::printf("%s skipped: %s\n", server.driver, why.c_str());
            continue;
        }
        ++ran;
        // Enter is needed only for PipeWire, before the driver is chosen.
        if (!onJack) pipewire.Enter();
        ksp::SelectDrivers(server.driver);
        // Wireplumber publishes the nodes a moment after they are made.
        ASSERT_TRUE(soundservers::WaitUntil([] { return ksp::ListDevices().size() >= 2; }, 5000));
        if (!onJack) {
            // A sink listed before the desktop's default one: a first start takes the default.
            soundservers::Run(pipewire.ShellEnv() + "pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                              "object.linger=true node.name=another-sink node.description=\"Another Sink\" "
                              "media.class=Audio/Sink audio.position=[FL FR] }'");
            ASSERT_TRUE(soundservers::WaitUntil([&] { return !pipewire.NodeId("another-sink").empty(); }, 5000));
            // The karaoke sink is made the desktop default, and the wait confirms the new default
            // is visible before the dialog starts.
            soundservers::Run(pipewire.ShellEnv() + "wpctl set-default " + pipewire.NodeId("karaoke-sink"));
            ASSERT_TRUE(soundservers::WaitUntil(
                [] { return ksp::DesktopDefaultDevices().output == soundservers::PrivatePipeWire::kSink; }, 5000));
        }
        // UseVst=0 keeps plug-ins out, so only the devices and the microphone options are under
        // test.
        WriteFile("Config.ini", "[Control]\nUseVst=0\n");
        {
            CTaviDlg& d = Init();
            auto* input = d.Item<QComboBox>(CTaviDlg::kInputList);
            auto* output = d.Item<QComboBox>(CTaviDlg::kOutputList);
            if (!onJack) {
                EXPECT_EQ(input->currentText().toStdString(), server.input);
                EXPECT_EQ(output->currentText().toStdString(), server.output);
                // One timer tick fills the two default-device fields from the server's defaults.
                d.OnTimer();
                EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kDefaultOutput)->text().toStdString(), server.output);
                EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kDefaultInput)->text().toStdString(), server.input);
            }
            // The server's devices are chosen explicitly for both servers. Under JACK this is the
            // only check, since no first-start default is asserted there.
            const int in = input->findText(QString::fromUtf8(server.input));
            const int out = output->findText(QString::fromUtf8(server.output));
            ASSERT_GE(in, 0) << input->count() << " inputs, the first " << input->itemText(0).toStdString();
            ASSERT_GE(out, 0) << output->count() << " outputs, the first " << output->itemText(0).toStdString();
            input->setCurrentIndex(in);
            // Setting the index alone does not emit activated; the dialog acts on activated, so
            // the test emits it as a user's pick would.
            emit input->activated(in);
            output->setCurrentIndex(out);
            emit output->activated(out);
            // The voice also goes to a virtual microphone, and only there.
            auto* mic = d.Item<QCheckBox>(CTaviDlg::kVirtualMic);
            // The virtual-microphone option is enabled only when a sound server can publish it;
            // the simulated driver keeps it off, as ExpectState shows.
            ASSERT_TRUE(mic->isEnabled());
            mic->setChecked(true);
            d.Item<QCheckBox>(CTaviDlg::kMuteOutput)->setChecked(true);
            StartLoaded(d);
            ASSERT_TRUE(d.Engine()->IsRunning()) << (messages_.empty() ? "" : messages_.back());
            EXPECT_NE(d.Engine()->VirtualMicPin(), nullptr);
            EXPECT_TRUE(d.Engine()->OutputMuted());
            // The option is disabled while streaming, since it takes effect only when output
            // starts.
            EXPECT_FALSE(mic->isEnabled()) << "it applies at a start: not changed while streaming";
            // More than 20 processed blocks show that audio actually flowed through the chosen
            // devices before Stop.
            EXPECT_TRUE(QTest::qWaitFor([&] { return d.Engine()->Stats().blocks.load() > 20; }, 5000));
            d.OnStop();
            // OnExit writes Config.ini, and the reset destroys the dialog before the file is read.
            ASSERT_TRUE(d.OnExit());
            dlg_.reset();
        }
        const std::string ini = ReadFile("Config.ini");
        EXPECT_NE(ini.find(std::string("Input=") + server.input), std::string::npos) << ini;
        EXPECT_NE(ini.find(std::string("Output=") + server.output), std::string::npos) << ini;
        EXPECT_NE(ini.find("VirtualMic=1"), std::string::npos) << ini;
        EXPECT_NE(ini.find("MuteOutput=1"), std::string::npos) << ini;
        CTaviDlg& again = Init();
        EXPECT_TRUE(again.Item<QCheckBox>(CTaviDlg::kVirtualMic)->isChecked());
        EXPECT_TRUE(again.Item<QCheckBox>(CTaviDlg::kMuteOutput)->isChecked());
        EXPECT_EQ(again.Item<QComboBox>(CTaviDlg::kInputList)->currentText().toStdString(), server.input);
        EXPECT_EQ(again.Item<QComboBox>(CTaviDlg::kOutputList)->currentText().toStdString(), server.output);
        dlg_.reset();
        // The simulated driver is restored so that the next pass, and later tests, do not list
        // server devices.
        ksp::SelectDrivers("sim");
    }
    // Reached only when every server printed its reason and was skipped.
    if (ran == 0) GTEST_SKIP() << "no sound server could be started here";
}

TEST_F(DialogTest, TheOutputFollowsTheInputToItsCardOrStaysAndTheUserMayChangeIt) {
    // The stored output is kept when it is here; re-picking an input moves it only to the
    // input's own card (a simulated device's card is its name).
    WriteFile("Config.ini", "[Device]\nInput=Simulated Mic\nOutput=Simulated Speakers\n");
    CTaviDlg& d = Init();
    auto* input = d.Item<QComboBox>(CTaviDlg::kInputList);
    auto* output = d.Item<QComboBox>(CTaviDlg::kOutputList);
    // Selecting by name and emitting activated reproduces a user's pick. The ASSERT returns from
    // the lambda only, so the next check reports the failure.
    auto choose = [&](QComboBox* list, const char* name) {
        const int index = list->findText(QString::fromUtf8(name));
        ASSERT_GE(index, 0) << name;
        list->setCurrentIndex(index);
        emit list->activated(index);
    };
    EXPECT_EQ(output->currentText(), "Simulated Speakers");
    // Line In has no render side on its card, so the output stays where it was.
    choose(input, "Simulated Line In"); // no render side: stays
    EXPECT_EQ(output->currentText(), "Simulated Speakers");
    // The headset card has both sides, so picking its input moves the output to the same card.
    choose(input, "Simulated USB Headset"); // the same card's render side
    EXPECT_EQ(output->currentText(), "Simulated USB Headset");
    // Going back to the Mic, a card with no render side of its own, leaves the output on the
    // headset.
    choose(input, "Simulated Mic");
    EXPECT_EQ(output->currentText(), "Simulated USB Headset");

    // The user's own choice of output is what Start uses and what is stored.
    ASSERT_TRUE(output->isVisibleTo(&d) && output->isEnabled());
    choose(output, "Simulated HDMI");
    StartLoaded(d);
    ASSERT_TRUE(d.Engine()->IsRunning());
    // RenderDeviceIndex indexes RenderDeviceNames, so this names the device the engine opened, not
    // just what the list shows.
    EXPECT_EQ(d.Engine()->RenderDeviceNames()[static_cast<std::size_t>(d.Engine()->RenderDeviceIndex())],
              "Simulated HDMI");
    d.OnStop();
    ASSERT_TRUE(d.OnExit());
    EXPECT_NE(ReadFile("Config.ini").find("Output=Simulated HDMI"), std::string::npos)
        << ReadFile("Config.ini");
    dlg_.reset();

    // Nothing stored for the output (or not here now): the input's card's, when it has one.
    for (const char* stored : {"", "Output=Simulated Gone\n"}) {
        WriteFile("Config.ini", std::string("[Device]\nInput=Simulated USB Headset\n") + stored);
        EXPECT_EQ(Init().Item<QComboBox>(CTaviDlg::kOutputList)->currentText(), "Simulated USB Headset")
            << stored;
        dlg_.reset();
    }
}

// Devices that come and go while Tavi runs: the lists follow, the user's choice stays; a chosen
// device that went away stays chosen and marked, Start says it is not connected, and once it is
// back Start uses it. While streaming the lists stand still until Stop.
TEST_F(DialogTest, DeviceListsFollowDevicesThatComeAndGoKeepingTheChoice) {
    // A device set without the headset or HDMI, swapped in while the dialog runs.
    const std::string withoutHeadset = "capture name=\"Simulated Mic\" source=tone\n"
                                       "render name=\"Simulated Speakers\" sink=null\n";
    CTaviDlg& d = Init();
    auto* input = d.Item<QComboBox>(CTaviDlg::kInputList);
    auto* output = d.Item<QComboBox>(CTaviDlg::kOutputList);
    // Joins a list's entries with '|' so a whole list compares in one string.
    auto entries = [](QComboBox* list) {
        QStringList all;
        for (int i = 0; i < list->count(); ++i) all << list->itemText(i);
        return all.join(QStringLiteral("|")).toStdString();
    };
    for (QComboBox* list : {input, output})
        list->setCurrentIndex(list->findText(QStringLiteral("Simulated USB Headset")));
    // A device that went away is shown under its name plus a fixed mark, rather than being
    // dropped.
    const QString absent = QString::fromUtf8("Simulated USB Headset（未连接）");

    ASSERT_TRUE(ksp::SetSimulatedDevices(withoutHeadset));
    // The list updates asynchronously after the device change, so the test polls for up to 3
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return output->currentText() == absent; }, 3000)) << entries(output);
    EXPECT_EQ(entries(output), "Simulated Speakers|Simulated USB Headset（未连接）");
    EXPECT_EQ(input->currentText(), absent) << entries(input);
    // Start refuses to open an absent output, leaves the engine stopped and names the device in
    // the status line.
    d.OnStart();
    EXPECT_FALSE(d.Engine()->IsRunning());
    EXPECT_EQ(d.StatusText(), QString::fromUtf8("输出设备“Simulated USB Headset”未连接：请连接它，或选择其他设备"));
    // The absent device's plain name is what gets stored, without the mark.
    ASSERT_TRUE(d.WriteSettings("Config.ini"));
    EXPECT_NE(ReadFile("Config.ini").find("Output=Simulated USB Headset\n"), std::string::npos) << ReadFile("Config.ini");

    // kDevices restores the full simulated set. The mark then disappears and the choice still
    // stands.
    ASSERT_TRUE(ksp::SetSimulatedDevices(kDevices));
    EXPECT_TRUE(QTest::qWaitFor([&] { return output->currentText() == "Simulated USB Headset"; }, 3000))
        << entries(output);
    EXPECT_EQ(entries(output), "Simulated HDMI|Simulated Speakers|Simulated USB Headset");
    EXPECT_EQ(input->currentText(), "Simulated USB Headset");
    d.OnStart();
    ASSERT_TRUE(d.Engine()->IsRunning());
    EXPECT_EQ(d.Engine()->RenderDeviceNames()[static_cast<std::size_t>(d.Engine()->RenderDeviceIndex())],
              "Simulated USB Headset");

    ASSERT_TRUE(ksp::SetSimulatedDevices(withoutHeadset + "render name=\"Simulated Dock\" sink=null\n"));
    // Waiting twice the settle time is long enough for a change to show, had the lists been
    // updating during streaming.
    QTest::qWait(CTaviDlg::kDeviceSettleMs * 2);
    EXPECT_EQ(entries(output), "Simulated HDMI|Simulated Speakers|Simulated USB Headset") << "changed while streaming";
    d.OnStop();
    // After Stop the pending change applies: Dock appears, HDMI goes, and the chosen headset is
    // kept with its mark.
    EXPECT_EQ(entries(output), "Simulated Dock|Simulated Speakers|Simulated USB Headset（未连接）");
}

// On a real server: a sink made mid-run (a headset plugged in) appears in the output list and
// disappears when destroyed; a virtual microphone another Tavi publishes is no input to choose.
TEST_F(DialogTest, ASinkMadeMidRunOnPipeWireAppearsAndDisappears) {
    soundservers::PrivatePipeWire pipewire;
    const std::string why = pipewire.Start();
    // Without a private PipeWire server the test has nothing to run against.
    if (!why.empty()) GTEST_SKIP() << "no private PipeWire server: " << why;
    pipewire.Enter();
    ksp::SelectDrivers("pipewire");
    ASSERT_TRUE(soundservers::WaitUntil([] { return ksp::ListDevices().size() >= 2; }, 5000));
    CTaviDlg& d = Init();
    auto* input = d.Item<QComboBox>(CTaviDlg::kInputList);
    auto* output = d.Item<QComboBox>(CTaviDlg::kOutputList);
    const QString headset = QStringLiteral("Headset");
    // A null sink stands for a headset plugged in. object.linger keeps the node after pw-cli
    // exits.
    soundservers::Run(pipewire.ShellEnv() + "pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                                            "object.linger=true node.name=headset node.description=Headset "
                                            "media.class=Audio/Sink audio.position=[FL FR] }'");
    EXPECT_TRUE(QTest::qWaitFor([&] { return output->findText(headset) >= 0; }, 5000));
    // Destroying the node must remove it from the list, as an unplugged headset would.
    ASSERT_TRUE(pipewire.DestroyNode("headset"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return output->findText(headset) < 0; }, 5000));

    HRESULT hr = S_OK;
    // A filter published as a virtual microphone under the name another Tavi would use. Its pin
    // makes the node exist on the server.
    CKsAudRenFilter filter("pipewire:publish:tavi-mic", &hr, ksp::kVirtualMicDescription);
    ASSERT_EQ(filter.Instantiate(), S_OK);
    ASSERT_EQ(filter.EnumeratePins(), S_OK);
    // PCM, 2 channels, 48000 Hz, 192000 bytes per second (48000 × 4), 4-byte frames, 16 bits.
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    std::unique_ptr<CKsAudPin> otherTavisMic(filter.CreateRenderPin(&wfx));
    ASSERT_TRUE(otherTavisMic);
    // Opening the list makes the dialog list devices again, so the freshly published microphone
    // would appear if it were not filtered out.
    input->showPopup(); // opening a list lists again
    input->hidePopup();
    // Only the server's own source remains; the other Tavi's microphone is not offered as an
    // input.
    EXPECT_EQ(input->count(), 1) << input->itemText(0).toStdString();
    EXPECT_EQ(input->itemText(0).toStdString(), soundservers::PrivatePipeWire::kSource);
    // The pin is closed and the dialog destroyed before the driver returns to sim. Nothing then
    // outlives the private server.
    otherTavisMic->ClosePin();
    dlg_.reset();
    ksp::SelectDrivers("sim");
}

TEST_F(DialogTest, StartIsDisabledWithoutDevices) {
    // Only a render device is present, so no input exists and Start must be disabled from the
    // outset.
    ASSERT_TRUE(ksp::SetSimulatedDevices("render name=\"Simulated Speakers\" sink=null\n"));
    CTaviDlg& d = Init();
    EXPECT_FALSE(d.Item<QPushButton>(CTaviDlg::kStart)->isEnabled());
    EXPECT_FALSE(d.Item<QPushButton>(CTaviDlg::kStop)->isEnabled());
}

TEST_F(DialogTest, DefaultDeviceFieldsShowTheFixedTextsWithoutASoundSystemDefault) {
    CTaviDlg& d = Init();
    // With the simulated driver there is no system default to show, so the fields keep the fixed
    // placeholder texts.
    d.OnTimer();
    EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kDefaultOutput)->text(), QString::fromUtf8("默认输出音频设备"));
    EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kDefaultInput)->text(), QString::fromUtf8("默认输入音频设备"));
    ASSERT_NE(d.Advert(), nullptr); // created on the first tick, once
    // The advert pointer is kept to show that a second tick reuses it instead of creating another.
    CExplorer_add* advert = d.Advert();
    d.OnTimer();
    EXPECT_EQ(d.Advert(), advert);
}

TEST_F(DialogTest, NoToTheExitQuestionKeepsTheStreamRunning) {
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_TRUE(d.Engine()->IsRunning());
    // The fixture's message handler answers every question with answer_, so No refuses the exit.
    answer_ = QMessageBox::No;
    // close() returning false means the close event was refused and the dialog stays.
    EXPECT_FALSE(d.close());
    EXPECT_EQ(messages_, std::vector<std::string>{"真的要退出?"});
    ASSERT_NE(d.Engine(), nullptr);
    EXPECT_TRUE(d.Engine()->IsRunning());
    // A refused exit saves nothing.
    EXPECT_FALSE(std::filesystem::exists("Config.ini"));

    // Enter and Esc ask the same question; Yes stops, writes the settings and leaves.
    QTest::keyClick(&d, Qt::Key_Escape);
    // Return is sent to the tree, a control that does not consume it, so it reaches the dialog's
    // exit question. With Esc that makes 3 questions in all.
    QTest::keyClick(d.Item<QWidget>(CTaviDlg::kTree), Qt::Key_Return);
    EXPECT_EQ(messages_.size(), 3u);
    EXPECT_TRUE(d.Engine()->IsRunning());
    answer_ = QMessageBox::Yes;
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.IsExiting());
    // On Yes the exit stops the stream and destroys the engine before the settings are written.
    EXPECT_EQ(d.Engine(), nullptr);
    EXPECT_TRUE(std::filesystem::exists("Config.ini"));
}

// Settings that cannot be written are not dropped in silence: the exit says so and offers to
// retry; a retry that works saves them.
TEST_F(DialogTest, ExitSaysWhenTheSettingsCannotBeSavedAndRetries) {
    // A directory named Config.ini makes every attempt to write the file fail.
    std::filesystem::create_directory("Config.ini"); // no settings file can be written there
    CTaviDlg& d = Init();
    // retries_ makes the fixture answer Retry once to the failure box, then give up.
    retries_ = 1;
    // OnExit still returns true after giving up, so the program can leave even with settings
    // unsaved.
    ASSERT_TRUE(d.OnExit());
    ASSERT_EQ(messages_.size(), 3u); // the question, the failure, the failure again after Retry
    EXPECT_NE(messages_[1].find("无法保存设置"), std::string::npos) << messages_[1];
    EXPECT_NE(messages_[1].find("Config.ini"), std::string::npos) << messages_[1];
    EXPECT_EQ(messages_[2], messages_[1]);
    // The directory is left as it was; the failed write removes nothing.
    EXPECT_TRUE(std::filesystem::is_directory("Config.ini"));
}

TEST_F(DialogTest, ExitRetriesUntilTheSettingsAreSaved) {
    std::filesystem::create_directory("Config.ini");
    CTaviDlg& d = Init();
    // The user makes room while the box waits: the retry writes the file.
    appmsg::SetHandler([this](QWidget*, const QString& text, QMessageBox::StandardButtons buttons) {
        messages_.push_back(text.toStdString());
        if (!buttons.testFlag(QMessageBox::Retry)) return QMessageBox::Yes;
        std::filesystem::remove("Config.ini");
        return QMessageBox::Retry;
    });
    ASSERT_TRUE(d.OnExit());
    // The question and one failure box; the retry succeeded, so no second failure is shown.
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_NE(ReadFile("Config.ini").find("[Control]"), std::string::npos);
}

// A Config.ini beyond any size of ours is kept aside, not ignored at every start for ever.
TEST_F(DialogTest, AnOversizedSettingsFileIsKeptAsideAndTheDefaultsSaved) {
    // 5 << 20 is 5 MiB of filler after a Skin line, so if the file were read Skin would become 3.
    const std::string big = "[Control]\nSkin=3\n; " + std::string(5 << 20, 'x') + "\n";
    WriteFile("Config.ini", big);
    CTaviDlg& d = Init();
    // The oversized file is not parsed at all: Skin stays at its default 0.
    EXPECT_EQ(d.Skin(), 0);
    // The original content is kept byte for byte under the .too-large name, and the status line
    // names that file.
    EXPECT_EQ(ReadFile("Config.ini.too-large"), big);
    EXPECT_NE(d.StatusText().toStdString().find("Config.ini.too-large"), std::string::npos)
        << d.StatusText().toStdString();
    ASSERT_TRUE(d.OnExit());
    // Exit writes a fresh Config.ini with the defaults, so the next start finds a normal file.
    EXPECT_NE(ReadFile("Config.ini").find("Skin=0"), std::string::npos);
}

TEST_F(DialogTest, SettingsAreReadAsTheControlsTakeThem) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    // Each case is one Config.ini text with every value the controls and the engine should show
    // after start-up.
    struct Case {
        const char* name;
        const char* ini;
        int buffer;
        const char* latency;
        int volumeSlider;
        int engineVolume;
        const char* input;
        const char* output;
        const char* plugin;
        const char* program;
        bool effect;
        int skin;
    } cases[] = {
        {"clamped high", "[Control]\nBufferSize=30\nVolume=150\n", 24, "62.5 ms", 100, 0, "Simulated Line In",
         "Simulated HDMI", "first", "Unity", false, 0},
        {"clamped low", "[Control]\nBufferSize=-4\nVolume=-1\n", 0, "2.5 ms", 0, 100, "Simulated Line In",
         "Simulated HDMI", "first", "Unity", false, 0},
        {"substring devices", "[Device]\nInput=USB\nOutput=Speak\n", 3, "10.0 ms", 0, 100,
         "Simulated USB Headset", "Simulated Speakers", "first", "Unity", false, 0},
        {"device case matters", "[Device]\nInput=usb\n", 3, "10.0 ms", 0, 100, "Simulated Line In",
         "Simulated HDMI", "first", "Unity", false, 0},
        {"plug-in and program", "[Control]\nUseVst=1\n[Plugins]\nVst=Beta\nBank=Half\n", 3, "10.0 ms", 0, 100,
         "Simulated Line In", "Simulated HDMI", "Beta", "Half", true, 0},
        {"vanished plug-in ignores Bank", "[Control]\nUseVst=7\n[Plugins]\nVst=Gone\nBank=Half\n", 3,
         "10.0 ms", 0, 100, "Simulated Line In", "Simulated HDMI", "first", "Unity", true, 0},
        {"plug-in name is exact", "[Plugins]\nVst=beta\nBank=Half\n", 3, "10.0 ms", 0, 100,
         "Simulated Line In", "Simulated HDMI", "first", "Unity", false, 0},
        {"missing program keeps the first", "[Plugins]\nVst=Beta\nBank=Nope\n", 3, "10.0 ms", 0, 100,
         "Simulated Line In", "Simulated HDMI", "Beta", "Unity", false, 0},
        {"skin out of range", "[Control]\nSkin=9\n", 3, "10.0 ms", 0, 100, "Simulated Line In",
         "Simulated HDMI", "first", "Unity", false, 0},
        {"skin without its file keeps its number", "[Control]\nSkin=4\n", 3, "10.0 ms", 0, 100,
         "Simulated Line In", "Simulated HDMI", "first", "Unity", false, 4},
        {"binary garbage", "\x01\xff[Control\n\x00=\x7f\n", 3, "10.0 ms", 0, 100, "Simulated Line In",
         "Simulated HDMI", "first", "Unity", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("Config.ini", c.ini);
        CTaviDlg& d = Init();
        EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kBufferSlider)->value(), c.buffer);
        EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kLatency)->text(), c.latency);
        // The engine takes (step + 1) * 480 from the slider, so the slider and the engine agree
        // after start-up.
        EXPECT_EQ(d.Engine()->BufferSize(), (c.buffer + 1) * 480);
        EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kVolumeSlider)->value(), c.volumeSlider);
        EXPECT_EQ(d.Engine()->Volume(), c.engineVolume);
        EXPECT_EQ(d.Item<QComboBox>(CTaviDlg::kInputList)->currentText().toStdString(), c.input);
        EXPECT_EQ(d.Item<QComboBox>(CTaviDlg::kOutputList)->currentText().toStdString(), c.output);
        // The folder's listing order decides which plug-in comes first.
        const std::string first = CTreeOptionsCtrl::ItemText(CTreeOptionsCtrl::Choices(PluginRoot(d.OptionTree()))[0]);
        const ChosenPlugin chosen = FindChosen(d);
        EXPECT_EQ(chosen.pluginName, std::string(c.plugin) == "first" ? first : c.plugin);
        EXPECT_EQ(chosen.programName, c.program);
        EXPECT_EQ(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isChecked(), c.effect);
        EXPECT_EQ(d.Item<QRadioButton>(CTaviDlg::kPassThrough)->isChecked(), !c.effect);
        EXPECT_EQ(d.Skin(), c.skin);
        // Each case destroys its dialog without exit, so the next case reads only its own
        // Config.ini.
        dlg_.reset();
    }
    // None of these files, not even the garbage, raises a box.
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DialogTest, SettingsRoundTripKeepsForeignLines) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    // A comment line, an unknown key inside [Control] and a whole foreign section. All three must
    // survive a save.
    WriteFile("Config.ini", "; my notes\n[Control]\nUseVst=0\nExtra=keep\n\n[Mine]\nfoo=bar\n");
    {
        CTaviDlg& d = Init();
        d.Item<QRadioButton>(CTaviDlg::kEffectMode)->setChecked(true);
        d.Item<QSlider>(CTaviDlg::kBufferSlider)->setValue(7);
        d.Item<QSlider>(CTaviDlg::kVolumeSlider)->setValue(40);
        d.Item<QCheckBox>(CTaviDlg::kTopMost)->setChecked(true);
        d.Item<QCheckBox>(CTaviDlg::kMuteOutput)->setChecked(true);
        // Index 1 of the sorted input list and index 2 of the sorted output list are the Mic and
        // the USB Headset, as the expected file shows.
        d.Item<QComboBox>(CTaviDlg::kInputList)->setCurrentIndex(1);
        d.Item<QComboBox>(CTaviDlg::kOutputList)->setCurrentIndex(2);
        QTreeWidgetItem* beta = CTreeOptionsCtrl::FindChildByText(PluginRoot(d.OptionTree()), "Beta");
        ASSERT_NE(beta, nullptr);
        d.OptionTree().ChooseRadio(beta);
        // The program node at index 2 under Beta's first child, stored below as Bank=Double.
        d.OptionTree().ChooseRadio(beta->child(0)->child(2));
        ASSERT_TRUE(d.OnExit());
        dlg_.reset();
    }
    const std::string text = ReadFile("Config.ini");
    // Known keys are rewritten in place, such as UseVst. Missing ones are appended at the end of
    // [Control], after the foreign Extra line. [Device] and [Plugins] come after the foreign
    // section, each preceded by a blank line.
    EXPECT_EQ(text,
              "; my notes\n[Control]\nUseVst=1\nExtra=keep\nBufferSize=7\nVolume=40\nTopMost=1\nSkin=0\n"
              "VirtualMic=0\nMuteOutput=1\n\n[Mine]\nfoo=bar\n\n[Device]\nInput=Simulated Mic\nOutput=Simulated USB Headset\n\n"
              "[Plugins]\nVst=Beta\nBank=Double\n");

    CTaviDlg& d = Init();
    EXPECT_TRUE(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isChecked());
    EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kBufferSlider)->value(), 7);
    EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kVolumeSlider)->value(), 40);
    EXPECT_TRUE(d.Item<QCheckBox>(CTaviDlg::kTopMost)->isChecked());
    // TopMost is applied to the window flags at start-up, not only to the check box.
    EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(d.Item<QCheckBox>(CTaviDlg::kMuteOutput)->isChecked());
    // The stored mute reaches the engine at start-up, not only the check box.
    EXPECT_TRUE(d.Engine()->OutputMuted());
    EXPECT_EQ(d.Item<QComboBox>(CTaviDlg::kInputList)->currentText(), "Simulated Mic");
    EXPECT_EQ(d.Item<QComboBox>(CTaviDlg::kOutputList)->currentText(), "Simulated USB Headset");
    EXPECT_EQ(FindChosen(d).pluginName, "Beta");
    EXPECT_EQ(FindChosen(d).programName, "Double");
}

TEST_F(DialogTest, NothingChosenKeepsTheStoredPluginKeys) {
    AddPluginFile(kGain, "Alpha");
    AddPluginFile(kGain, "Beta");
    WriteFile("Config.ini", "[Plugins]\nVst=Alpha\nBank=Half\n");
    CTaviDlg& d = Init();
    ASSERT_EQ(FindChosen(d).pluginName, "Alpha");
    // Removing the chosen plug-in leaves no choice in the tree.
    d.OptionTree().setCurrentItem(CTreeOptionsCtrl::FindChildByText(PluginRoot(d.OptionTree()), "Alpha"));
    OnRemove(d); // the chosen plug-in: now none carries the choice
    ASSERT_EQ(FindChosen(d).plugin, -1);
    ASSERT_TRUE(d.OnExit());
    const std::string text = ReadFile("Config.ini");
    // With nothing chosen, the stored Vst and Bank keys are written back unchanged rather than
    // being dropped.
    EXPECT_NE(text.find("[Plugins]\nVst=Alpha\nBank=Half\n"), std::string::npos) << text;
}

TEST_F(DialogTest, BadSurroundingsNeitherCrashNorLoseData) {
    // Config.ini is a folder and Plugins is a file: defaults, no plug-ins, exit still works.
    std::filesystem::remove_all("Plugins");
    // Plugins as a plain file and Config.ini as a directory: neither can be used, and the dialog
    // must start with defaults.
    WriteFile("Plugins", "not a folder");
    std::filesystem::create_directory("Config.ini");
    {
        CTaviDlg& d = Init();
        EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kBufferSlider)->value(), 3);
        EXPECT_FALSE(d.Item<QRadioButton>(CTaviDlg::kEffectMode)->isEnabled());
        // Exit still succeeds, even though the settings cannot be written there.
        EXPECT_TRUE(d.OnExit());
        dlg_.reset();
    }
    EXPECT_TRUE(std::filesystem::is_directory("Config.ini"));
    std::filesystem::remove("Config.ini");

    // A read-only Config.ini is read, and left as it is at exit (root writes it anyway).
    const std::string stored = "[Control]\nBufferSize=9\n";
    WriteFile("Config.ini", stored);
    // Owner read only. The dialog must still read the stored buffer step 9.
    std::filesystem::permissions("Config.ini", std::filesystem::perms::owner_read);
    CTaviDlg& d = Init();
    EXPECT_EQ(d.Item<QSlider>(CTaviDlg::kBufferSlider)->value(), 9);
    EXPECT_TRUE(d.OnExit());
    // root ignores the permission bits, so the unchanged-file check runs only where writing really
    // is refused.
    if (access("Config.ini", W_OK) != 0) {
        EXPECT_EQ(ReadFile("Config.ini"), stored);
    }
}

TEST_F(DialogTest, SlidersActWhenTheMouseOrAKeyLetsGo) {
    CTaviDlg& d = Init();
    auto* buffer = d.Item<QSlider>(CTaviDlg::kBufferSlider);
    // setValue only moves the slider. The engine keeps (3 + 1) * 480 = 1920 until a release hands
    // the value over.
    buffer->setValue(9); // moved, not yet released: nothing handed over
    EXPECT_EQ(d.Engine()->BufferSize(), 1920);
    QTest::mouseRelease(buffer, Qt::LeftButton);
    QCoreApplication::processEvents();
    // After release, step 9 gives (9 + 1) * 480 = 4800, shown as 4800 / 192 = 25.0 ms.
    EXPECT_EQ(d.Engine()->BufferSize(), 4800);
    EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kLatency)->text(), "25.0 ms");
    // A key press counts as a release too: step 10 gives 5280 / 192 = 27.5 ms.
    QTest::keyClick(buffer, Qt::Key_Right);
    QCoreApplication::processEvents();
    EXPECT_EQ(buffer->value(), 10);
    EXPECT_EQ(d.Item<QLineEdit>(CTaviDlg::kLatency)->text(), "27.5 ms");

    auto* volume = d.Item<QSlider>(CTaviDlg::kVolumeSlider);
    volume->setValue(30);
    QTest::mouseRelease(volume, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Volume slider 30 gives engine volume 100 - 30 = 70.
    EXPECT_EQ(d.Engine()->Volume(), 70);
}

// Where the handle of slider s is, as the slider itself computes it.
QPoint HandleCentre(QSlider* s) {
    // The option is filled as the slider fills its own, so the style returns the same handle
    // rectangle the slider draws.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.subControls = QStyle::SC_All;
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    // A vertical slider counts as upside down unless its appearance is inverted; a horizontal one
    // only when it is inverted.
    opt.upsideDown = s->orientation() == Qt::Horizontal ? s->invertedAppearance() : !s->invertedAppearance();
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

void Wheel(QSlider* s, int delta) {
    // The event is aimed at the slider's centre in local and global coordinates.
    const QPointF at(s->width() / 2.0, s->height() / 2.0);
    // The vertical angle delta carries the step; 120 is one notch of a standard wheel.
    QWheelEvent wheel(at, s->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &wheel);
}

TEST_F(DialogTest, EveryWayOfMovingASliderAppliesItAndUpdatesItsText) {
    CTaviDlg& d = Init();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    auto* buffer = d.Item<QSlider>(CTaviDlg::kBufferSlider);
    auto* volume = d.Item<QSlider>(CTaviDlg::kVolumeSlider);
    auto* latency = d.Item<QLineEdit>(CTaviDlg::kLatency);
    // Each way is one kind of user input. Every one must end with the engine and the text agreeing
    // with the slider.
    struct Way {
        const char* name;
        std::function<void(QSlider*)> move;
    } ways[] = {
        {"wheel up", [](QSlider* s) { Wheel(s, 120); }},
        {"wheel down", [](QSlider* s) { Wheel(s, -120); }},
        {"arrow key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Up); }},
        {"page key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_PageDown); }},
        {"end key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_End); }},
        {"click on the groove",
         [](QSlider* s) {
             // Far from the handle, at one end of the groove: one page towards it.
             const QPoint handle = HandleCentre(s);
             // A point two pixels from the far end of the groove, on the handle's line, so the
             // click lands on the groove and not on the handle.
             const QPoint end = s->orientation() == Qt::Horizontal ? QPoint(s->width() - 2, handle.y())
                                                                   : QPoint(handle.x(), s->height() - 2);
             QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, end);
         }},
        {"drag and release",
         [](QSlider* s) {
             // The drag starts on the handle itself, so the press grabs it rather than paging.
             const QPoint from = HandleCentre(s);
             const QPoint by =
                 s->orientation() == Qt::Horizontal ? QPoint(s->width() / 4, 0) : QPoint(0, s->height() / 4);
             QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, from);
             // Two moves, half then full, let the slider follow a real drag before the release.
             QTest::mouseMove(s, from + by / 2);
             QTest::mouseMove(s, from + by);
             QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, from + by);
         }},
    };
    for (QSlider* slider : {buffer, volume}) {
        const bool isBuffer = slider == buffer;
        for (const Way& way : ways) {
            const std::string what = std::string(isBuffer ? "buffer, " : "volume, ") + way.name;
            // From the middle, applied: the engine and the text agree with the slider.
            slider->setValue(isBuffer ? 12 : 50);
            isBuffer ? d.OnBufferReleased() : d.OnVolumeReleased();
            const int before = slider->value();
            slider->setFocus();
            way.move(slider);
            QCoreApplication::processEvents();
            // A way that fails to move the slider would make the later checks pass without testing
            // anything, so it stops the loop.
            ASSERT_NE(slider->value(), before) << what << ": the slider did not move";
            if (isBuffer) {
                // BufferBytes is the same step-to-bytes mapping the dialog uses. Example: step 13
                // gives 6720 bytes and 35.0 ms.
                EXPECT_EQ(d.Engine()->BufferSize(), CTaviDlg::BufferBytes(buffer->value())) << what;
                EXPECT_EQ(latency->text(),
                          QString::asprintf("%.1f ms", CTaviDlg::BufferBytes(buffer->value()) / 192.0))
                    << what;
            } else {
                // Volume always reaches the engine inverted, as 100 minus the slider value.
                EXPECT_EQ(d.Engine()->Volume(), 100 - volume->value()) << what;
            }
        }
    }
}

TEST_F(DialogTest, AFailedEngineStartKeepsTheStoppedStateAndNoPlugin) {
    AddPluginFile(kGain, "Gain");
    // The nostereo fault makes the render device refuse to open, so Start fails inside the engine.
    ASSERT_TRUE(ksp::SetSimulatedDevices("capture name=\"Simulated Mic\" source=silence\n"
                                         "render name=\"Simulated Speakers\" sink=null faults=nostereo\n"));
    WriteFile("Config.ini", "[Control]\nUseVst=1\n");
    CTaviDlg& d = Init();
    StartLoaded(d);
    EXPECT_FALSE(d.Engine()->IsRunning());
    // The single box is the engine's own message; the dialog adds none of its own.
    EXPECT_EQ(messages_.size(), 1u); // the engine's own message
    EXPECT_EQ(d.VstHost(), nullptr);
    EXPECT_EQ(d.Engine()->EffectHost(), nullptr);
    // A failed start rolls everything back: stopped state, no host, and none left in the engine.
    ExpectState(d, false, true, false);
}

// What the engine remarks while streaming (from its own thread) reaches the status line in the
// dialog's words, the engine's full text as its tooltip; the remark about real-time is worded too.
TEST_F(DialogTest, AnOutputThatGoesAwayWhileStreamingIsNamedInTheStatusLine) {
    // The vanish fault removes the render device while streaming is underway.
    ASSERT_TRUE(ksp::SetSimulatedDevices("capture name=\"Simulated Mic\" source=silence\n"
                                         "render name=\"Simulated Speakers\" sink=null faults=vanish=4800\n"));
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_TRUE(d.Engine()->IsRunning());
    const QString expected = QString::fromUtf8("输出设备“Simulated Speakers”已断开，请选择其他设备或在它恢复后重新开始输出");
    // The status line is set from the engine's notice asynchronously, so the test polls for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.StatusText() == expected; }, 5000)) << d.StatusText().toStdString();
    auto* status = d.findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    // The tooltip carries the engine's original text, while the line carries the dialog's wording.
    EXPECT_TRUE(status->toolTip().contains(QStringLiteral("went away"))) << status->toolTip().toStdString();
    EXPECT_TRUE(messages_.empty()); // a line, not a box while singing
    d.OnStop();

    // Remark is called directly with an empty device name. The dialog words the no-realtime notice
    // and keeps the engine text as tooltip.
    d.Remark(EngineNotice::kNoRealtime, "", "Tavi: the stream runs at normal priority ...");
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.StatusText().contains(QString::fromUtf8("实时优先级")); }, 2000));
    EXPECT_EQ(status->toolTip(), QStringLiteral("Tavi: the stream runs at normal priority ..."));
    // The server's name given with the notice appears inside the dialog's wording.
    d.Remark(EngineNotice::kServerNotAnswering, "JACK", "Tavi: the JACK server did not answer ...");
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.StatusText().contains(QString::fromUtf8("声音服务器（JACK）没有响应")); }, 2000))
        << d.StatusText().toStdString();
}

TEST_F(DialogTest, StopClosesAnOpenEditorBeforeThePluginIsUnloaded) {
    AddPluginFile(TAVI_EDITOR_FIXTURE_DIR "/editor_400x300.so", "Editor");
    // In this process, where the test reads what the plug-in received.
    WriteFile("Config.ini", "[Control]\nUseVst=1\nIsolate=0\n");
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_NE(d.VstHost(), nullptr);
    // Offscreen there is no X display: the button says why instead of opening a window.
    d.OnPluginSettings();
    // Without an X display the settings button shows one explanatory box instead of an editor.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("X11"), std::string::npos);
    EXPECT_EQ(d.Editor(), nullptr);

    // OpenPluginEditor skips the display check and opens the editor window directly.
    d.OpenPluginEditor(); // what the button does on X11
    ASSERT_NE(d.Editor(), nullptr);
    OpcodeLog log((dir_ / "Plugins" / "Editor.so").string());
    ASSERT_TRUE(log.Valid());
    // The log is emptied so that only the opcodes Stop sends are left to compare.
    log.Clear();
    d.OnStop();
    EXPECT_EQ(d.VstHost(), nullptr);
    // Its state is taken first (effGetProgram; it has no parameters to read), then
    // effEditClose, then the unloading: effMainsChanged (suspend) and effClose.
    EXPECT_EQ(log.Text(), "3 15 12 1 ");
}

TEST_F(DialogTest, TheManagersMessagesAreTheDialogs) {
    CTaviDlg& d = Init();
    WriteFile("NotAPlugin.so", "text");
    // A text file is refused by the loader, and installing returns false.
    EXPECT_FALSE(InstallPlugin(d, (dir_ / "NotAPlugin.so").string()));
    ASSERT_EQ(messages_.size(), 1u);
    // The fixed text, then the loader's reason.
    EXPECT_EQ(messages_[0].rfind("VST插件加载失败！\n", 0), 0u) << messages_[0];
    EXPECT_NE(messages_[0].find((dir_ / "NotAPlugin.so").string() + ": "), std::string::npos) << messages_[0];
    // The splash shown during the load disables the dialog, so an enabled dialog means it was
    // hidden again.
    EXPECT_TRUE(d.isEnabled()); // the splash is gone again
}

TEST_F(DialogTest, TheSplashShowsAboveTheDialogAndHidesWhenAsked) {
    CTaviDlg& d = Init();
    d.ShowSplash(QString::fromUtf8("正在加载插件： /tmp/x.so"));
    EXPECT_TRUE(d.Splash().isVisible());
    // While the splash shows, the dialog is disabled, so the user cannot act during a load.
    EXPECT_FALSE(d.isEnabled());
    EXPECT_EQ(d.Splash().Text(), QString::fromUtf8("正在加载插件： /tmp/x.so"));
    // A short text is shown as it is.
    EXPECT_EQ(d.Splash().ShownText(), d.Splash().Text());
    d.HideSplash();
    EXPECT_FALSE(d.Splash().isVisible());
    EXPECT_TRUE(d.isEnabled());

    // A path wider than the field is shortened in its middle: its start and file name show.
    const QString path =
        QStringLiteral("/home/singer/") + QString(300, QLatin1Char('d')) + QStringLiteral("/Hall.so");
    d.ShowSplash(QString::fromUtf8("正在加载插件： ") + path);
    EXPECT_EQ(d.Splash().Text(), QString::fromUtf8("正在加载插件： ") + path);
    // The shown text must still split into exactly the prefix and the shortened path, so no space
    // is lost or added.
    const QStringList shown = d.Splash().ShownText().split(QLatin1Char(' '));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], QString::fromUtf8("正在加载插件："));
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("/home/"))) << shown[1].toStdString();
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral("Hall.so"))) << shown[1].toStdString();
    const auto* label = d.Splash().findChild<QLabel*>(QStringLiteral("1026"));
    ASSERT_NE(label, nullptr);
    // The shortened path fits the label's width in its own font.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown[1]), label->width());
    d.HideSplash();
}

TEST_F(DialogTest, TrayShowsAndHidesTheDialog) {
    CTaviDlg& d = Init();
    d.show();
    EXPECT_TRUE(d.IsDialogVisible());
    // HideDialog hides the window, and a second call on a hidden dialog does nothing.
    d.HideDialog();
    EXPECT_FALSE(d.isVisible());
    d.HideDialog(); // already hidden: nothing
    EXPECT_FALSE(d.IsDialogVisible());
    // ShowDialog brings it back, and IsDialogVisible agrees with isVisible.
    d.ShowDialog();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.IsDialogVisible());
}

} // namespace

namespace {

// Runs ChoosePlatform with the given DISPLAY, QT_QPA_PLATFORM and argument, restoring both.
std::string PlatformChosen(const char* display, const char* platform, const char* argument) {
    // Both variables are saved together with whether they were set at all, so an unset one is
    // unset again rather than left empty.
    const char* names[] = {"DISPLAY", "QT_QPA_PLATFORM"};
    std::string saved[2];
    bool had[2];
    for (int i = 0; i < 2; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    // A null argument unsets the variable, which is how the cases test its absence.
    display ? setenv("DISPLAY", display, 1) : unsetenv("DISPLAY");
    platform ? setenv("QT_QPA_PLATFORM", platform, 1) : unsetenv("QT_QPA_PLATFORM");
    char program[] = "tavi";
    std::string arg = argument ? argument : "";
    // argv has the program name, the optional argument and a terminating null; argc is 2 only when
    // an argument is given.
    char* argv[] = {program, arg.data(), nullptr};
    CTaviApp::ChoosePlatform(argument ? 2 : 1, argv);
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    // ChoosePlatform's decision is read from QT_QPA_PLATFORM; an unset variable leaves the choice
    // to Qt.
    std::string result = chosen ? chosen : "(Qt decides)";
    // Both variables are restored before returning, so later tests see the environment as before.
    for (int i = 0; i < 2; ++i) had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
    return result;
}

TEST(TaviApp, StandardDialogsSpeakTheProgramsLanguage) {
    // The file dialog of "安装插件", as Qt builds it where the desktop offers none.
    auto texts = [] {
        // Qt's own, not the desktop's, file dialog is built, so its labels and buttons are Qt's
        // translatable strings.
        QFileDialog dialog(nullptr, QString(), QString(), QStringLiteral("VST Plugins(*.so)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QStringList shown;
        for (const QLabel* l : dialog.findChildren<QLabel*>()) shown << l->text();
        for (const QPushButton* b : dialog.findChildren<QPushButton*>()) shown << b->text();
        // Empty texts are dropped, since they have nothing to translate.
        shown.removeAll(QString());
        return shown;
    };
    auto chinese = [](const QString& text) {
        // A text counts as Chinese if it has at least one character in the CJK Unified Ideographs
        // block, U+4E00 to U+9FFF.
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
    };
    const QStringList before = texts();
    ASSERT_FALSE(before.isEmpty());
    // Before the translations load, at least one text is Qt's English.
    EXPECT_FALSE(std::all_of(before.begin(), before.end(), chinese)); // Qt's own English

    QTranslator* qt = CTaviApp::LoadQtTranslations();
    ASSERT_NE(qt, nullptr) << "Qt's translations are not installed (scripts/install-deps.sh)";
    const QStringList after = texts();
    // The translator is removed and deleted right after use, so later tests see Qt's untranslated
    // texts again.
    QCoreApplication::removeTranslator(qt);
    delete qt;
    // The same number of texts before and after, so every label was compared, not just some.
    ASSERT_EQ(after.size(), before.size());
    for (const QString& text : after) EXPECT_TRUE(chinese(text)) << text.toStdString();
}

TEST(TaviApp, AsksForX11WhenADisplayExistsAndNothingElseWasChosen) {
    // A display exists and no platform was asked for, so xcb is chosen.
    EXPECT_EQ(PlatformChosen(":0", nullptr, nullptr), "xcb");       // XWayland on a Wayland desktop
    EXPECT_EQ(PlatformChosen(":0", "", nullptr), "xcb");            // set but empty: not a choice
    EXPECT_EQ(PlatformChosen(":0", "wayland", nullptr), "wayland"); // the user's choice stands
    // A platform given as an argument is left to Qt, and QT_QPA_PLATFORM stays unset.
    EXPECT_EQ(PlatformChosen(":0", nullptr, "-platform=wayland"), "(Qt decides)");
    EXPECT_EQ(PlatformChosen(nullptr, nullptr, nullptr), "(Qt decides)"); // no X display at all
}

} // namespace

namespace {

CIsolatedHost* Isolated(CTaviDlg& d) {
    // The first host of the running chain, if it runs in a process of its own. Null when nothing
    // runs or the host is in-process.
    return d.RunningChain() ? dynamic_cast<CIsolatedHost*>(d.RunningChain()->Host(0)) : nullptr;
}

} // namespace

TEST_F(DialogTest, APlugInThatFailsWhileStreamingIsToldInTheStatusLineAndRestarted) {
    AddPluginFile(kGain, "Gain");
    // No Isolate key, and yet Isolated is non-null below, so running in a separate process is the
    // default.
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=Gain\nBank=Half\n");
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_TRUE(d.Engine()->IsRunning());
    ASSERT_NE(Isolated(d), nullptr);
    EXPECT_TRUE(d.StatusText().isEmpty());
    // The plug-in process is killed once per allowed failure. The restart count must then match
    // the failures so far, except on the last, when the plug-in is given up.
    for (int failure = 1; failure <= CIsolatedHost::kFailuresToGiveUp; ++failure) {
        // The process id is read anew each time, since each restart runs a new process.
        const pid_t pid = Isolated(d)->ProcessId();
        ASSERT_GT(pid, 0) << failure;
        // SIGKILL ends the process at once; the status line then reports signal 9.
        kill(pid, SIGKILL);
        const bool last = failure == CIsolatedHost::kFailuresToGiveUp;
        const char* expected = last ? "声音直通输出" : "已重新启动";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Before the last failure the counter must have reached this failure's number, so
                // the message cannot be left over from the previous restart.
                return d.StatusText().contains(QString::fromUtf8(expected)) &&
                       (last || Isolated(d)->Statistics().restarts == static_cast<std::uint64_t>(failure));
            },
            10000))
            << failure << ": " << d.StatusText().toStdString();
        EXPECT_TRUE(d.StatusText().contains("Gain"));
        EXPECT_TRUE(d.StatusText().contains("signal 9"));
        // The engine keeps streaming throughout, first with restarts, then dry.
        EXPECT_TRUE(d.Engine()->IsRunning());
    }
    EXPECT_TRUE(messages_.empty()); // no box stops the show
    // Its settings now say it was switched off and how to try again, not that it is awaited.
    d.OpenPluginEditor();
    EXPECT_EQ(d.Editor(), nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("已停用"), std::string::npos) << messages_[0];
    EXPECT_NE(messages_[0].find("开始输出"), std::string::npos) << messages_[0];
    d.OnStop();
    // A stop and a new start bring a new process, which clears the status line and allows an
    // editor again.
    StartLoaded(d);
    EXPECT_TRUE(d.StatusText().isEmpty()); // a fresh start, a fresh process
    d.OpenPluginEditor();
    EXPECT_NE(d.Editor(), nullptr);
    d.OnStop();
}

TEST_F(DialogTest, APlugInThatFaultsOnEveryBlockIsToldInTheStatusLineAWorkingOneIsNot) {
    AddPluginFile(kFixtures + "/throw.so", "Thrower");
    AddPluginFile(kFixtures + "/inf.so", "Infinite"); // every block of it is played as silence
    AddPluginFile(kGain, "Gain");
    const char* dry = "插件“Thrower”处理每个音频块都出错，音效未起作用";
    // Each case is a plug-in, where it runs and the expected status text; null means the line must
    // stay empty.
    const struct {
        const char* plugin;
        const char* isolate;
        const char* told; // null: nothing
    } cases[] = {{"Thrower", "0", dry},
                 {"Thrower", "1", dry},
                 {"Infinite", "0", "插件“Infinite”每个音频块都输出无效数值，已静音"},
                 {"Infinite", "1", "插件“Infinite”每个音频块都输出无效数值，已静音"},
                 {"Gain", "0", nullptr}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.plugin) + ", Isolate=" + c.isolate;
        WriteFile("Config.ini", std::string("[Control]\nUseVst=1\nIsolate=") + c.isolate +
                                    "\n[Plugins]\nVst=" + c.plugin + "\n");
        CTaviDlg& d = Init();
        StartLoaded(d);
        ASSERT_TRUE(d.Engine()->IsRunning()) << what;
        ASSERT_TRUE(d.VstHost() && d.VstHost()->IsLoaded()) << what;
        EXPECT_TRUE(d.StatusText().isEmpty()) << what;
        // The dialog looks once a second; give it three looks.
        if (c.told) {
            // Up to 3500 ms covers three of the dialog's one-second looks.
            EXPECT_TRUE(QTest::qWaitFor([&] { return d.StatusText() == QString::fromUtf8(c.told); }, 3500))
                << what << ": " << d.StatusText().toStdString();
            // The host has counted the faults that the line reports.
            EXPECT_GT(d.VstHost()->FaultCount(), 0u) << what;
        } else {
            // The working plug-in gets two looks' worth of time and must leave the line empty.
            QTest::qWait(2500);
            EXPECT_TRUE(d.StatusText().isEmpty()) << what << ": " << d.StatusText().toStdString();
        }
        EXPECT_TRUE(messages_.empty()) << what; // never a box while singing
        EXPECT_TRUE(d.Engine()->IsRunning()) << what;
        d.OnStop();
        // Each case ends with its own dialog destroyed, so the next one reads its own Config.ini.
        dlg_.reset();
    }
}

// A plug-in too slow for some blocks is told as late, not as failing, and runs on.
TEST_F(DialogTest, APlugInLateForSomeBlocksIsToldAsLateAndNotRestarted) {
    AddPluginFile(TAVI_SLOW_PLUGIN, "Slow");
    WriteFile("Config.ini", "[Control]\nUseVst=1\nIsolate=1\n[Plugins]\nVst=Slow\n");
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_TRUE(d.Engine()->IsRunning());
    ASSERT_NE(Isolated(d), nullptr);
    // The lateness text is matched in part, since the count of late blocks at its front varies.
    const QString late = QString::fromUtf8("个音频块超时，已直通");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return d.StatusText().startsWith(QString::fromUtf8("插件“Slow”：")) && d.StatusText().contains(late); },
        3500))
        << d.StatusText().toStdString();
    // Lateness is counted on the host while the isolated process is never restarted.
    EXPECT_GT(d.VstHost()->LateCount(), 0u);
    EXPECT_EQ(Isolated(d)->Statistics().restarts, 0u);
    EXPECT_TRUE(messages_.empty()); // never a box while singing
    d.OnStop();
}

TEST_F(DialogTest, APlugInThatCrashedWhileLoadingIsNotChosenByItselfNextTime) {
    AddPluginFile(kGain, "Alpha");
    // The crashing fixture passes the scan and crashes only when loaded to play.
    AddPluginFile(TAVI_HOSTILE_DIR "/crash_in_host.so", "Crashy"); // passes the scan
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=Crashy\n");
    {
        CTaviDlg& d = Init();
        ASSERT_EQ(FindChosen(d).pluginName, "Crashy");
        StartLoaded(d);
        // A load that crashed still lets the engine stream without effect, and one box gives the
        // reason.
        EXPECT_TRUE(d.Engine()->IsRunning()); // streaming dry
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].rfind("VST插件加载失败！", 0), 0u) << messages_[0];
        EXPECT_NE(messages_[0].find("signal 11"), std::string::npos) << messages_[0]; // why, in one line
        d.OnStop();
        ASSERT_TRUE(d.OnExit());
        dlg_.reset();
    }
    // Exit records the crashed plug-in, and the next start passes it over for the first other
    // plug-in.
    EXPECT_NE(ReadFile("Config.ini").find("Crashed=Crashy"), std::string::npos) << ReadFile("Config.ini");
    CTaviDlg& d = Init();
    EXPECT_EQ(FindChosen(d).pluginName, "Alpha");
}

TEST_F(DialogTest, IsolateZeroRunsThePlugInInTavisProcess) {
    AddPluginFile(kGain, "Gain");
    for (const char* isolate : {"0", "1"}) {
        WriteFile("Config.ini", std::string("[Control]\nUseVst=1\nIsolate=") + isolate + "\n");
        CTaviDlg& d = Init();
        StartLoaded(d);
        ASSERT_NE(d.VstHost(), nullptr);
        // The host is isolated only when Isolate is 1; with 0 it runs in this process.
        EXPECT_EQ(Isolated(d) != nullptr, *isolate == '1');
        EXPECT_TRUE(d.VstHost()->IsLoaded());
        d.OnStop();
        dlg_.reset();
    }
}

namespace {

// LV2_PATH for one test; the test program starts with it empty (no installed plug-in listed).
class Lv2PathFor {
public:
    // LV2_PATH is set for this object's lifetime and reset to empty afterwards, the state in which
    // the test program starts.
    explicit Lv2PathFor(const std::string& path) { setenv("LV2_PATH", path.c_str(), 1); }
    ~Lv2PathFor() { setenv("LV2_PATH", "", 1); }
};

// The largest sample magnitude of the second half of a 16-bit WAV file's data.
int PeakOfSecondHalf(const std::string& wav) {
    // The samples start 8 bytes after the data tag (the tag and its 4-byte size). Without a data
    // chunk the result is -1.
    const std::size_t data = wav.find("data");
    if (data == std::string::npos || wav.size() < data + 8) return -1;
    // Each 16-bit sample is 2 bytes, so the count is the remaining bytes halved, and an odd last
    // byte is dropped.
    const std::size_t count = (wav.size() - data - 8) / 2;
    int peak = -1;
    // Only the second half is measured, so the start of the stream does not count.
    for (std::size_t i = count / 2; i < count; ++i) {
        std::int16_t sample;
        // memcpy reads the sample without assuming the string's bytes are aligned for int16_t.
        std::memcpy(&sample, wav.data() + data + 8 + 2 * i, 2);
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

} // namespace

// A first start does not wait for the LV2 catalogue: the dialog comes with what was read, the
// plug-in Config.ini names (read first) is chosen with its program and effect mode as soon as it
// is in, and Start waits for that one alone.
TEST_F(DialogTest, TheConfiguredLv2PluginIsChosenAndStartsWhileTheRestIsStillRead) {
    Lv2PathFor lv2Path(TAVI_LV2_FIXTURE_DIR);
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const std::string previousCache = cacheHome ? cacheHome : "";
    // An empty cache directory means no catalogue has been read before, so the full scan is still
    // running when the dialog opens.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1); // a new user's: nothing read yet
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=urn:tavi:fixture:gain\nBank=Quiet\n");
    // Holding the catalogue keeps the scan unfinished while the dialog starts and streams.
    HoldCatalogueForTests(1);
    // The configured URI is read ahead of the rest, so the dialog can choose it before the
    // catalogue is complete.
    BeginStartupScan({"urn:tavi:fixture:gain"});
    CTaviDlg& d = Init(false);
    StartLoaded(d);
    // The catalogue is still being read while the engine already runs through the configured
    // plug-in.
    EXPECT_TRUE(CatalogueReading(d));
    const ChosenPlugin chosen = FindChosen(d);
    EXPECT_EQ(chosen.key, "urn:tavi:fixture:gain");
    EXPECT_EQ(chosen.programName, "Quiet");
    EXPECT_TRUE(d.findChild<QRadioButton*>(QStringLiteral("1018"))->isChecked());
    ASSERT_TRUE(d.Engine()->IsRunning());
    ASSERT_NE(d.VstHost(), nullptr);
    EXPECT_TRUE(d.VstHost()->IsLoaded()) << d.VstHost()->LoadFailure();
    d.OnStop();
    // The scan is ended and the hold released before XDG_CACHE_HOME is restored, so later tests
    // start from a clean catalogue.
    EndStartupScan();
    HoldCatalogueForTests(-1);
    setenv("XDG_CACHE_HOME", previousCache.c_str(), 1);
}

// A plug-in's own editor that cannot be shown: the plain editor stands in, and the status line
// says why (the editor window's own note may be behind another window).
TEST_F(DialogTest, AnEditorThatCannotOpenIsToldInTheStatusLine) {
    Lv2PathFor lv2Path(TAVI_LV2_UI_FIXTURE_DIR);
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=urn:tavi:fixture:ui_broken\n");
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_NE(d.VstHost(), nullptr);
    ASSERT_TRUE(d.VstHost()->IsLoaded()) << d.VstHost()->LoadFailure();
    d.OpenPluginEditor();
    ASSERT_NE(d.Editor(), nullptr);
    // The plain editor takes the place of the plug-in's own one that failed.
    EXPECT_NE(d.Editor()->PlainEditor(), nullptr);
    // The status line carries both the dialog's wording and the plug-in's own reason.
    EXPECT_TRUE(d.StatusText().contains(QString::fromUtf8("自带的编辑界面无法使用（"))) << d.StatusText().toStdString();
    EXPECT_TRUE(d.StatusText().contains(QString::fromUtf8("cannot open its editor"))) << d.StatusText().toStdString();
    d.OnStop();
}

TEST_F(DialogTest, AnLv2PluginChosenByItsUriStreamsThroughItsPresetAndIsStoredByUri) {
    Lv2PathFor lv2Path(TAVI_LV2_FIXTURE_DIR);
    const std::string out = (dir_ / "out.wav").string();
    // A 8000-peak tone is paced in real time and recorded to out.wav, so the output level can be
    // measured after Stop.
    ASSERT_TRUE(ksp::SetSimulatedDevices("capture name=\"Simulated Mic\" source=tone amp=8000 pace=realtime\n"
                                         "render name=\"Simulated Recorder\" sink=wav file=" + out +
                                         " pace=realtime\n"));
    for (const char* isolate : {"1", "0"}) {
        SCOPED_TRACE(std::string("Isolate=") + isolate);
        // Messages are cleared per pass, so each isolation setting is judged on its own boxes.
        messages_.clear();
        WriteFile("Config.ini", std::string("[Control]\nUseVst=1\nIsolate=") + isolate +
                                    "\n[Plugins]\nVst=urn:tavi:fixture:gain\nBank=Quiet\n");
        CTaviDlg& d = Init();
        // Listed with the refused fixture, which says why.
        QTreeWidgetItem* root = PluginRoot(d.OptionTree());
        QTreeWidgetItem* refused = CTreeOptionsCtrl::FindChildByText(root, "Fixture needs_feature");
        ASSERT_NE(refused, nullptr);
        // The refused plug-in is listed with a disabled radio, and its first child gives the
        // reason.
        EXPECT_EQ(CTreeOptionsCtrl::GetItemImage(refused), CTreeOptionsCtrl::kRadioOffDisabled);
        EXPECT_NE(CTreeOptionsCtrl::ItemText(refused->child(0)).find("unheard-of"), std::string::npos);
        const ChosenPlugin chosen = FindChosen(d);
        // An LV2 plug-in is chosen by its URI, which stands where a file path would.
        ASSERT_EQ(chosen.path, "urn:tavi:fixture:gain");
        ASSERT_EQ(chosen.programName, "Quiet");

        StartLoaded(d);
        ASSERT_TRUE(d.Engine()->IsRunning());
        ASSERT_NE(d.VstHost(), nullptr);
        EXPECT_TRUE(d.VstHost()->IsLoaded()) << d.VstHost()->LoadFailure();
        EXPECT_EQ(Isolated(d) != nullptr, *isolate == '1');
        EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_.front());
        // 40 blocks are enough for the second half of the recording to be steady output.
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.Engine()->Stats().blocks >= 40; }, 10000));
        d.OnStop();
        // The tone of peak 8000 comes out at the preset's gain of 0.25.
        const int peak = PeakOfSecondHalf(ReadFile(out));
        // 8000 × 0.25 = 2000, allowing 60 either way.
        EXPECT_NEAR(peak, 2000, 60);

        ASSERT_TRUE(d.OnExit());
        dlg_.reset();
        const std::string ini = ReadFile("Config.ini");
        // The URI and the preset name are stored as given, so the next start can find them again.
        EXPECT_NE(ini.find("Vst=urn:tavi:fixture:gain\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("Bank=Quiet\n"), std::string::npos) << ini;
    }
}

TEST_F(DialogTest, APlugInWithoutAnEditorGetsThePlainEditorWithoutX11AndStopClosesIt) {
    AddPluginFile(kTaviEditorFixtures + "/plain_vst.so", "Plain");
    WriteFile("Config.ini", "[Control]\nUseVst=1\n[Plugins]\nVst=Plain\n"); // in a process of its own
    CTaviDlg& d = Init();
    StartLoaded(d);
    ASSERT_NE(Isolated(d), nullptr);
    // The plain editor needs no X display, so the settings button opens it without a box.
    d.OnPluginSettings(); // offscreen: no X11 display, which the plain editor does not need
    EXPECT_TRUE(messages_.empty());
    ASSERT_NE(d.Editor(), nullptr);
    ASSERT_NE(d.Editor()->PlainEditor(), nullptr);
    EXPECT_TRUE(d.Editor()->isVisible());
    EXPECT_EQ(d.Editor()->windowTitle(), QStringLiteral("Plain Fixture"));
    d.OnStop();
    // Stop closes the plain editor too, before the host goes.
    EXPECT_EQ(d.Editor(), nullptr);
    EXPECT_EQ(d.VstHost(), nullptr);
}
