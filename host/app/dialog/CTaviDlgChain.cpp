// The chain of effects in the dialog: the list under the tree and its buttons, loading each
// entry with its program and state, splicing changes into the running chain, and keeping every
// entry's state beside Config.ini.
#include "CTaviDlg.h"

#include "CDialogUnits.h"
#include "CEffectChain.h"
#include "CStreamEngine.h"
#include "CTreeOptionsCtrl.h"
#include "CVstDlg.h"
#include "app_messages.h"
#include "effect_host_factory.h"
#include "effect_states.h"
#include "in_process_host.h"
#include "profile_ini.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

QString U(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

void CTaviDlg::BuildChainControls(const CDialogUnits& du) {
    // Under the tree: the list, its buttons in a column at its right, its title at the left.
    auto* title = new QLabel(U("效果链："), this);
    title->setGeometry(du.ToPixels(23, 236, 66, 12));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_chainList = new QListWidget(this);
    m_chainList->setObjectName(QString::number(kChainList));
    m_chainList->setGeometry(du.ToPixels(96, 236, 145, 68));
    m_chainList->setToolTip(U("按顺序处理声音的效果；为空时使用上面选中的插件"));
    connect(m_chainList, &QListWidget::currentRowChanged, this, [this](int row) { OnChainSelected(row); });
    // Another program chosen in the tree for the selected entry's plug-in becomes its program
    // (the tree marks its choice by the items' images; one check after each burst of changes).
    connect(m_tree, &QTreeWidget::itemChanged, this, [this] {
        if (m_bProgramCheckQueued || SelectedEntry() < 0) return;
        m_bProgramCheckQueued = true;
        QMetaObject::invokeMethod(this, [this] { OnTreeProgramChosen(); }, Qt::QueuedConnection);
    });
    struct Button {
        int id;
        const char* text;
    };
    int y = 236;
    for (const Button& b : {Button{kChainAdd, "添加"}, Button{kChainRemove, "移除"}, Button{kChainUp, "上移"},
                            Button{kChainDown, "下移"}, Button{kChainBypass, "旁通"}}) {
        auto* button = new QPushButton(U(b.text), this);
        button->setObjectName(QString::number(b.id));
        button->setGeometry(du.ToPixels(245, y, 37, 12));
        y += 14;
    }
    connect(Item<QPushButton>(kChainAdd), &QPushButton::clicked, this, [this] { OnChainAdd(); });
    connect(Item<QPushButton>(kChainRemove), &QPushButton::clicked, this, [this] { OnChainRemove(); });
    connect(Item<QPushButton>(kChainUp), &QPushButton::clicked, this, [this] { OnChainMove(-1); });
    connect(Item<QPushButton>(kChainDown), &QPushButton::clicked, this, [this] { OnChainMove(+1); });
    connect(Item<QPushButton>(kChainBypass), &QPushButton::clicked, this, [this] { OnChainBypass(); });
    ShowChain();
}

std::vector<CTaviDlg::ChainEntry*> CTaviDlg::Entries() {
    std::vector<ChainEntry*> entries;
    if (m_chain.empty()) {
        if (!m_treeEntry.key.empty()) entries.push_back(&m_treeEntry);
    } else {
        for (ChainEntry& entry : m_chain) entries.push_back(&entry);
    }
    return entries;
}

void CTaviDlg::QueueLoad(ChainEntry& entry) {
    WaitForPlugin(*this, entry.key); // the catalogue may still be reading: this one alone
    const QString name = QString::fromStdString(entry.name);
    const std::vector<std::string> keys = PluginKeys(*this);
    const auto found = std::find(keys.begin(), keys.end(), entry.key);
    if (found == keys.end()) {
        ShowStatus(U("插件“%1”已不在插件列表中，已跳过").arg(name));
        return;
    }
    const auto index = static_cast<std::size_t>(found - keys.begin());
    CPluginLoader::Job job;
    job.location = PluginPaths()[index];
    job.options.isolated = m_bIsolate;
    // Reported on the host's own thread; shown on the dialog's. A dialog gone by then drops
    // the report with it.
    job.options.listener = [this, name](CIsolatedHost::Event e, const std::string&, const std::string& why) {
        const int event = static_cast<int>(e);
        const QString reason = QString::fromStdString(why);
        QMetaObject::invokeMethod(
            this, [this, event, name, reason] { OnPluginEvent(event, name, reason); }, Qt::QueuedConnection);
    };
    // In this process an LV2 plug-in needs lilv, which the catalogue holds until it is complete.
    if (!m_bIsolate && effecthost::IsLv2Location(job.location)) WaitForCatalogue(*this);
    // No such program (a plug-in without programs): it keeps its current one.
    QTreeWidgetItem* item = CTreeOptionsCtrl::Choices(PluginRoot(*m_tree))[index];
    QTreeWidgetItem* group = item->childCount() > 0 ? item->child(0) : nullptr;
    QTreeWidgetItem* program = entry.program.empty() ? nullptr : CTreeOptionsCtrl::FindChildByText(group, entry.program);
    job.program = program ? group->indexOfChild(program) : -1;
    job.state = entry.state;
    entry.loading = m_loader->Start(std::move(job));
    if (m_status->text().isEmpty() || m_bLoadStatus) {
        ShowStatus(U("正在加载插件“%1”…").arg(name));
        m_bLoadStatus = true;
    }
}

void CTaviDlg::OnEntryLoaded(CPluginLoader::Result& result) {
    ChainEntry* entry = nullptr;
    for (ChainEntry* e : Entries())
        if (e->loading == result.ticket) entry = e;
    if (!entry || !m_pChain) { // let go of meanwhile
        m_loader->Dispose(std::move(result.host));
        return;
    }
    entry->loading = 0;
    const QString name = QString::fromStdString(entry->name);
    QString failure;
    if (result.host) {
        if (m_sCrashedAtLoad == entry->key) m_sCrashedAtLoad.clear();
        if (result.stateLost) entry->state.clear();
        const bool damaged = entry->stateDamaged || result.stateLost;
        entry->stateDamaged = false;
        const auto row = std::find_if(m_chain.begin(), m_chain.end(), [&](const ChainEntry& e) { return &e == entry; });
        const int at = row == m_chain.end() ? 0 : ChainIndex(static_cast<int>(row - m_chain.begin()));
        IEffectHost* host = result.host.get();
        if (m_pChain->Insert(at, std::move(result.host), result.location)) {
            entry->host = host;
            if (entry->bypassed) m_pChain->SetBypassed(at, true);
        }
        m_sRunningPlugin = m_pChain->Name();
        if (damaged) ShowStatus(U("插件“%1”保存的设置无法恢复，已按默认设置加载").arg(name));
    } else if (!result.stateLost) { // (loaded once, then not again at its defaults: nothing to tell)
        // One that crashed or hung while loading is not chosen by itself next time.
        if (result.crashed) m_sCrashedAtLoad = entry->key;
        m_failedEntries << U("插件“%1”加载失败（%2）").arg(name, QString::fromStdString(result.failure));
        ShowStatus(U("插件“%1”加载失败，声音直通输出（未加音效）").arg(name));
        failure = U(kLoadFailedText) + u'\n' + QString::fromStdString(result.failure);
    }
    if (m_bLoadStatus && !IsLoading()) ShowStatus(QString());
    if (!IsLoading()) TellFailedEntries();
    ShowChain();
    if (!failure.isEmpty()) appmsg::Show(this, failure);
}

bool CTaviDlg::IsLoading() const {
    if (m_treeEntry.loading) return true;
    return std::any_of(m_chain.begin(), m_chain.end(), [](const ChainEntry& e) { return e.loading != 0; });
}

void CTaviDlg::CancelLoads() {
    if (m_loader) m_loader->CancelAll();
    m_treeEntry.loading = 0;
    for (ChainEntry& entry : m_chain) entry.loading = 0;
    m_failedEntries.clear();
    if (m_bLoadStatus) ShowStatus(QString());
}

void CTaviDlg::TellFailedEntries() {
    if (!m_failedEntries.isEmpty() && m_pChain && m_pChain->IsLoaded())
        ShowStatus(m_failedEntries.join(U("；")) + U("，已跳过，其余音效照常"));
    m_failedEntries.clear();
}

int CTaviDlg::ChainIndex(int row) const {
    int index = 0;
    for (int i = 0; i < row; ++i)
        if (m_chain[static_cast<std::size_t>(i)].host) ++index;
    return index;
}

int CTaviDlg::SelectedEntry() const {
    const int row = m_chainList ? m_chainList->currentRow() : -1;
    return row >= 0 && row < static_cast<int>(m_chain.size()) ? row : -1;
}

IEffectHost* CTaviDlg::EditedHost() const {
    if (!m_pChain || !m_pChain->IsLoaded()) return nullptr;
    const int row = SelectedEntry();
    if (row >= 0) return m_chain[static_cast<std::size_t>(row)].host;
    return m_pChain->Host(0);
}

void CTaviDlg::ShowChain() {
    const int row = m_chainList->currentRow();
    const QSignalBlocker quiet(m_chainList);
    m_chainList->clear();
    for (std::size_t i = 0; i < m_chain.size(); ++i) {
        const ChainEntry& entry = m_chain[i];
        QString text = QStringLiteral("%1. %2").arg(i + 1).arg(QString::fromStdString(entry.name));
        if (!entry.program.empty()) text += U(" · ") + QString::fromStdString(entry.program);
        if (entry.bypassed) text += U("（旁通）");
        if (entry.loading) text += U("（正在加载）");
        m_chainList->addItem(text);
    }
    m_chainList->setCurrentRow(std::min(row, m_chainList->count() - 1));
    const bool chosen = SelectedEntry() >= 0;
    Item<QPushButton>(kChainAdd)->setEnabled(static_cast<int>(m_chain.size()) < kMaxChainEntries);
    for (int id : {kChainRemove, kChainBypass}) Item<QPushButton>(id)->setEnabled(chosen);
    Item<QPushButton>(kChainUp)->setEnabled(chosen && SelectedEntry() > 0);
    Item<QPushButton>(kChainDown)->setEnabled(chosen && SelectedEntry() + 1 < static_cast<int>(m_chain.size()));
}

void CTaviDlg::OnChainAdd() {
    if (static_cast<int>(m_chain.size()) >= kMaxChainEntries) return;
    const ChosenPlugin chosen = FindChosen(*this);
    if (chosen.plugin < 0) return;
    // The tree's choice streaming as the chain of one becomes the list's first entry: the list
    // shows what is heard.
    if (m_chain.empty() && (m_treeEntry.host || m_treeEntry.loading)) m_chain.push_back(std::exchange(m_treeEntry, {}));
    ChainEntry entry;
    entry.key = chosen.key;
    entry.name = chosen.pluginName;
    entry.program = chosen.programName;
    // The entry shows at once; while streaming it joins the chain once loaded.
    m_chain.push_back(std::move(entry));
    if (m_pChain) QueueLoad(m_chain.back());
    ShowChain();
    m_chainList->setCurrentRow(static_cast<int>(m_chain.size()) - 1);
}

void CTaviDlg::OnChainRemove() {
    const int row = SelectedEntry();
    if (row < 0) return;
    ChainEntry& entry = m_chain[static_cast<std::size_t>(row)];
    if (entry.loading) m_loader->Cancel(entry.loading);
    if (entry.host && m_pChain) {
        if (m_pEditorHost == entry.host) {
            DestroyEditor(m_pEditor);
            m_pEditorHost = nullptr;
        }
        m_pChain->Remove(ChainIndex(row));
        m_sRunningPlugin = m_pChain->Name();
    }
    m_chain.erase(m_chain.begin() + row);
    ShowChain();
}

void CTaviDlg::OnChainMove(int step) {
    const int row = SelectedEntry(), to = row + step;
    if (row < 0 || to < 0 || to >= static_cast<int>(m_chain.size())) return;
    const int from = ChainIndex(row);
    std::swap(m_chain[static_cast<std::size_t>(row)], m_chain[static_cast<std::size_t>(to)]);
    // Only a running entry moves in the chain; one that did not load has no place there.
    if (m_pChain && m_chain[static_cast<std::size_t>(to)].host && ChainIndex(to) != from)
        m_pChain->Move(from, ChainIndex(to));
    ShowChain();
    m_chainList->setCurrentRow(to);
}

void CTaviDlg::OnChainBypass() {
    const int row = SelectedEntry();
    if (row < 0) return;
    ChainEntry& entry = m_chain[static_cast<std::size_t>(row)];
    entry.bypassed = !entry.bypassed;
    if (entry.host && m_pChain) m_pChain->SetBypassed(ChainIndex(row), entry.bypassed);
    ShowChain();
}

void CTaviDlg::OnTreeProgramChosen() {
    m_bProgramCheckQueued = false;
    const int row = SelectedEntry();
    if (row < 0) return;
    ChainEntry& entry = m_chain[static_cast<std::size_t>(row)];
    const ChosenPlugin chosen = FindChosen(*this);
    // Another plug-in chosen: the user looks for one to add, the entry stays.
    if (chosen.plugin < 0 || chosen.key != entry.key || chosen.programName == entry.program) return;
    entry.program = chosen.programName;
    entry.state.clear(); // the state kept was the old program's
    if (entry.host && chosen.program >= 0) entry.host->SetProgram(chosen.program);
    ShowChain();
}

void CTaviDlg::OnChainSelected(int row) {
    if (row >= 0 && row < static_cast<int>(m_chain.size())) {
        const ChainEntry& entry = m_chain[static_cast<std::size_t>(row)];
        ChooseByNames(*this, entry.key, entry.program);
    }
    ShowChain();
}

void CTaviDlg::TakeEffectStates() {
    // A host that cannot give its state (gone dry, restarting) keeps the one taken before.
    for (ChainEntry* entry : Entries()) {
        std::vector<std::uint8_t> state;
        if (entry->host && entry->host->GetState(state) && !state.empty()) entry->state = std::move(state);
    }
}

bool CTaviDlg::WriteEffectStates(std::string* error) {
    const std::string config = profile::ConfigPath();
    const std::vector<ChainEntry*> entries = Entries();
    std::string why;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ChainEntry& entry = *entries[i];
        const int n = static_cast<int>(i) + 1;
        if (entry.state.empty()) {
            // No state known: a file of this place that is another plug-in's goes.
            effectstate::Saved old;
            if (effectstate::Load(config, n, old) == effectstate::Read::kOk &&
                (old.key != entry.key || old.program != entry.program))
                effectstate::Remove(config, n);
            continue;
        }
        if (!effectstate::Store(config, n, {entry.key, entry.program, entry.state}, why)) {
            if (error) *error = why;
            return false;
        }
    }
    effectstate::RemoveFrom(config, static_cast<int>(entries.size()) + 1);
    return true;
}

bool CTaviDlg::SaveEffectStates(std::string* error) {
    TakeEffectStates();
    return WriteEffectStates(error);
}

void CTaviDlg::ReadEffectStates(const std::string& configPath) {
    if (m_chain.empty()) {
        const ChosenPlugin chosen = FindChosen(*this);
        m_treeEntry = {};
        if (chosen.plugin >= 0) {
            m_treeEntry.key = chosen.key;
            m_treeEntry.name = chosen.pluginName;
            m_treeEntry.program = chosen.programName;
        }
    }
    const std::vector<ChainEntry*> entries = Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ChainEntry& entry = *entries[i];
        effectstate::Saved saved;
        switch (effectstate::Load(configPath, static_cast<int>(i) + 1, saved)) {
        case effectstate::Read::kMissing: break;
        case effectstate::Read::kDamaged:
            entry.stateDamaged = true;
            ShowStatus(U("插件“%1”保存的设置已损坏，将按默认设置加载").arg(QString::fromStdString(entry.name)));
            break;
        case effectstate::Read::kOk:
            // Another plug-in's or another program's: not this entry's.
            if (saved.key == entry.key && saved.program == entry.program) entry.state = std::move(saved.bytes);
            break;
        }
    }
}

void CTaviDlg::CheckStateSave() {
    // Knobs turned in an editor leave no trace here: the states are compared every few
    // seconds and written when one changed. A host in a process of its own tells the state it
    // last read without asking (a process that does not answer keeps the file as it was).
    if (!m_pChain || !m_pEngine || !m_pEngine->IsRunning()) return;
    if (++m_stateTicks < kStateSaveTicks) return;
    m_stateTicks = 0;
    bool changed = false;
    for (ChainEntry* entry : Entries()) {
        std::vector<std::uint8_t> state;
        if (entry->host && entry->host->KnownState(state) && !state.empty() && state != entry->state) {
            entry->state = std::move(state);
            changed = true;
        }
    }
    std::string why;
    if (changed && !WriteEffectStates(&why))
        ShowStatus(U("无法保存插件的设置：%1").arg(QString::fromStdString(why)));
}

void CTaviDlg::SaveAll() {
    if (m_bExiting) return;
    std::string why;
    if (!WriteSettings(profile::ConfigPath(), &why) || !SaveEffectStates(&why))
        std::fprintf(stderr, "tavi: the settings could not be saved: %s\n", why.c_str());
}

void CTaviDlg::SaveForSessionEnd() {
    // What a confirmed exit keeps, without asking: the stream stops, the states and settings
    // are written, and Tavi leaves.
    if (m_bExiting) return;
    m_bExiting = true;
    if (m_pEngine) m_pEngine->Stop();
    if (m_pVstHost && !(m_pEngine && m_pEngine->EffectAbandoned())) TakeEffectStates();
    ReleaseVstHost();
    m_timer.stop();
    if (m_pTray) m_pTray->Remove();
    std::string why;
    if (!WriteSettings(profile::ConfigPath(), &why) || !WriteEffectStates(&why))
        std::fprintf(stderr, "tavi: the settings could not be saved: %s\n", why.c_str());
    hide();
    m_bVisible = 0;
}

void CTaviDlg::PluginsArrived(int remaining) {
    // Only over its own count or an empty line: a plug-in's trouble stays told.
    const QString reading = U("正在读取插件…");
    if (m_status->text().isEmpty() || m_status->text().startsWith(reading))
        ShowStatus(remaining > 0 ? reading + U(" 剩余 %1").arg(remaining) : remaining < 0 ? reading : QString());
    auto* effect = Item<QRadioButton>(kEffectMode);
    if (m_bEffectModePending && effect->isEnabled()) {
        effect->setChecked(true);
        m_bEffectModePending = false;
    }
    if (m_pendingChoice) {
        const std::string chosen = FindChosen(*this).key;
        const bool untouched = m_pendingChoice->replaces.empty() || chosen == m_pendingChoice->replaces;
        if (untouched && ChooseByNames(*this, m_pendingChoice->key, m_pendingChoice->program)) {
            m_pendingChoice.reset();
            // Its kept state, now that the tree's choice is the plug-in it belongs to.
            if (m_chain.empty() && !m_treeEntry.host) ReadEffectStates(profile::ConfigPath());
        }
    }
    if (CatalogueReading(*this)) return;
    m_pendingChoice.reset();
    m_bEffectModePending = false;
    // Entries shown by their key while their plug-in was not listed yet get its name.
    const std::vector<std::string> keys = PluginKeys(*this);
    const std::vector<QTreeWidgetItem*> plugins = CTreeOptionsCtrl::Choices(PluginRoot(*m_tree));
    for (ChainEntry& entry : m_chain) {
        const auto found = std::find(keys.begin(), keys.end(), entry.key);
        const auto at = static_cast<std::size_t>(found - keys.begin());
        if (entry.name == entry.key && found != keys.end() && at < plugins.size())
            entry.name = CTreeOptionsCtrl::ItemText(plugins[at]);
    }
    ShowChain();
}
