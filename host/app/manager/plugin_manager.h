// The plug-in manager: the list of effect plug-ins in the option tree, in folders by what the
// effect does (effect_groups.h: Tavi's own first, then reverbs, delays, ...), one radio item per
// plug-in, showing the effect's own name and its format ("VST 2" or "LV2") beside it, with a group
// "音效列表" of radio items for its programs. The plug-in items, read in the tree's order through
// the folders (CTreeOptionsCtrl::Choices), are kept parallel to the host's list of plug-in paths. Every candidate file is first probed in a short-lived child process
// (vsthost/probe/plugin_probe.h) so a plug-in that crashes or hangs while loading never takes Tavi down.
#pragma once

#include <QString>

#include <string>
#include <vector>

class CTreeOptionsCtrl;
class QTreeWidgetItem;
class QWidget;

// What the manager needs from the main dialog (CTaviDlg implements it).
class IPluginManagerHost {
public:
    virtual CTreeOptionsCtrl& OptionTree() = 0;
    // m_vecPluginPaths: one path per plug-in item, in the tree's order (through the folders).
    virtual std::vector<std::string>& PluginPaths() = 0;
    // true: enable the effect-mode radio (1018). false (the last plug-in was removed): disable
    // and uncheck 1018 and check the pass-through radio (1019).
    virtual void EnableEffectMode(bool enable) = 0;
    // Parent of the file dialog and the message boxes.
    virtual QWidget* Owner() = 0;
    // The splash CDlgLogo with a text, disabling the dialog while it shows; HideSplash enables
    // the dialog, waits 500 ms, hides the splash and raises the dialog.
    virtual void ShowSplash(const QString& text) = 0;
    virtual void HideSplash() = 0;
    // A modal message box with an OK button ("确定"), titled with the application's name and
    // owned by Owner(): Install's "VST插件加载失败！" and Manage's failure. The dialog may route
    // it through its own message boxes.
    virtual void ShowMessage(const QString& text);
    // LV2 plug-ins read after the dialog was shown are in the tree now; remaining: how many the
    // catalogue is still to read (-1: not known yet, 0: it is complete).
    virtual void PluginsArrived(int remaining) { (void)remaining; }

protected:
    ~IPluginManagerHost() = default;
};

// The application's name: the title of every message box.
inline constexpr const char* kAppTitle = "Lumo Miravox VST Host 1.0";
inline constexpr const char* kTreeRootText = "VST插件列表";
inline constexpr const char* kProgramGroupText = "音效列表";
inline constexpr const char* kLoadFailedText = "VST插件加载失败！";
inline constexpr const char* kRefusedText = "无法使用：";
inline constexpr const char* kPluginHungText = "VST插件停止响应，已停止使用该插件。请重新启动 Tavi 后再使用它。";

// Inserts the tree's root item "VST插件列表" (image 8) and gives the tree its column for the
// format mark. The root is the tree's first top-level item; PluginRoot returns it (null before
// it was inserted). Its children are the groups' folders.
QTreeWidgetItem* InsertTreeRoot(CTreeOptionsCtrl& tree);
QTreeWidgetItem* PluginRoot(const CTreeOptionsCtrl& tree);

// Probes path and, when it loads as an effect, inserts a plug-in item with its programs at its
// place by name in its group (one added to an empty list is chosen and enables effect mode; the
// first program is chosen, for Kessa its first program that keeps the dry voice).
// False, and nothing added, when it does not load (why, when given, then says the reason).
bool AddPlugin(IPluginManagerHost& host, const std::string& path, std::string* why = nullptr);

// Adds every plug-in file (".so", recursive) under folder. Candidates are probed in parallel;
// failures are skipped silently. Each group is kept sorted by name without regard to case (not in
// the file system's order), and into a list without a choice the first plug-in of the tree is chosen.
// A folder that does not exist, or is not a folder, yields nothing.
void ScanFolder(IPluginManagerHost& host, const std::string& folder);

// Start-up scan: the plug-in folders of host/places (a portable Tavi: "Plugins/"; an installed one:
// its own lib/lxvst, ~/.lxvst, /usr/local/lib/lxvst, /usr/lib/lxvst), then each folder of
// LXVST_PATH (colon-separated) when it is set, all probed together. A file reached twice (same real path) is listed once.
// With them the LV2 plug-ins (host/lv2host/lv2_catalog.h): the "*.lv2" bundles in those folders,
// then LV2_PATH's or the standard LV2 folders, read from their descriptions in this process; their
// location is the URI and their programs are their presets. All are listed by name in their groups.
// One this host cannot run is listed crossed out (image 6, never chosen) in the last group, with a
// child "无法使用：<why>".
// The VST 2 files are waited for; the LV2 catalogue is not: what it has read is inserted now, the
// rest as it comes while the dialog runs (host.PluginsArrived after each batch, with the count
// still to be read).
void ScanStartupFolders(IPluginManagerHost& host);

// Lists the start-up folders and starts probing their files in the background at once, so the
// children run while Qt and the dialog start, and starts reading the LV2 catalogue on a thread of
// its own, the plug-ins named first (their "Vst" keys) before the others (lilv is used by no other
// thread meanwhile: WaitForCatalogue). The next ScanStartupFolders takes the results
// (listed as they were here). Without the probe helper no probe starts early: plug-ins are then
// loaded in this process, and only ever on the user-interface thread.
void BeginStartupScan(std::vector<std::string> first = {});
// True while the LV2 catalogue is still being read for host's tree.
bool CatalogueReading(const IPluginManagerHost& host);
// Waits (painting, not taking input) until a plug-in with this "Vst" key is in the tree or the
// catalogue is complete (an LV2 key only: a VST 2 file is listed before the dialog shows); true
// when it is in the tree.
bool WaitForPlugin(IPluginManagerHost& host, const std::string& key);
// Waits until the catalogue is complete: then this thread may use lilv.
void WaitForCatalogue(IPluginManagerHost& host);
// Tavi ends: the catalogue stops before its next description; returns once its thread has.
void EndStartupScan();
// Tests: the catalogue's thread holds still once it has read this many descriptions, until it
// is ended (-1: never), to show the dialog while the rest is still being read.
void HoldCatalogueForTests(int afterDescriptions);

// Button 1020: file dialog "VST Plugins(*.so)" or "LV2 Plugins(manifest.ttl)", splash
// "正在加载插件： <path>", probe and add a VST 2 file, or list every plug-in of the LV2 bundle
// (for this run, as an added file is); "VST插件加载失败！" and the reason on the next line when
// nothing could be added.
void OnInstall(IPluginManagerHost& host);
// The same without the file dialog (the dialog's part, and tests): a ".so" file, or an LV2
// bundle by its folder or its manifest.ttl.
bool InstallPlugin(IPluginManagerHost& host, const std::string& path);

// Button 1022: removes the plug-in of the selected item (the item itself or its program) from
// the tree and the path list (and its group's folder when that is left empty); on the last one
// the dialog goes back to pass-through. No file is deleted.
void OnRemove(IPluginManagerHost& host);

// Button 1024: opens the user's plug-in folder ("Plugins/", or ~/.lxvst for an installed Tavi) in
// the desktop's file manager, creating it when it is missing. One that is not a folder is reported
// in a message box.
void OnManage(IPluginManagerHost& host);

// The plug-in and program carrying the radio choice. plugin or program is -1 when nothing is
// chosen (the chosen plug-in was removed, a plug-in with no programs): Start then streams
// pass-through or keeps the plug-in's current program, and the settings writer keeps the
// stored keys.
struct ChosenPlugin {
    int plugin = -1;
    int program = -1;
    std::string path;        // m_vecPluginPaths[plugin]
    std::string pluginName;  // the plug-in item's text
    std::string key;         // what "Vst" stores: the file's name (VST 2), the URI (LV2)
    std::string programName; // the program item's text ("Bank")
};
ChosenPlugin FindChosen(IPluginManagerHost& host);

// True when the tree lists a plug-in that can be chosen (not only refused ones).
bool HasChoosablePlugin(const CTreeOptionsCtrl& tree);

// The "Vst" key of each plug-in item, in the tree's order.
std::vector<std::string> PluginKeys(IPluginManagerHost& host);

// Settings reading ("Vst", "Bank"): makes the first choosable plug-in item whose key (see
// ChosenPlugin::key) equals pluginName (byte-wise) the radio choice, then the first program
// item of its group equal to programName.
// False, changing nothing, when no plug-in item has that name (the current choice stays and
// programName is ignored); a missing program keeps the current program choice.
bool ChooseByNames(IPluginManagerHost& host, const std::string& pluginName, const std::string& programName);

// The search field: shows only the plug-ins whose name or maker holds text (case, spaces,
// hyphens and underscores aside) and the groups that have one, opened; an empty text shows all.
void FilterPlugins(CTreeOptionsCtrl& tree, const QString& text);
// The first plug-in item the search leaves shown; null when none.
QTreeWidgetItem* FirstShownPlugin(const CTreeOptionsCtrl& tree);
