#include "plugin_manager.h"
#include "places.h"

#include "CTreeOptionsCtrl.h"
#include "effect_groups.h"
#include "in_process_host.h"
#include "lv2_catalog.h"
#include "plugin_probe.h"
#include "plugin_scan.h"
#include "programs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace {

// Keeps the splash and the dialog painted while children probe; input waits until the end.
void PumpEvents() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Files whose probe crashed, hung or sent a damaged report, with why: listed crossed out, as a
// refused LV2 plug-in is, so that a plug-in the user put there does not vanish without a word.
using Faults = std::map<std::string, std::string>;

// A file that is no VST 2 effect at all (a library beside a plug-in) is left out, not a fault.
bool IsPluginFault(const std::string& why) {
    return why.rfind("it does not load as a VST 2 effect", 0) != 0 && why != "its probe could not start";
}

std::function<void(const std::string&, const std::string&)> CollectFaults(Faults* faults) {
    return [faults](const std::string& path, const std::string& why) {
        if (IsPluginFault(why)) (*faults)[path] = why;
    };
}

std::vector<std::optional<probe::ProbeResult>> Probe(const std::vector<std::string>& paths,
                                                     std::string* why = nullptr, Faults* faults = nullptr) {
    probe::ProbeOptions options;
    options.tick = PumpEvents;
    options.failed = [why, faults](const std::string& path, const std::string& reason) {
        if (why) *why = reason;
        if (faults) CollectFaults(faults)(path, reason);
    };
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

using effectgroups::Group;

constexpr int kMakerRole = Qt::UserRole + 16; // a plug-in item's maker, for the search

// One plug-in for the list: a probed VST 2 file or an LV2 plug-in's description.
struct Listed {
    std::string location;
    std::string name;
    std::vector<std::string> programs;
    std::string refusal; // not empty: this host cannot run it
    std::string maker;
    Group group = Group::kOther;
    bool lv2 = false;
};

// Tavi's own plug-ins, by their file's name: shown by the names Tavi gives them, first.
bool IsOwnPlugin(const std::string& fileName) {
    return fileName == "Kessa" || fileName == "Varnel";
}

// Kessa mixes the voice back in by its parameter 7 (named "Wet" in its table); its "Send"
// programs have it at zero for a send bus and would leave the singer unheard. Offered first is
// the first program that keeps the voice, as Kessa's own program table says.
int KessaFirstDryProgram(const std::vector<std::string>& programs) {
    for (int i = 0; i < kessa::kNumPrograms && i < static_cast<int>(programs.size()); ++i) {
        const kessa::TReverbProgram& program = kessa::kBuiltInPrograms[i];
        if (programs[static_cast<std::size_t>(i)] != program.name) return 0; // not the Kessa we know
        if (program.params[kessa::kParamWet] > 0.0f) return i;
    }
    return 0;
}

Listed FromProbe(const probe::ProbeResult& plugin) {
    Listed listed;
    listed.location = plugin.path;
    const std::string file = pluginscan::PluginName(plugin.path);
    const bool own = IsOwnPlugin(file);
    listed.name = own || plugin.name.empty() ? file : plugin.name;
    listed.programs = plugin.programs;
    listed.maker = plugin.vendor;
    listed.group = own ? Group::kTavi : effectgroups::OfVst(plugin.category, plugin.inputs);
    return listed;
}

Listed FromFault(const std::string& path, const std::string& why) {
    Listed listed;
    listed.location = path;
    listed.name = pluginscan::PluginName(path);
    listed.refusal = why;
    listed.group = Group::kRefused;
    return listed;
}

Listed FromCatalog(const lv2catalog::Entry& entry) {
    Listed listed;
    listed.location = entry.uri;
    listed.name = entry.name;
    listed.programs = entry.presets;
    listed.refusal = entry.refusal;
    listed.maker = entry.maker;
    listed.group = entry.refusal.empty() ? effectgroups::OfLv2(entry.classes, entry.parentClasses) : Group::kRefused;
    listed.lv2 = true;
    return listed;
}

// The group's folder under root, made at its place in the groups' order when missing.
QTreeWidgetItem* GroupFolder(CTreeOptionsCtrl& tree, QTreeWidgetItem* root, Group group) {
    const auto order = static_cast<qintptr>(group);
    int at = 0;
    for (; at < root->childCount(); ++at) {
        QTreeWidgetItem* folder = root->child(at);
        if (!CTreeOptionsCtrl::IsFolder(folder)) continue;
        if (CTreeOptionsCtrl::ItemData(folder) == order) return folder;
        if (CTreeOptionsCtrl::ItemData(folder) > order) break;
    }
    QTreeWidgetItem* folder = tree.InsertFolder(effectgroups::Title(group), root, order);
    root->removeChild(folder);
    root->insertChild(at, folder);
    // Tavi's own are open; the rest stay folded until one of theirs is chosen or searched for.
    folder->setExpanded(group == Group::kTavi);
    return folder;
}

// Inserts one plug-in at its place by name in its group's folder: with its program group, or,
// when it is refused, crossed out (it cannot be chosen) with why under it. Its path goes to the
// path list at its place among all plug-in items.
// The plug-in's item at its place by name in its group, without its path (InsertPlugin).
QTreeWidgetItem* InsertPluginItem(IPluginManagerHost& host, const Listed& plugin) {
    CTreeOptionsCtrl& tree = host.OptionTree();
    QTreeWidgetItem* root = PluginRoot(tree);
    if (!root) root = InsertTreeRoot(tree);
    QTreeWidgetItem* folder = GroupFolder(tree, root, plugin.refusal.empty() ? plugin.group : Group::kRefused);

    int at = folder->childCount();
    while (at > 0 && SortsBefore(plugin.name, CTreeOptionsCtrl::ItemText(folder->child(at - 1)))) --at;
    const bool refused = !plugin.refusal.empty();
    QTreeWidgetItem* item = tree.InsertItem(
        plugin.name, refused ? CTreeOptionsCtrl::kRadioOffDisabled : CTreeOptionsCtrl::kRadioOff, folder);
    if (at != folder->indexOfChild(item)) {
        folder->removeChild(item);
        folder->insertChild(at, item);
    }
    item->setText(1, QString::fromUtf8(plugin.lv2 ? "LV2" : "VST 2"));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    QFont small = item->font(1);
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.85);
    item->setFont(1, small);
    item->setData(0, kMakerRole, QString::fromStdString(plugin.maker));
    QString tip = QString::fromStdString(plugin.name);
    if (!plugin.maker.empty()) tip += QString::fromUtf8(" — ") + QString::fromStdString(plugin.maker);
    tip += u'\n' + QString::fromStdString(plugin.location);
    item->setToolTip(0, tip);
    root->setExpanded(true);
    if (refused) {
        const QString why = QString::fromStdString(kRefusedText + plugin.refusal);
        item->setToolTip(0, why);
        tree.InsertItem(why.toStdString(), CTreeOptionsCtrl::kCheckOffDisabled, item)->setToolTip(0, why);
        return item;
    }
    QTreeWidgetItem* group = tree.InsertItem(kProgramGroupText, CTreeOptionsCtrl::kGroupSearch, item);
    for (const std::string& name : plugin.programs) tree.InsertItem(name, CTreeOptionsCtrl::kRadioOff, group);
    tree.ChooseFirstChild(group);
    if (plugin.group == Group::kTavi && pluginscan::PluginName(plugin.location) == "Kessa" && group->childCount() > 0)
        tree.ChooseRadio(group->child(KessaFirstDryProgram(plugin.programs)));
    return item;
}

void InsertPlugin(IPluginManagerHost& host, const Listed& plugin) {
    QTreeWidgetItem* item = InsertPluginItem(host, plugin);
    const std::vector<QTreeWidgetItem*> plugins = CTreeOptionsCtrl::Choices(PluginRoot(host.OptionTree()));
    const auto index = std::find(plugins.begin(), plugins.end(), item) - plugins.begin();
    std::vector<std::string>& paths = host.PluginPaths();
    paths.insert(paths.begin() + std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(paths.size())),
                 plugin.location);
}

// Opens the folders down to the chosen plug-in and brings it into view.
void RevealChosen(CTreeOptionsCtrl& tree) {
    auto [index, item] = CTreeOptionsCtrl::FindChosen(PluginRoot(tree));
    if (!item) return;
    for (QTreeWidgetItem* up = item->parent(); up; up = up->parent()) up->setExpanded(true);
    tree.scrollToItem(item);
}

// Inserts plug-ins into the tree. Into a list without one that can be chosen, the first one that
// can in the tree's order is chosen; into any other list, none takes the choice.
void InsertListed(IPluginManagerHost& host, std::vector<Listed> found) {
    CTreeOptionsCtrl& tree = host.OptionTree();
    const bool hadChoice = HasChoosablePlugin(tree);
    std::stable_sort(found.begin(), found.end(),
                     [](const Listed& a, const Listed& b) { return SortsBefore(a.name, b.name); });
    if (found.size() == 1) {
        InsertPlugin(host, found.front());
    } else if (!found.empty()) {
        // A batch (the start-up's hundreds): the path list is laid out again once, in the tree's
        // order, instead of walking the whole tree for each plug-in's place in it.
        std::unordered_map<const QTreeWidgetItem*, const std::string*> added;
        for (const Listed& plugin : found) added[InsertPluginItem(host, plugin)] = &plugin.location;
        std::vector<std::string>& paths = host.PluginPaths();
        std::vector<std::string> before = std::move(paths);
        paths.clear();
        std::size_t next = 0;
        for (const QTreeWidgetItem* item : CTreeOptionsCtrl::Choices(PluginRoot(tree))) {
            if (auto it = added.find(item); it != added.end())
                paths.push_back(*it->second);
            else if (next < before.size())
                paths.push_back(std::move(before[next++]));
        }
    }
    if (hadChoice) return;
    for (QTreeWidgetItem* item : CTreeOptionsCtrl::Choices(PluginRoot(tree))) {
        if (!IsChoosable(item)) continue;
        tree.ChooseRadio(item);
        host.EnableEffectMode(true);
        RevealChosen(tree);
        return;
    }
}

void InsertAll(IPluginManagerHost& host, const std::vector<std::optional<probe::ProbeResult>>& results,
               const Faults& faults, const std::vector<lv2catalog::Entry>& lv2 = {}) {
    std::vector<Listed> found;
    for (const auto& result : results)
        if (result) found.push_back(FromProbe(*result));
    for (const auto& [path, why] : faults) found.push_back(FromFault(path, why));
    for (const lv2catalog::Entry& entry : lv2) found.push_back(FromCatalog(entry));
    InsertListed(host, std::move(found));
}

void AddAll(IPluginManagerHost& host, const std::vector<std::string>& candidates) {
    Faults faults;
    const auto results = Probe(candidates, nullptr, &faults);
    InsertAll(host, results, faults);
}

// What "Vst" in Config.ini names a plug-in by: a VST 2 file by its file's name (what its item
// showed before the tree showed effects' own names), an LV2 plug-in by its URI (names of LV2
// plug-ins are not unique).
std::string PluginKey(IPluginManagerHost& host, int index) {
    const std::vector<std::string>& paths = host.PluginPaths();
    if (index < 0 || static_cast<std::size_t>(index) >= paths.size()) return {};
    const std::string& location = paths[static_cast<std::size_t>(index)];
    if (effecthost::IsLv2Location(location)) return location;
    return pluginscan::PluginName(location);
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
    // The name takes the room; the format mark keeps its own narrow column at the right.
    tree.setColumnCount(2);
    tree.header()->setStretchLastSection(false);
    tree.header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree.header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    return tree.InsertItem(kTreeRootText, CTreeOptionsCtrl::kGroupVst, nullptr);
}

QTreeWidgetItem* PluginRoot(const CTreeOptionsCtrl& tree) {
    return tree.topLevelItemCount() > 0 ? tree.topLevelItem(0) : nullptr;
}

bool AddPlugin(IPluginManagerHost& host, const std::string& path, std::string* why) {
    auto results = Probe({path}, why);
    if (!results[0]) return false;
    InsertListed(host, {FromProbe(*results[0])});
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
// What the early probe found faulty; written by its thread, read once its result is taken.
Faults g_earlyFaults;

// Reading hundreds of LV2 descriptions takes seconds: the listing is kept between runs.
std::string Lv2CacheFile(const places::Places& where) {
    return where.cacheFolder.empty() ? std::string() : where.cacheFolder + "/lv2-catalog";
}

std::atomic<int> g_holdAfter{-1}; // HoldCatalogueForTests

// The LV2 catalogue read on a thread of its own while the dialog runs: the thread hands plain
// entries over; the dialog's thread takes them into the tree.
class Lv2Reading {
public:
    void Start(std::vector<std::string> first) {
        m_thread = std::thread([this, first = std::move(first), where = places::Current()] {
            lv2catalog::ListOptions options;
            options.first = first;
            options.stop = &m_stop;
            options.described = &m_described;
            options.arrived = [this](const std::vector<lv2catalog::Entry>& entries, int remaining) {
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_arrived.insert(m_arrived.end(), entries.begin(), entries.end());
                    m_remaining = remaining;
                }
                const int hold = g_holdAfter;
                while (hold >= 0 && m_described >= hold && !m_stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
            lv2catalog::List(where.pluginFolders, Lv2CacheFile(where), options);
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        });
    }
    ~Lv2Reading() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // What arrived since the last call; done: the thread has ended; remaining: still to read (-1: not known yet).
    std::vector<lv2catalog::Entry> Take(bool& done, int& remaining) {
        std::lock_guard<std::mutex> guard(m_lock);
        done = m_done;
        remaining = m_remaining;
        return std::exchange(m_arrived, {});
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_described = 0; // the thread's own
    std::mutex m_lock;
    std::vector<lv2catalog::Entry> m_arrived;
    int m_remaining = -1;
    bool m_done = false;
};

// The reading under way and the host whose tree it fills (null: BeginStartupScan's, not taken yet).
std::unique_ptr<Lv2Reading> g_lv2;
IPluginManagerHost* g_lv2Host = nullptr;
int g_lv2Told = -2; // the count last told to the host

template <class T> T Wait(std::future<T>& result) {
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) PumpEvents();
    return result.get();
}

// Takes what the catalogue read since the last call into the tree.
void TakeArrived(IPluginManagerHost& host) {
    if (!g_lv2 || g_lv2Host != &host) return;
    bool done = false;
    int remaining = -1;
    std::vector<lv2catalog::Entry> entries = g_lv2->Take(done, remaining);
    if (!entries.empty()) InsertAll(host, {}, {}, entries);
    if (done) {
        g_lv2.reset(); // the next scan reads afresh
        g_lv2Host = nullptr;
        remaining = 0;
    }
    if (entries.empty() && remaining == g_lv2Told) return;
    g_lv2Told = remaining;
    host.PluginsArrived(remaining);
}

} // namespace

void BeginStartupScan(std::vector<std::string> first) {
    if (!g_lv2) {
        g_lv2 = std::make_unique<Lv2Reading>();
        g_lv2->Start(std::move(first));
    }
    if (g_earlyScan || access(probe::HelperPath().c_str(), X_OK) != 0) return;
    std::vector<std::string> candidates = StartupCandidates();
    if (candidates.empty()) return;
    // One processor stays free for the program's own start; each child takes a larger batch
    // (plug-ins of a batch share the libraries they load). No tick: this thread only waits for
    // children, and the dialog pumps its own events meanwhile.
    probe::ProbeOptions options;
    options.parallel = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    g_earlyFaults.clear();
    options.failed = CollectFaults(&g_earlyFaults);
    g_earlyScan = std::async(std::launch::async, [paths = std::move(candidates), options] {
        return probe::ProbeFiles(paths, options);
    });
}

void ScanStartupFolders(IPluginManagerHost& host) {
    std::vector<std::optional<probe::ProbeResult>> results;
    Faults faults;
    if (g_earlyScan) {
        auto early = std::move(*g_earlyScan);
        g_earlyScan.reset();
        results = Wait(early);
        faults = std::move(g_earlyFaults);
        g_earlyFaults.clear();
    } else {
        results = Probe(StartupCandidates(), nullptr, &faults);
    }
    InsertAll(host, results, faults);
    // A reading another tree took (a dialog before this one) starts again for this one.
    if (g_lv2 && g_lv2Host) g_lv2.reset();
    if (!g_lv2) {
        g_lv2 = std::make_unique<Lv2Reading>();
        g_lv2->Start({});
    }
    g_lv2Host = &host;
    g_lv2Told = -2;
    TakeArrived(host);
    if (!CatalogueReading(host)) return;
    auto* timer = new QTimer(host.Owner());
    QObject::connect(timer, &QTimer::timeout, timer, [&host, timer] {
        TakeArrived(host);
        if (!CatalogueReading(host)) timer->deleteLater();
    });
    timer->start(50);
}

bool CatalogueReading(const IPluginManagerHost& host) {
    return g_lv2 && g_lv2Host == &host;
}

bool WaitForPlugin(IPluginManagerHost& host, const std::string& key) {
    for (;;) {
        TakeArrived(host);
        const std::vector<std::string> keys = PluginKeys(host);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
        // A VST 2 file missing now never comes from the catalogue: no waiting for all of it.
        if (!CatalogueReading(host) || !effecthost::IsLv2Location(key)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PumpEvents();
    }
}

void WaitForCatalogue(IPluginManagerHost& host) {
    while (CatalogueReading(host)) {
        TakeArrived(host);
        if (!CatalogueReading(host)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PumpEvents();
    }
}

void HoldCatalogueForTests(int afterDescriptions) {
    g_holdAfter = afterDescriptions;
}

void EndStartupScan() {
    g_lv2.reset();
    g_lv2Host = nullptr;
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
    WaitForCatalogue(host); // lilv is the catalogue's until it is complete
    std::vector<lv2catalog::Entry> entries = lv2catalog::ListBundle(folder);
    if (entries.empty()) {
        *why = folder + " holds no LV2 plug-in";
        return false;
    }
    InsertAll(host, {}, {}, entries);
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
    QTreeWidgetItem* root = PluginRoot(tree);
    // The plug-in item is the one right under a group's folder.
    while (item && item->parent() && !CTreeOptionsCtrl::IsFolder(item->parent())) item = item->parent();
    if (!item || !item->parent() || CTreeOptionsCtrl::IsFolder(item)) return;

    const std::vector<QTreeWidgetItem*> plugins = CTreeOptionsCtrl::Choices(root);
    const auto index = std::find(plugins.begin(), plugins.end(), item) - plugins.begin();
    std::vector<std::string>& paths = host.PluginPaths();
    if (static_cast<std::size_t>(index) < paths.size()) paths.erase(paths.begin() + index);
    QTreeWidgetItem* folder = item->parent();
    delete item; // with its group and program items
    if (folder->childCount() == 0) delete folder;

    if (!HasChoosablePlugin(tree)) host.EnableEffectMode(false);
}

void OnManage(IPluginManagerHost& host) {
    const QString folder = QDir::current().absoluteFilePath(QString::fromStdString(places::Current().userPluginFolder));
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir()) {
        host.ShowMessage(QString::fromUtf8("无法打开插件文件夹：") + folder);
        return;
    }
    // xdg-open, watched to its end: it starts without a file manager too, and only its exit says
    // that none opened the folder. Owned by the dialog; the file manager it starts outlives both.
    auto* opener = new QProcess(host.Owner());
    const auto failed = [&host, folder] {
        host.ShowMessage(QString::fromUtf8("没有找到可以打开文件夹的程序（文件管理器），无法打开插件文件夹：") + folder);
    };
    QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) failed();
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        failed();
        opener->deleteLater();
    });
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->start(QStringLiteral("xdg-open"), {folder});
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
    for (QTreeWidgetItem* item : CTreeOptionsCtrl::Choices(PluginRoot(tree)))
        if (IsChoosable(item)) return true;
    return false;
}

std::vector<std::string> PluginKeys(IPluginManagerHost& host) {
    std::vector<std::string> keys;
    const std::size_t count = CTreeOptionsCtrl::Choices(PluginRoot(host.OptionTree())).size();
    for (std::size_t i = 0; i < count; ++i) keys.push_back(PluginKey(host, static_cast<int>(i)));
    return keys;
}

bool ChooseByNames(IPluginManagerHost& host, const std::string& pluginName, const std::string& programName) {
    CTreeOptionsCtrl& tree = host.OptionTree();
    const std::vector<QTreeWidgetItem*> plugins = CTreeOptionsCtrl::Choices(PluginRoot(tree));
    QTreeWidgetItem* item = nullptr;
    for (std::size_t i = 0; i < plugins.size() && !item; ++i)
        if (IsChoosable(plugins[i]) && PluginKey(host, static_cast<int>(i)) == pluginName) item = plugins[i];
    if (!item) return false;
    tree.ChooseRadio(item);
    QTreeWidgetItem* group = item->childCount() > 0 ? item->child(0) : nullptr;
    if (QTreeWidgetItem* program = CTreeOptionsCtrl::FindChildByText(group, programName))
        tree.ChooseRadio(program);
    RevealChosen(tree);
    return true;
}

namespace {

// Spaces, hyphens and underscores do not count: "auto tune" finds "x42-Autotune".
QString SearchForm(const QString& text) {
    QString folded = text.toCaseFolded();
    folded.remove(QRegularExpression(QStringLiteral("[\\s_\\-]")));
    return folded;
}

} // namespace

void FilterPlugins(CTreeOptionsCtrl& tree, const QString& text) {
    QTreeWidgetItem* root = PluginRoot(tree);
    if (!root) return;
    const QString needle = SearchForm(text);
    for (int g = 0; g < root->childCount(); ++g) {
        QTreeWidgetItem* folder = root->child(g);
        if (!CTreeOptionsCtrl::IsFolder(folder)) continue;
        int shown = 0;
        for (int i = 0; i < folder->childCount(); ++i) {
            QTreeWidgetItem* item = folder->child(i);
            const bool match = needle.isEmpty() || SearchForm(item->text(0)).contains(needle) ||
                               SearchForm(item->data(0, kMakerRole).toString()).contains(needle);
            item->setHidden(!match);
            shown += match;
        }
        folder->setHidden(shown == 0);
        // While searching every group with a match is open; after it, what the user opened stays.
        if (!needle.isEmpty() && shown > 0) folder->setExpanded(true);
    }
    if (needle.isEmpty()) RevealChosen(tree);
}

QTreeWidgetItem* FirstShownPlugin(const CTreeOptionsCtrl& tree) {
    for (QTreeWidgetItem* item : CTreeOptionsCtrl::Choices(PluginRoot(tree)))
        if (!item->isHidden() && !item->parent()->isHidden()) return item;
    return nullptr;
}
