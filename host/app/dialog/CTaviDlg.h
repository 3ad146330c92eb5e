// The main dialog: the whole user interface of Tavi. Shows the default devices, lets the user
// pick a sound device, pass-through or effect mode, a plug-in and program in the option tree,
// the buffer size and the effect volume, and starts and stops the stream. Owns the streaming
// engine, the running plug-in host, the splash, the tray icon and the advert pane.
#pragma once

#include "CPluginLoader.h"
#include "CTrayIcon.h"
#include "IEngineNotifier.h"
#include "default_devices.h"
#include "plugin_manager.h"

#include <QBasicTimer>
#include <QDialog>
#include <QIcon>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDialogUnits;
class CDlgLogo;
class CEffectChain;
class CExplorer_add;
class CStreamEngine;
class CTreeOptionsCtrl;
class CVstDlg;
class IEffectHost;
class QCheckBox;
class QLabel;
class QListWidget;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

class CTaviDlg : public QDialog, public IPluginManagerHost, public ITrayHost, public IEngineNotifier {
public:
    // Control IDs of the dialog (each control's objectName, which tests find it by).
    enum Control {
        kDefaultOutput = 1000,
        kSoundSettings = 1001,
        kDefaultInput = 1002,
        kInputList = 1006,
        kOutputList = 1007,
        kStart = 1008,
        kStop = 1009,
        kAdvert = 1013,
        kBufferSlider = 1015,
        kLatency = 1016,
        kTree = 1017,
        kEffectMode = 1018,
        kPassThrough = 1019,
        kInstall = 1020,
        kPluginSettings = 1021,
        kRemove = 1022,
        kVolumeSlider = 1023,
        kManage = 1024,
        kTopMost = 1025,
        kVirtualMic = 1026,
        kMuteOutput = 1027,
        // The chain of effects: its list and buttons.
        kChainList = 1030,
        kChainAdd = 1031,
        kChainRemove = 1032,
        kChainUp = 1033,
        kChainDown = 1034,
        kChainBypass = 1035,
        // Voice presets: the drop-down under the chain's title.
        kPresetList = 1036,
    };
    // More entries than any singer's chain; the chain itself takes up to 16.
    static constexpr int kMaxChainEntries = 8;
    // While streaming, the entries' states are compared with the saved ones this often.
    static constexpr int kStateSaveTicks = 5;
    // One effect of the chain as the list shows it and Config.ini keeps it.
    struct ChainEntry {
        std::string key;     // the plug-in's "Vst" key
        std::string name;    // its name in the tree
        std::string program; // the program's name ("Bank"), empty: none
        bool bypassed = false;
        std::vector<std::uint8_t> state; // its whole state, when one was taken or read
        bool stateDamaged = false;        // its state file could not be read
        IEffectHost* host = nullptr;      // running in the chain (owned by it), else null
        std::uint64_t loading = 0;        // the loader's ticket while it loads, else 0
    };
    static constexpr int kTimerPeriodMs = 1000;
    static constexpr int kSplashPauseMs = 500;
    static constexpr const char* kTitle = "Lumo Miravox VST Host 1.0";
    static constexpr const char* kExitQuestion = "真的要退出?";
    // The buffer slider's position n asks for n + 1 steps of 480 bytes (2.5 ms) per block.
    static constexpr int kBufferStepBytes = 480;
    static constexpr int BufferBytes(int position) { return (position + 1) * kBufferStepBytes; }

    CTaviDlg();
    ~CTaviDlg() override;

    // Start-up (the dialog-initialisation message): devices, timer, tree, splash, plug-in
    // scan, Config.ini. Call once before showing the dialog.
    void OnInitDialog();

    void OnStart();                 // 1008
    void OnStop();                  // 1009
    void OnPluginSettings();        // 1021
    // What 1021 does once it knows editors can embed (tests call it without an X display).
    void OpenPluginEditor();
    void OnSoundSettings();         // 1001
    void OnTopMost();               // 1025
    void OnInputChanged(int index); // 1006 -> 1007 of the same card
    // Devices came or went: the lists follow while stopped (keeping the user's choice, an absent
    // one marked), after the next Stop while streaming.
    void OnDevicesChanged();
    // Changes told by the device layer are listed this long after the first of a burst.
    static constexpr int kDeviceSettleMs = 150;
    void OnBufferReleased();        // 1015
    void OnVolumeReleased();        // 1023
    // Whichever slider the user moved (drag, click, wheel, keys): its handler above.
    void OnSliderMoved(QSlider* slider);
    void OnTimer();
    // The exit sequence (close request, Enter, Esc, tray "退出"): false when the user said No.
    bool OnExit();

    // The chain list (CTaviDlgChain.cpp). An empty list means the plug-in chosen in the tree, as
    // a Tavi without the list had it. Each applies at once while streaming.
    void OnChainAdd();              // the tree's plug-in and program, at the end
    void OnChainRemove();           // the selected entry
    void OnChainMove(int step);     // the selected entry up (-1) or down (+1)
    void OnChainBypass();           // the selected entry bypassed, or back in
    void OnChainSelected(int row);  // the tree shows its plug-in and program
    void OnTreeProgramChosen();     // the selected entry takes the tree's program of its plug-in
    const std::vector<ChainEntry>& Chain() const { return m_chain; }

    // Voice presets (CTaviDlgPresets.cpp): what the drop-down's items do once they have a name
    // or a file. Each tells a failure in a message box (false).
    bool SavePreset(const std::string& name);  // the chain, its states and the effect volume
    bool LoadPreset(const std::string& name);  // replaces the chain and the volume
    bool RenamePreset(const std::string& from, const std::string& to);
    bool DeletePreset(const std::string& name);
    bool ExportPreset(const std::string& name, const std::string& file);
    void ImportPreset(const std::string& file); // read off this thread, then loaded
    int ImportsPending() const { return m_importsPending; }
    const std::string& CurrentPreset() const { return m_sPreset; } // the last loaded or saved
    // The running chain (null when stopped or passing through). Its entries load off the
    // dialog's thread after Start or "添加", and join it as each is ready.
    CEffectChain* RunningChain() const { return m_pChain; }
    bool IsLoading() const; // an entry of the running chain is still loading
    // Every entry's state taken from its running host and written beside Config.ini; false
    // with why when a file could not be written (the old one stays whole).
    bool SaveEffectStates(std::string* error = nullptr);
    // Config.ini and every entry's state as they are now, the stream going on (the session
    // manager asks before a logout, which may yet be cancelled).
    void SaveAll();
    // Stops and saves everything as a confirmed exit does, without asking (SIGTERM).
    void SaveForSessionEnd();
    // The entries the running chain is built from: the list, or the tree's choice.
    std::vector<ChainEntry*> Entries();

    // Config.ini, read once at start-up and written on the confirmed exit (CTaviDlgSettings.cpp).
    // A file too large to be ours is set aside first, and the status line says so.
    void ReadSettings(const std::string& path);
    // False with why (a few words) when the file could not be written; the old one stays whole.
    bool WriteSettings(const std::string& path, std::string* error = nullptr);

    // Skin n (0 = default look) remembered and applied; a missing or bad skin file keeps the
    // current look.
    void ChooseSkin(int skin) override;
    int Skin() const { return m_nSkin; }

    // Read access for tests and the settings code.
    CStreamEngine* Engine() const { return m_pEngine.get(); }
    IEffectHost* VstHost() const { return m_pVstHost.get(); }
    CVstDlg* Editor() const { return m_pEditor; }
    // The one-line report of a plug-in's failure while streaming (empty when none).
    QString StatusText() const;
    // Plug-ins run in a host process of their own unless Config.ini says "Isolate=0".
    bool IsolatesPlugins() const { return m_bIsolate; }
    CDlgLogo& Splash() { return *m_dlgLogo; }
    CExplorer_add* Advert() const { return m_pAdvert; }
    CTrayIcon* Tray() const { return m_pTray.get(); }
    template <class T> T* Item(int id) const { return findChild<T*>(QString::number(id)); }
    bool IsExiting() const { return m_bExiting; }
    // Milliseconds the start-up spent in its fixed splash pause.
    int SplashPauseMs() const { return m_nSplashPauseMs; }

    // IPluginManagerHost
    CTreeOptionsCtrl& OptionTree() override { return *m_tree; }
    std::vector<std::string>& PluginPaths() override { return m_vecPluginPaths; }
    void EnableEffectMode(bool enable) override;
    QWidget* Owner() override { return this; }
    void ShowSplash(const QString& text) override;
    void HideSplash() override;
    void ShowMessage(const QString& text) override; // through the dialog's message boxes

    // ITrayHost
    bool IsDialogVisible() override { return m_bVisible != 0; }
    void ShowDialog() override;
    void HideDialog() override;
    void RequestExit() override { close(); }

    // IEngineNotifier
    void ShowMessage(const char* title, const char* text) override;
    void Notice(const char* text) override;
    void Remark(EngineNotice kind, const char* device, const char* text) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void accept() override;

private:
    void BuildControls();
    void EnableSearchClearButton();
    void SetRunningState(bool running);
    void RefreshDeviceLists();
    void ShowVirtualMicAvailability();
    bool TreeHasPlugins() const;
    void ReleaseVstHost();
    void SetTopMost(bool topMost);
    void CreateAdvert();
    // A failure of the running plug-in's host process, on the user-interface thread.
    void OnPluginEvent(int event, const QString& name, const QString& reason);
    // The status line: why the voice goes out without its effect while streaming.
    void ShowStatus(const QString& text);
    void CheckEffectFaults(); // on every tick
    QString RunningPluginName() const;
    // The chain (CTaviDlgChain.cpp).
    void BuildChainControls(const CDialogUnits& du);
    // The entry's host loaded off this thread with its program and state; it joins the running
    // chain in OnEntryLoaded (at its defaults, said in the status line, when the state does not
    // restore).
    void QueueLoad(ChainEntry& entry);
    void OnEntryLoaded(CPluginLoader::Result& result);
    void CancelLoads();
    // Entries that did not load while others play: the status line names each with its reason
    // and says the rest play (a chain of one keeps the words of its failure: it streams dry).
    void TellFailedEntries();
    bool WriteEffectStates(std::string* error); // the entries' states as they are now
    int ChainIndex(int row) const; // the entry's index in the running chain
    void TakeEffectStates();       // from the running hosts into the entries
    void ReadEffectStates(const std::string& configPath);
    void ShowChain();
    // The catalogue brought more LV2 plug-ins: the choice Config.ini made waits for them.
    // The status line counts what is still to be read.
    void PluginsArrived(int remaining) override;
    int SelectedEntry() const;
    IEffectHost* EditedHost() const; // the selected entry's host, else the first running one
    void CheckStateSave();           // on every tick while streaming
    // Voice presets (CTaviDlgPresets.cpp).
    void BuildPresetControls(const CDialogUnits& du);
    void ShowPresets();
    void OnPresetChosen(int index);
    void OnPresetImported(const std::string& file, const std::string& name, int result, const std::string& why);

    int m_bVisible = 0;
    QPoint m_hiddenAt; // where the dialog was when the tray hid it
    QIcon m_hIcon;
    std::vector<std::string> m_vecPluginPaths;
    CDlgLogo* m_dlgLogo = nullptr;
    int m_nSkin = 0;
    CExplorer_add* m_pAdvert = nullptr;
    bool m_bAdvertCreated = false;
    std::unique_ptr<CStreamEngine> m_pEngine;
    std::unique_ptr<IEffectHost> m_pVstHost; // the running chain
    CEffectChain* m_pChain = nullptr;          // m_pVstHost as a chain
    std::vector<ChainEntry> m_chain;           // the list
    ChainEntry m_treeEntry;                    // the tree's choice when the list is empty
    QListWidget* m_chainList = nullptr;
    QComboBox* m_presetList = nullptr;
    std::string m_sPreset; // the preset last loaded or saved
    int m_importsPending = 0;
    IEffectHost* m_pEditorHost = nullptr;      // whose editor m_pEditor shows
    int m_stateTicks = 0;
    bool m_bProgramCheckQueued = false;
    std::vector<std::string> m_switchedOff;    // entries' names that failed too often this run
    CVstDlg* m_pEditor = nullptr; // the running plug-in's editor window, owned
    QLabel* m_status = nullptr;
    bool m_bFaultStatus = false;    // the status line tells of faults on every block or late ones
    bool m_bLoadStatus = false;     // the status line tells that plug-ins are loading
    std::unique_ptr<CPluginLoader> m_loader;
    std::uint64_t m_faultsSeen = 0; // the plug-in's faults (silenced ones apart) and the blocks
    std::uint64_t m_silencedSeen = 0; // played, at the last tick
    std::uint64_t m_lateSeen = 0;     // blocks the plug-in was late for, at the last tick
    std::uint64_t m_blocksSeen = 0;
    bool m_bIsolate = true;
    std::string m_sRunningPlugin;  // the tree's name of the plug-in in m_pVstHost
    std::string m_sCrashedAtLoad;  // a plug-in not to choose by itself at the next start
    QStringList m_failedEntries;   // "plug-in X failed to load (why)" since the last TellFailedEntries
    bool m_bCrashedKeyRead = false; // Config.ini named one
    // Config.ini's plug-in, not listed yet while the catalogue reads; chosen when it comes,
    // unless the choice is no longer the one made while it was missing.
    struct PendingChoice {
        std::string key, program, replaces;
    };
    std::optional<PendingChoice> m_pendingChoice;
    bool m_bEffectModePending = false; // UseVst=1 with no plug-in listed yet
    CTreeOptionsCtrl* m_tree = nullptr;
    QLineEdit* m_search = nullptr; // filters the tree
    QSlider* m_sliderBuffer = nullptr;
    QSlider* m_sliderVolume = nullptr;
    std::unique_ptr<CTrayIcon> m_pTray;
    QBasicTimer m_timer;
    std::unique_ptr<DefaultDeviceNames> m_defaultDevices; // read on the first tick
    bool m_bExiting = false;
    int m_deviceWatch = 0;                // ksp::WatchDevices
    std::atomic<bool> m_bDevicesTold{false}; // a change is on its way to OnDevicesChanged
    bool m_bDevicesStale = false;         // devices changed while streaming
    QString m_virtualMicTip;
    int m_nSplashPauseMs = 0;
};
