// Voice presets in the dialog: the drop-down under the chain's title that lists the user's and
// the shipped presets and offers 保存…, 重命名…, 导入…, 导出… and 删除. Loading one replaces the
// chain (spliced in while streaming, as the chain's buttons do) and the effect volume.
#include "CTaviDlg.h"

#include "CDialogUnits.h"
#include "CEffectChain.h"
#include "CPresetStore.h"
#include "CTreeOptionsCtrl.h"
#include "CVstDlg.h"
#include "app_messages.h"
#include "places.h"
#include "profile_ini.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>
#include <thread>

namespace {

// Turns this file's UTF-8 literals into QStrings; every Chinese text below goes through it.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// What an item of the drop-down does: a preset (its name in kNameRole) or an action.
enum ItemKind { kPlaceholder, kPreset, kSave, kRename, kImport, kExport, kDelete };
// Every item carries an ItemKind under kKindRole, but only preset items carry the bare name under
// kNameRole. The shown text can add the （内置） mark, while loading and saving use the name.
constexpr int kKindRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;

// Each call builds its own store from the user folder beside Config.ini and the shipped folder;
// nothing of a store is kept between calls.
CPresetStore Store() {
    return CPresetStore(CPresetStore::UserFolder(profile::ConfigPath()), places::Current().shippedPresetsFolder);
}

// The store's answer in the dialog's words; why (in English, from the file's check) follows.
QString Explain(CPresetStore::Result result, const std::string& name, const std::string& why) {
    // kOk gives an empty text. Only kDamaged and kWriteFailed put why into the message; the other
    // results use only the name or a fixed text.
    const QString n = Q(name);
    switch (result) {
    case CPresetStore::Result::kOk: return {};
    case CPresetStore::Result::kNotFound: return U("没有名为“%1”的音效方案").arg(n);
    case CPresetStore::Result::kShipped: return U("“%1”是随 Tavi 提供的音效方案，不能更改或删除").arg(n);
    case CPresetStore::Result::kBadName: return U("方案名称不能为空、不能以空格开头或结尾、不能超过 127 字节，也不能含控制字符");
    case CPresetStore::Result::kExists: return U("已有名为“%1”的音效方案").arg(n);
    case CPresetStore::Result::kDamaged: return U("文件已损坏或不是音效方案（%1）").arg(Q(why));
    case CPresetStore::Result::kWriteFailed: return U("无法写入文件（%1）").arg(Q(why));
    }
    // Reached only with a value outside the listed results, such as an int cast back from the
    // import thread that matches none of them.
    return {};
}

} // namespace

void CTaviDlg::BuildPresetControls(const CDialogUnits& du) {
    auto* title = new QLabel(U("音效方案："), this);
    title->setGeometry(du.ToPixels(23, 262, 66, 12));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_presetList = new QComboBox(this);
    m_presetList->setObjectName(QString::number(kPresetList));
    m_presetList->setGeometry(du.ToPixels(23, 276, 70, 14));
    m_presetList->setToolTip(U("整条效果链（顺序、旁通、程序和全部设置）与效果音量，保存为一个方案，可导出分享"));
    // activated fires only on a user's choice, so choosing the same item again still acts, and
    // ShowPresets's own index changes start nothing.
    connect(m_presetList, &QComboBox::activated, this, [this](int index) { OnPresetChosen(index); });
    ShowPresets();
}

void CTaviDlg::ShowPresets() {
    // Blocked so that clearing and refilling the box emits none of its signals.
    const QSignalBlocker quiet(m_presetList);
    m_presetList->clear();
    m_presetList->addItem(U("（选择方案）"), kPlaceholder);
    // Index 0 is the placeholder. It stays shown when m_sPreset is empty or names a preset no
    // longer listed.
    int current = 0;
    for (const CPresetStore::Listed& listed : Store().List()) {
        // addItem's data lands in Qt::UserRole, which is kKindRole.
        m_presetList->addItem(Q(listed.name) + (listed.shipped ? U("（内置）") : QString()), kPreset);
        m_presetList->setItemData(m_presetList->count() - 1, Q(listed.name), kNameRole);
        if (listed.name == m_sPreset) current = m_presetList->count() - 1;
    }
    m_presetList->insertSeparator(m_presetList->count());
    const std::pair<ItemKind, const char*> actions[] = {
        {kSave, "保存…"}, {kRename, "重命名…"}, {kImport, "导入…"}, {kExport, "导出…"}, {kDelete, "删除"}};
    for (const auto& [kind, text] : actions) m_presetList->addItem(U(text), kind);
    m_presetList->setCurrentIndex(current);
}

void CTaviDlg::OnPresetChosen(int index) {
    // Both values are read before ShowPresets rebuilds the items, after which the index could
    // point at another item.
    const int kind = m_presetList->itemData(index, kKindRole).toInt();
    const std::string name = m_presetList->itemData(index, kNameRole).toString().toStdString();
    ShowPresets(); // an action's item never stays chosen
    // Taken before any action changes m_sPreset. It is the default text in the name dialogs, the
    // export file's base name and the name shown when confirming a delete.
    const QString current = Q(m_sPreset);
    switch (kind) {
    case kPreset: LoadPreset(name); break;
    case kSave: {
        bool ok = false;
        const QString text = QInputDialog::getText(this, U("保存音效方案"), U("方案名称："), QLineEdit::Normal,
                                                   current, &ok);
        if (!ok) return;
        // Trimmed, so a name typed with surrounding spaces is checked and saved in its trimmed
        // form.
        const std::string chosen = text.trimmed().toStdString();
        if (Store().Exists(chosen) &&
            appmsg::Show(this, U("已有名为“%1”的音效方案，要替换吗？").arg(Q(chosen)),
                         QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        SavePreset(chosen);
        break;
    }
    case kRename: {
        // return void(...) shows the message and leaves the handler in one statement.
        if (m_sPreset.empty()) return void(appmsg::Show(this, U("请先选择要重命名的音效方案")));
        bool ok = false;
        const QString text = QInputDialog::getText(this, U("重命名音效方案"), U("新名称："), QLineEdit::Normal,
                                                   current, &ok);
        if (ok) RenamePreset(m_sPreset, text.trimmed().toStdString());
        break;
    }
    case kImport: {
        const QString file = QFileDialog::getOpenFileName(this, U("导入音效方案"), QString(),
                                                          U("音效方案 (*.tavipreset);;所有文件 (*)"));
        if (!file.isEmpty()) ImportPreset(file.toStdString());
        break;
    }
    case kExport: {
        if (m_sPreset.empty()) return void(appmsg::Show(this, U("请先选择或保存要导出的音效方案")));
        const QString file = QFileDialog::getSaveFileName(
            this, U("导出音效方案"), current + U(presets::kExtension), U("音效方案 (*.tavipreset)"));
        if (!file.isEmpty()) ExportPreset(m_sPreset, file.toStdString());
        break;
    }
    case kDelete: {
        if (m_sPreset.empty()) return void(appmsg::Show(this, U("请先选择要删除的音效方案")));
        if (appmsg::Show(this, U("删除音效方案“%1”？").arg(current), QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes)
            DeletePreset(m_sPreset);
        break;
    }
    default: break;
    }
}

bool CTaviDlg::SavePreset(const std::string& name) {
    // States are first taken from the running hosts, so the preset holds knobs turned since the
    // last write to Config.ini.
    TakeEffectStates();
    presets::Preset preset;
    preset.name = name;
    // The slider runs inverted. A slider at 30 saves volume 70, and LoadPreset turns 70 back into
    // 30; the clamp keeps the volume within 0–100 whatever the slider's range.
    preset.volume = std::clamp(100 - m_sliderVolume->value(), 0, 100);
    for (const ChainEntry* entry : Entries())
        preset.effects.push_back({entry->key, entry->program, entry->bypassed, entry->state});
    // Entries is empty with no chain and no plug-in chosen in the tree; no file is written then.
    if (preset.effects.empty()) {
        appmsg::Show(this, U("效果链为空，没有可保存的效果"));
        return false;
    }
    // Effects past kMaxEffects are dropped, keeping the first ones in chain order.
    if (preset.effects.size() > static_cast<std::size_t>(presets::kMaxEffects)) preset.effects.resize(presets::kMaxEffects);
    std::string why;
    const CPresetStore::Result result = Store().Save(preset, why);
    if (result != CPresetStore::Result::kOk) {
        appmsg::Show(this, U("无法保存音效方案：") + Explain(result, name, why));
        return false;
    }
    // The box points at the new name only after a successful save.
    m_sPreset = name;
    ShowPresets();
    return true;
}

bool CTaviDlg::LoadPreset(const std::string& name) {
    presets::Preset preset;
    std::string why;
    const CPresetStore::Result result = Store().Load(name, preset, why);
    if (result != CPresetStore::Result::kOk) {
        appmsg::Show(this, U("无法载入音效方案：") + Explain(result, name, why));
        // Resets the box to the preset chosen before, since the failed one was never applied.
        ShowPresets();
        return false;
    }
    // The plug-ins the tree lists take their places; the others are named.
    const std::vector<std::string> keys = PluginKeys(*this);
    const std::vector<QTreeWidgetItem*> plugins = CTreeOptionsCtrl::Choices(PluginRoot(*m_tree));
    std::vector<ChainEntry> chain;
    QStringList missing;
    for (const presets::Effect& effect : preset.effects) {
        const auto found = std::find(keys.begin(), keys.end(), effect.plugin);
        const auto index = static_cast<std::size_t>(found - keys.begin());
        // Also guards against the keys and the tree's items differing in count; such an effect is
        // treated as missing.
        if (found == keys.end() || index >= plugins.size()) {
            // Each missing plug-in is named once, even when the preset uses it several times.
            if (!missing.contains(Q(effect.plugin))) missing << Q(effect.plugin);
            continue;
        }
        ChainEntry entry;
        entry.key = effect.plugin;
        // The shown name comes from the tree, not from the preset file.
        entry.name = CTreeOptionsCtrl::ItemText(plugins[index]);
        entry.program = effect.program;
        entry.bypassed = effect.bypassed;
        entry.state = effect.state;
        chain.push_back(std::move(entry));
    }

    // Out with the old chain (its editor first), in with the new one, as the chain's buttons do.
    if (m_pChain) {
        // The editor goes first, before any host it shows leaves the chain.
        if (m_pEditor) {
            DestroyEditor(m_pEditor);
            m_pEditorHost = nullptr;
        }
        // Without this, a load still in flight for the old chain could settle into the new one.
        // CancelLoads also drops the old chain's pending failure reports.
        CancelLoads();
        while (m_pChain->Size() > 0) m_pChain->Remove(m_pChain->Size() - 1);
        // The tree entry's host, if any, was removed with the rest; the pointer must not stay set
        // to a host no longer in the chain.
        m_treeEntry.host = nullptr;
        m_sRunningPlugin = m_pChain->Name();
    }
    m_chain = std::move(chain);
    // While streaming each entry joins the chain once loaded, off this thread.
    if (m_pChain)
        for (ChainEntry& entry : m_chain) QueueLoad(entry);
    ShowChain();
    // The tree's choice follows the new chain's first entry, so the tree shows what leads the
    // sound.
    if (!m_chain.empty()) ChooseByNames(*this, m_chain.front().key, m_chain.front().program);
    auto* effectMode = Item<QRadioButton>(kEffectMode);
    // The effect mode is switched on here only when not streaming.
    if (effectMode->isEnabled() && !m_pChain) effectMode->setChecked(true);
    m_sliderVolume->setValue(100 - preset.volume);
    // Called as after a drag of the slider, so the loaded volume is applied like one set by hand.
    OnVolumeReleased();
    m_sPreset = name;
    ShowPresets();
    if (!missing.isEmpty())
        ShowStatus(U("音效方案“%1”中的插件未安装：%2；其余效果已载入").arg(Q(name), missing.join(U("、"))));
    return true;
}

bool CTaviDlg::RenamePreset(const std::string& from, const std::string& to) {
    std::string why;
    const CPresetStore::Result result = Store().Rename(from, to, why);
    if (result != CPresetStore::Result::kOk) {
        // kExists is about the new name, so the message names it; every other failure names the
        // preset being renamed.
        appmsg::Show(this, U("无法重命名音效方案：") + Explain(result, result == CPresetStore::Result::kExists ? to : from, why));
        return false;
    }
    m_sPreset = to;
    ShowPresets();
    return true;
}

bool CTaviDlg::DeletePreset(const std::string& name) {
    std::string why;
    const CPresetStore::Result result = Store().Remove(name, why);
    if (result != CPresetStore::Result::kOk) {
        appmsg::Show(this, U("无法删除音效方案：") + Explain(result, name, why));
        return false;
    }
    // Deleting a preset other than the current one leaves the current choice as it is.
    if (m_sPreset == name) m_sPreset.clear();
    ShowPresets();
    return true;
}

bool CTaviDlg::ExportPreset(const std::string& name, const std::string& file) {
    std::string why;
    const CPresetStore::Result result = Store().Export(name, file, why);
    if (result != CPresetStore::Result::kOk) {
        appmsg::Show(this, U("无法导出音效方案：") + Explain(result, name, why));
        return false;
    }
    return true;
}

void CTaviDlg::ImportPreset(const std::string& file) {
    // Off the dialog's thread: the file may sit on a slow or hung mount. The answer comes back
    // through the application (the dialog may be gone by then).
    const QPointer<CTaviDlg> dialog(this);
    // Both folders are read here, on the dialog's thread, and copied into the worker. The worker
    // reaches the dialog only through the QPointer.
    const std::string userFolder = CPresetStore::UserFolder(profile::ConfigPath());
    const std::string shipped = places::Current().shippedPresetsFolder;
    // Counts imports not yet answered; OnPresetImported takes one off for each answer.
    ++m_importsPending;
    std::thread([dialog, file, userFolder, shipped] {
        CPresetStore store(userFolder, shipped);
        std::string name, why;
        const CPresetStore::Result result = store.Import(file, name, why);
        QMetaObject::invokeMethod(qApp, [dialog, file, name, why, result] {
            // A dialog destroyed in the meantime leaves the pointer null, and the answer, error
            // included, is dropped.
            if (dialog) dialog->OnPresetImported(file, name, static_cast<int>(result), why);
        }, Qt::QueuedConnection);
    }).detach();
}

void CTaviDlg::OnPresetImported(const std::string& file, const std::string& name, int result, const std::string& why) {
    --m_importsPending;
    // The result crosses threads as an int and is cast back to the store's enum here.
    const auto r = static_cast<CPresetStore::Result>(result);
    if (r != CPresetStore::Result::kOk) {
        appmsg::Show(this, U("无法导入“%1”：").arg(Q(file)) + Explain(r, name, why));
        return;
    }
    // A successful import loads at once, under the name the store returned for it.
    LoadPreset(name);
}
