// Config.ini: read once at start-up into the controls, written once on the confirmed exit (or
// the session's end), both in the order of the file's keys. Stored by the texts and positions the controls show.
#include "CTaviDlg.h"
#include "device_lists.h"

#include "CTreeOptionsCtrl.h"
#include "profile_ini.h"
#include "skins.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

// The first entry containing text (case-sensitive); the selection stays when none does (false).
bool SelectContaining(QComboBox* list, const std::string& text) {
    const QString needle = QString::fromStdString(text);
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i).contains(needle, Qt::CaseSensitive)) {
            list->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

// The keys of the chain's n-th entry (from 1) end in this: nothing for the first.
std::string ChainSuffix(int n) {
    return n == 1 ? std::string() : std::to_string(n);
}

// Keys of entries up to this number are cleared when the chain is shorter.
constexpr int kMaxStoredChain = 16;

} // namespace

void CTaviDlg::ReadSettings(const std::string& path) {
    const std::string aside = profile::SetAsideIfTooLarge(path);
    if (!aside.empty()) {
        ShowStatus(QString::fromUtf8("设置文件超过 4 MB，已另存为“%1”，本次从默认设置开始").arg(QString::fromStdString(aside)));
        m_status->setToolTip(QString::fromStdString("Tavi: " + path + " is larger than any settings file of ours; it was "
                                                    "kept as " + aside + " and Tavi starts from its defaults."));
    }
    auto* effect = Item<QRadioButton>(kEffectMode);
    const bool useVst = profile::GetInt("Control", "UseVst", 0, path) != 0;
    if (effect->isEnabled()) (useVst ? effect : Item<QRadioButton>(kPassThrough))->setChecked(true);
    m_bEffectModePending = useVst && !effect->isEnabled() && CatalogueReading(*this);
    m_sliderBuffer->setValue(profile::GetInt("Control", "BufferSize", 3, path)); // clamped to 0..24
    OnBufferReleased();
    m_sliderVolume->setValue(profile::GetInt("Control", "Volume", 0, path)); // clamped to 0..100
    OnVolumeReleased();
    const bool topMost = profile::GetInt("Control", "TopMost", 0, path) != 0;
    Item<QCheckBox>(kTopMost)->setChecked(topMost);
    SetTopMost(topMost);
    Item<QCheckBox>(kVirtualMic)->setChecked(profile::GetInt("Control", "VirtualMic", 0, path) != 0);
    Item<QCheckBox>(kMuteOutput)->setChecked(profile::GetInt("Control", "MuteOutput", 0, path) != 0);
    const int skin = skins::ValidSkin(profile::GetInt("Control", "Skin", 0, path));
    if (skin != 0) ChooseSkin(skin);

    // No device stored (a first start): the desktop's defaults, the ones shown above the lists (a
    // placeholder text names no device). "None" is no device's name in practice, and when it is,
    // choosing it is right.
    std::string input = profile::GetString("Device", "Input", "", path);
    std::string output = profile::GetString("Device", "Output", "", path);
    if (input.empty() || output.empty()) {
        if (!m_defaultDevices) m_defaultDevices = std::make_unique<DefaultDeviceNames>(ReadDefaultDeviceNames());
        if (input.empty()) input = m_defaultDevices->input;
        if (output.empty()) output = m_defaultDevices->output;
    }
    SelectContaining(Item<QComboBox>(kInputList), input);
    // No output stored, or not here now: the one of the input's card, as if the input were chosen.
    if (!SelectContaining(Item<QComboBox>(kOutputList), output))
        OnInputChanged(Item<QComboBox>(kInputList)->currentIndex());

    m_bIsolate = profile::GetInt("Control", "Isolate", 1, path) != 0;
    // A plug-in that crashed while loading is not chosen again by itself: the first one is, as
    // when the named one is missing.
    m_sCrashedAtLoad = profile::GetString("Plugins", "Crashed", "", path);
    m_bCrashedKeyRead = !m_sCrashedAtLoad.empty();
    const std::string vst = profile::GetString("Plugins", "Vst", "None", path);
    m_pendingChoice.reset();
    if (vst != m_sCrashedAtLoad) {
        const std::string bank = profile::GetString("Plugins", "Bank", "None", path);
        if (!ChooseByNames(*this, vst, bank) && CatalogueReading(*this))
            m_pendingChoice = PendingChoice{vst, bank, FindChosen(*this).key};
    } else {
        for (const std::string& name : PluginKeys(*this))
            if (name != m_sCrashedAtLoad && ChooseByNames(*this, name, "")) break;
    }

    // The chain: "Chain" entries, the first in Vst/Bank (what an older Tavi reads), the n-th in
    // Vst<n>/Bank<n>, each bypassed when Bypass/Bypass<n> is 1. Without "Chain" the list is empty
    // and the tree's choice is the chain of one.
    m_chain.clear();
    const std::vector<std::string> keys = PluginKeys(*this);
    const std::vector<QTreeWidgetItem*> plugins = CTreeOptionsCtrl::Choices(PluginRoot(*m_tree));
    const int count = std::clamp(profile::GetInt("Plugins", "Chain", 0, path), 0, kMaxChainEntries);
    for (int n = 1; n <= count; ++n) {
        const std::string suffix = ChainSuffix(n);
        ChainEntry entry;
        entry.key = profile::GetString("Plugins", ("Vst" + suffix).c_str(), "", path);
        if (entry.key.empty()) continue;
        entry.program = profile::GetString("Plugins", ("Bank" + suffix).c_str(), "", path);
        entry.bypassed = profile::GetInt("Plugins", ("Bypass" + suffix).c_str(), 0, path) != 0;
        // One not listed here now stays in the list (and the file) under its key.
        entry.name = entry.key;
        const auto found = std::find(keys.begin(), keys.end(), entry.key);
        if (found != keys.end() && static_cast<std::size_t>(found - keys.begin()) < plugins.size())
            entry.name = CTreeOptionsCtrl::ItemText(plugins[static_cast<std::size_t>(found - keys.begin())]);
        m_chain.push_back(std::move(entry));
    }
    ShowChain();
    ReadEffectStates(path);
}

bool CTaviDlg::WriteSettings(const std::string& path, std::string* error) {
    // Every key in one write of the whole file; a failure leaves the old file whole.
    auto number = [](int n) { return std::to_string(n); };
    profile::Writer ini(path);
    ini.Set("Control", "UseVst", Item<QRadioButton>(kEffectMode)->isChecked() ? "1" : "0");
    ini.Set("Control", "BufferSize", number(m_sliderBuffer->value()));
    ini.Set("Control", "Volume", number(m_sliderVolume->value()));
    ini.Set("Control", "TopMost", Item<QCheckBox>(kTopMost)->isChecked() ? "1" : "0");
    ini.Set("Control", "Skin", number(m_nSkin));
    ini.Set("Control", "VirtualMic", Item<QCheckBox>(kVirtualMic)->isChecked() ? "1" : "0");
    ini.Set("Control", "MuteOutput", Item<QCheckBox>(kMuteOutput)->isChecked() ? "1" : "0");
    ini.Set("Device", "Input", ChosenDevice(Item<QComboBox>(kInputList)).toStdString());
    ini.Set("Device", "Output", ChosenDevice(Item<QComboBox>(kOutputList)).toStdString());

    if (!m_sCrashedAtLoad.empty() || m_bCrashedKeyRead) ini.Set("Plugins", "Crashed", m_sCrashedAtLoad);

    // Keys of a longer chain than this one's go.
    for (int n = std::max(static_cast<int>(m_chain.size()) + 1, 2); n <= kMaxStoredChain; ++n) {
        const std::string suffix = ChainSuffix(n);
        for (const char* key : {"Vst", "Bank", "Bypass"}) ini.Remove("Plugins", (key + suffix).c_str());
    }
    if (m_chain.empty()) {
        ini.Remove("Plugins", "Chain");
        ini.Remove("Plugins", "Bypass");
        // Nothing chosen (no plug-in listed, the chosen one removed, a plug-in without programs):
        // the stored names stay as they are.
        const ChosenPlugin chosen = FindChosen(*this);
        if (chosen.plugin >= 0) {
            ini.Set("Plugins", "Vst", chosen.key);
            if (chosen.program >= 0) ini.Set("Plugins", "Bank", chosen.programName);
        }
    } else {
        ini.Set("Plugins", "Chain", number(static_cast<int>(m_chain.size())));
        for (std::size_t i = 0; i < m_chain.size(); ++i) {
            const ChainEntry& entry = m_chain[i];
            const std::string suffix = ChainSuffix(static_cast<int>(i) + 1);
            ini.Set("Plugins", ("Vst" + suffix).c_str(), entry.key);
            // The first's Bank stays as a key even when empty: an older one would be read back.
            if (!entry.program.empty() || i == 0)
                ini.Set("Plugins", ("Bank" + suffix).c_str(), entry.program);
            else
                ini.Remove("Plugins", ("Bank" + suffix).c_str());
            ini.Set("Plugins", ("Bypass" + suffix).c_str(), entry.bypassed ? "1" : "0");
        }
    }
    if (ini.Commit()) return true;
    if (error) *error = ini.Error();
    return false;
}
