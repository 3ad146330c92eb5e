#include "plugin_manager.h"
#include "places.h"

#include "CTreeOptionsCtrl.h"
#include "in_process_host.h"
#include "lv2_catalog.h"
#include "plugin_probe.h"
#include "plugin_scan.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// Keeps the splash and the dialog painted while children probe; input waits until the end.
void PumpEvents() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

std::vector<std::optional<probe::ProbeResult>> Probe(const std::vector<std::string>& paths,
                                                     std::string* why = nullptr) {
    probe::ProbeOptions options;
    options.tick = PumpEvents;
    if (why) options.failed = [why](const std::string&, const std::string& reason) { *why = reason; };
    return probe::ProbeFiles(paths, options);
}

bool IsChoosable(const QTreeWidgetItem* item) {
    const int image = CTreeOptionsCtrl::GetItemImage(item);
    return image == CTreeOptionsCtrl::kRadioOff || image == CTreeOptionsCtrl::kRadioOn;
}

// The list is read by name, whatever order the folders were listed in: case does not count,
// and names equal but for case keep a fixed order among themselves.
bool SortsBefore(const std::string& a, const std::string& b) {
    const int folded =
        QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
            .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
}

// One plug-in for the list: a probed VST 2 file or an LV2 plug-in's description.
struct Listed {
    std::string location;
    std::string name;
    std::vector<std::string> programs;
    std::string refusal; // not empty: this host cannot run it
};

Listed FromProbe(const probe::ProbeResult& plugin) {
    return {plugin.path, pluginscan::PluginName(plugin.path), plugin.programs, {}};
}

// Inserts one plug-in at its place by name: with its program group, or, when it is refused,
// crossed out (it cannot be chosen) with why under it. The first plug-in into a list without
// one that can be chosen is chosen; later ones never take the choice.
void InsertPlugin(IPluginManagerHost& host, const Listed& plugin) {
    CTreeOptionsCtrl& tree = host.OptionTree();
    QTreeWidgetItem* root = PluginRoot(tree);
    if (!root) root = InsertTreeRoot(tree);

    int at = root->childCount();
    while (at > 0 && SortsBefore(plugin.name, CTreeOptionsCtrl::ItemText(root->child(at - 1)))) --at;
    std::vector<std::string>& paths = host.PluginPaths();
    paths.insert(paths.begin() + std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(paths.size())),
                 plugin.location);
    const bool refused = !plugin.refusal.empty();
    QTreeWidgetItem* item = tree.InsertItem(
        plugin.name, refused ? CTreeOptionsCtrl::kRadioOffDisabled : CTreeOptionsCtrl::kRadioOff, root);
    if (at != root->indexOfChild(item)) {
        root->removeChild(item);
        root->insertChild(at, item);
    }
    root->setExpanded(true);
    if (refused) {
        const QString why = QString::fromStdString(kRefusedText + plugin.refusal);
        item->setToolTip(0, why);
        tree.InsertItem(why.toStdString(), CTreeOptionsCtrl::kCheckOffDisabled, item)->setToolTip(0, why);
        return;
    }
    bool first = true;
    for (int i = 0; i < root->childCount() && first; ++i)
        first = root->child(i) == item || !IsChoosable(root->child(i));
    if (first) {
        tree.ChooseRadio(item);
        host.EnableEffectMode(true);
    }
    QTreeWidgetItem* group = tree.InsertItem(kProgramGroupText, CTreeOptionsCtrl::kGroupSearch, item);
    for (const std::string& name : plugin.programs) tree.InsertItem(name, CTreeOptionsCtrl::kRadioOff, group);
    tree.ChooseFirstChild(group);
}

// Inserts a scan's plug-ins in name order, so that the one chosen first is the first by name.
void InsertAll(IPluginManagerHost& host, const std::vector<std::optional<probe::ProbeResult>>& results,
               const std::vector<lv2catalog::Entry>& lv2 = {}) {
    std::vector<Listed> found;
    for (const auto& result : results)
        if (result) found.push_back(FromProbe(*result));
    for (const lv2catalog::Entry& entry : lv2) found.push_back({entry.uri, entry.name, entry.presets, entry.refusal});
    std::stable_sort(found.begin(), found.end(),
                     [](const Listed& a, const Listed& b) { return SortsBefore(a.name, b.name); });
    for (const Listed& plugin : found) InsertPlugin(host, plugin);
}

void AddAll(IPluginManagerHost& host, const std::vector<std::string>& candidates) {
    InsertAll(host, Probe(candidates));
}

// What "Vst" in Config.ini names a plug-in by: a VST 2 file by its item's text, an LV2 plug-in
// by its URI (names of LV2 plug-ins are not unique).
std::string PluginKey(IPluginManagerHost& host, int index) {
    const std::vector<std::string>& paths = host.PluginPaths();
    QTreeWidgetItem* root = PluginRoot(host.OptionTree());
    if (!root || index < 0 || index >= root->childCount()) return {};
    const std::string& location =
        static_cast<std::size_t>(index) < paths.size() ? paths[static_cast<std::size_t>(index)] : std::string();
    if (effecthost::IsLv2Location(location)) return location;
    return CTreeOptionsCtrl::ItemText(root->child(index));
}

std::string RealPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
}

std::string ToPath(const QString& path) {
    QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

void IPluginManagerHost::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kAppTitle), text, QMessageBox::Ok, Owner());
    box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
    box.exec();
}

QTreeWidgetItem* InsertTreeRoot(CTreeOptionsCtrl& tree) {
    return tree.InsertItem(kTreeRootText, CTreeOptionsCtrl::kGroupVst, nullptr);
}

QTreeWidgetItem* PluginRoot(const CTreeOptionsCtrl& tree) {
    return tree.topLevelItemCount() > 0 ? tree.topLevelItem(0) : nullptr;
}

bool AddPlugin(IPluginManagerHost& host, const std::string& path, std::string* why) {
    auto results = Probe({path}, why);
    if (!results[0]) return false;
    InsertPlugin(host, FromProbe(*results[0]));
    return true;
}

void ScanFolder(IPluginManagerHost& host, const std::string& folder) {
    std::vector<std::string> candidates;
    pluginscan::ScanFolder(folder, [&](const std::string& path) { candidates.push_back(path); });
    AddAll(host, candidates);
}

namespace {

std::vector<std::string> StartupCandidates() {
    const std::vector<std::string> folders = places::Current().pluginFolders;
    std::vector<std::string> candidates;
    std::set<std::string> seen;
    for (const std::string& folder : folders)
        pluginscan::ScanFolder(folder, [&](const std::string& path) {
            if (seen.insert(RealPath(path)).second) candidates.push_back(path);
        });
    return candidates;
}

// The probe BeginStartupScan started, until ScanStartupFolders takes its results.
std::optional<std::future<std::vector<std::optional<probe::ProbeResult>>>> g_earlyScan;
// The LV2 listing it started; lilv is used by no other thread until ScanStartupFolders took it.
std::optional<std::future<std::vector<lv2catalog::Entry>>> g_earlyLv2;

// Reading hundreds of LV2 descriptions takes seconds: the listing is kept between runs.
std::string Lv2CacheFile(const places::Places& where) {
    return where.cacheFolder.empty() ? std::string() : where.cacheFolder + "/lv2-catalog";
}

template <class T> T Wait(std::future<T>& result) {
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) PumpEvents();
    return result.get();
}

} // namespace

void BeginStartupScan() {
    if (!g_earlyLv2)
        g_earlyLv2 = std::async(std::launch::async, [where = places::Current()] {
            return lv2catalog::List(where.pluginFolders, Lv2CacheFile(where));
        });
    if (g_earlyScan || access(probe::HelperPath().c_str(), X_OK) != 0) return;
    std::vector<std::string> candidates = StartupCandidates();
    if (candidates.empty()) return;
    // One processor stays free for the program's own start; each child takes a larger batch
    // (plug-ins of a batch share the libraries they load). No tick: this thread only waits for
    // children, and the dialog pumps its own events meanwhile.
    probe::ProbeOptions options;
    options.parallel = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    g_earlyScan = std::async(std::launch::async, [paths = std::move(candidates), options] {
        return probe::ProbeFiles(paths, options);
    });
}

void ScanStartupFolders(IPluginManagerHost& host) {
    // Both lists are complete before the tree gets its first item: it never shows a part.
    std::vector<std::optional<probe::ProbeResult>> results;
    if (g_earlyScan) {
        auto early = std::move(*g_earlyScan);
        g_earlyScan.reset();
        results = Wait(early);
    } else {
        results = Probe(StartupCandidates());
    }
    std::vector<lv2catalog::Entry> entries;
    if (g_earlyLv2) {
        auto early = std::move(*g_earlyLv2);
        g_earlyLv2.reset();
        entries = Wait(early);
    } else {
        const places::Places where = places::Current();
        entries = lv2catalog::List(where.pluginFolders, Lv2CacheFile(where));
    }
    InsertAll(host, results, entries);
}

namespace {

// An LV2 bundle is chosen by its folder or by the manifest.ttl in it.
std::optional<std::string> BundleFolder(const std::string& path) {
    const std::filesystem::path chosen(path);
    std::error_code ec;
    if (std::filesystem::is_directory(chosen, ec)) return path;
    if (chosen.filename() == "manifest.ttl") return chosen.parent_path().string();
    return std::nullopt;
}

// Lists the bundle's plug-ins, in name order, refused ones crossed out as at start-up.
bool AddBundle(IPluginManagerHost& host, const std::string& folder, std::string* why) {
    std::vector<lv2catalog::Entry> entries = lv2catalog::ListBundle(folder);
    if (entries.empty()) {
        *why = folder + " holds no LV2 plug-in";
        return false;
    }
    InsertAll(host, {}, entries);
    return true;
}

} // namespace

bool InstallPlugin(IPluginManagerHost& host, const std::string& path) {
    host.ShowSplash(
        QStringLiteral("%1 %2").arg(QString::fromUtf8("正在加载插件："), QFile::decodeName(path.c_str())));
    std::string why;
    const std::optional<std::string> bundle = BundleFolder(path);
    bool added = bundle ? AddBundle(host, *bundle, &why) : AddPlugin(host, path, &why);
    if (!added) host.ShowMessage(QString::fromUtf8(kLoadFailedText) + u'\n' + QString::fromStdString(why));
    host.HideSplash();
    return added;
}

void OnInstall(IPluginManagerHost& host) {
    QString path = QFileDialog::getOpenFileName(
        host.Owner(), QString(), QString(), QStringLiteral("VST Plugins(*.so);;LV2 Plugins(manifest.ttl)"));
    if (path.isEmpty()) return;
    InstallPlugin(host, ToPath(path));
}

void OnRemove(IPluginManagerHost& host) {
    CTreeOptionsCtrl& tree = host.OptionTree();
    const QList<QTreeWidgetItem*> selected = tree.selectedItems();
    QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.first();
    if (!item || !item->parent()) return;
    while (item->parent()->parent()) item = item->parent();

    QTreeWidgetItem* root = item->parent();
    const int index = root->indexOfChild(item);
    std::vector<std::string>& paths = host.PluginPaths();
    if (index >= 0 && static_cast<std::size_t>(index) < paths.size()) paths.erase(paths.begin() + index);
    delete item; // with its group and program items

    if (!HasChoosablePlugin(tree)) host.EnableEffectMode(false);
}

void OnManage(IPluginManagerHost& host) {
    const QString folder = QDir::current().absoluteFilePath(QString::fromStdString(places::Current().userPluginFolder));
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        host.ShowMessage(QString::fromUtf8("无法打开插件文件夹：") + folder);
}

ChosenPlugin FindChosen(IPluginManagerHost& host) {
    ChosenPlugin chosen;
    CTreeOptionsCtrl& tree = host.OptionTree();
    auto [plugin, item] = CTreeOptionsCtrl::FindChosen(PluginRoot(tree));
    const std::vector<std::string>& paths = host.PluginPaths();
    if (!item || static_cast<std::size_t>(plugin) >= paths.size()) return chosen;
    chosen.plugin = plugin;
    chosen.path = paths[static_cast<std::size_t>(plugin)];
    chosen.pluginName = CTreeOptionsCtrl::ItemText(item);
    chosen.key = PluginKey(host, plugin);

    auto [program, programItem] =
        CTreeOptionsCtrl::FindChosen(item->childCount() > 0 ? item->child(0) : nullptr);
    if (programItem) {
        chosen.program = program;
        chosen.programName = CTreeOptionsCtrl::ItemText(programItem);
    }
    return chosen;
}

bool HasChoosablePlugin(const CTreeOptionsCtrl& tree) {
    const QTreeWidgetItem* root = PluginRoot(tree);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (IsChoosable(root->child(i))) return true;
    return false;
}

std::vector<std::string> PluginKeys(IPluginManagerHost& host) {
    std::vector<std::string> keys;
    QTreeWidgetItem* root = PluginRoot(host.OptionTree());
    for (int i = 0; root && i < root->childCount(); ++i) keys.push_back(PluginKey(host, i));
    return keys;
}

bool ChooseByNames(IPluginManagerHost& host, const std::string& pluginName, const std::string& programName) {
    CTreeOptionsCtrl& tree = host.OptionTree();
    QTreeWidgetItem* root = PluginRoot(tree);
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; root && i < root->childCount() && !item; ++i)
        if (IsChoosable(root->child(i)) && PluginKey(host, i) == pluginName) item = root->child(i);
    if (!item) return false;
    tree.ChooseRadio(item);
    QTreeWidgetItem* group = item->childCount() > 0 ? item->child(0) : nullptr;
    if (QTreeWidgetItem* program = CTreeOptionsCtrl::FindChildByText(group, programName))
        tree.ChooseRadio(program);
    return true;
}
