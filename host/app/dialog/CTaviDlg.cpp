#include "CTaviDlg.h"

#include "CDialogUnits.h"
#include "CDlgLogo.h"
#include "CEffectChain.h"
#include "CExplorer_add.h"
#include "CIsolatedHost.h"
#include "CStreamEngine.h"
#include "CTreeOptionsCtrl.h"
#include "CVstDlg.h"
#include "app_icon.h"
#include "app_messages.h"
#include "audio_block.h"
#include "control_map.h"
#include "device_lists.h"
#include "device_watch.h"
#include "effect_host_factory.h"
#include "ks_platform.h"
#include "profile_ini.h"
#include "skins.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

QString U(const char* text) {
    return QString::fromUtf8(text);
}

// The plug-in tree is this much taller (dialog units) than the classic nine rows, with the search
// field above it; the dialog grows by it and everything below the tree moves down with it.
constexpr int kTreeGrowth = 90;
// The chain list takes the tree's lower part.
constexpr int kChainHeight = 71;

} // namespace

CTaviDlg::CTaviDlg()
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_hIcon(TaviIcon()) {
    BuildControls();
    m_dlgLogo = new CDlgLogo(this);
    m_loader = std::make_unique<CPluginLoader>(this, [this](CPluginLoader::Result& r) { OnEntryLoaded(r); });
}

CTaviDlg::~CTaviDlg() {
    if (m_deviceWatch) ksp::UnwatchDevices(m_deviceWatch);
    // Closed without the exit sequence (tests, a session ending): the stream still stops
    // before its plug-in goes away.
    if (m_pEngine) m_pEngine->Stop();
    ReleaseVstHost();
    m_pEngine.reset();
    if (m_pTray) m_pTray->Remove();
}

void CTaviDlg::BuildControls() {
    setObjectName(QStringLiteral("103"));
    setWindowTitle(U(kTitle));
    setFont(CDialogUnits::DialogFont());
    const CDialogUnits du(font());
    setFixedSize(du.X(351), du.Y(252 + kTreeGrowth));

    auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
        if (id > 0) w->setObjectName(QString::number(id));
        w->setGeometry(du.ToPixels(x, y, width, height));
        return w;
    };
    // Group frames first: later siblings are drawn above them.
    for (auto [x, y, w, h] :
         {std::array{0, 56, 349, 41}, std::array{0, 71, 349, 168 + kTreeGrowth},
          std::array{6, 114, 339, 103 + kTreeGrowth}}) {
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        place(frame, -1, x, y, w, h);
    }
    struct Label {
        const char* text;
        int x, y, w, h;
        bool visible;
    };
    for (const Label& l :
         {Label{"系统默认放音设备：", 6, 63, 79, 9, true}, Label{"系统默认录音设备：", 120, 63, 92, 9, true},
          Label{"音效处理：", 6, 101, 43, 12, true}, Label{"音频设备", 49, 101, 36, 12, true},
          Label{"输出设备", 197, 101, 35, 12, true}, Label{"音效设置：", 12, 123, 53, 15, true},
          Label{"缓冲区大小：", 117, 221 + kTreeGrowth, 54, 12, true},
          Label{"毫秒", 313, 221 + kTreeGrowth, 23, 12, true},
          Label{"效果音量：", 293, 123, 43, 15, true}}) {
        auto* label = new QLabel(U(l.text), this);
        place(label, -1, l.x, l.y, l.w, l.h);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setVisible(l.visible);
    }

    auto* defaultOutput = new QLineEdit(this);
    defaultOutput->setReadOnly(true);
    place(defaultOutput, kDefaultOutput, 6, 79, 111, 13);
    auto* defaultInput = new QLineEdit(this);
    defaultInput->setReadOnly(true);
    place(defaultInput, kDefaultInput, 120, 79, 115, 13);
    auto* soundSettings = new QPushButton(U("设置系统默认音频设备"), this);
    place(soundSettings, kSoundSettings, 247, 79, 89, 14);
    // Where the voice goes besides the output: a microphone other programs record from.
    auto* virtualMic = new QCheckBox(U("输出到虚拟麦克风"), this);
    place(virtualMic, kVirtualMic, 214, 62, 84, 9);
    virtualMic->setToolTip(U("开始输出后，其他程序（K歌房、聊天、录音软件）可选择“Tavi 麦克风”作为麦克风，"
                             "听到加了音效的声音；在下次开始输出时生效"));
    auto* muteOutput = new QCheckBox(U("静音输出"), this);
    place(muteOutput, kMuteOutput, 300, 62, 46, 9);
    muteOutput->setToolTip(U("输出设备不出声，声音只送往虚拟麦克风"));

    // A drop-down's height is that of its closed box; the rectangle's height is its list's.
    // Input and output side by side, so the user sees (and may change) where the voice goes;
    // the output list ends where the input list's whole row used to.
    // Opening a list while stopped lists the devices again.
    const auto relist = [this] {
        if (m_pEngine && !m_pEngine->IsRunning()) RefreshDeviceLists();
    };
    auto* input = new CDeviceList(this, relist);
    place(input, kInputList, 87, 101, 106, 63);
    auto* output = new CDeviceList(this, relist);
    place(output, kOutputList, 235, 101, 101, 66);
    for (QComboBox* list : {input, output}) {
        list->setFixedHeight(du.Y(13));
        // Device names are long: the open list is as wide as they need, the closed box says
        // the whole name when pointed at.
        connect(list, &QComboBox::currentTextChanged, list,
                [list](const QString& text) { list->setToolTip(text); });
    }

    // Typing filters the tree by name and maker at once.
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(U("搜索插件（名称或厂商）"));
    place(m_search, -1, 96, 123, 186, 13);
    m_tree = new CTreeOptionsCtrl(this);
    place(m_tree, kTree, 96, 138, 186, 75 + kTreeGrowth - kChainHeight);
    // The clear button's icon is looked up in the icon theme, which took a good part of the
    // dialog's construction: the button is made when the field first takes the focus (it shows
    // only with text, and text comes with the focus).
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        EnableSearchClearButton();
        FilterPlugins(*m_tree, text);
    });

    auto* effect = new QRadioButton(U("VST音效"), this);
    place(effect, kEffectMode, 49, 138, 43, 15);
    effect->setEnabled(false);
    auto* through = new QRadioButton(U("直通"), this);
    place(through, kPassThrough, 12, 138, 29, 15);
    auto* mode = new QButtonGroup(this);
    mode->addButton(effect);
    mode->addButton(through);

    struct Button {
        int id;
        const char* text;
        int x, y, w, h;
    };
    for (const Button& b :
         {Button{kInstall, "安装插件", 23, 158, 42, 12}, Button{kPluginSettings, "插件设置", 23, 173, 42, 12},
          Button{kRemove, "删除插件", 23, 187, 42, 12}, Button{kManage, "管理插件", 23, 201, 42, 12},
          Button{kStart, "开始输出", 11, 221 + kTreeGrowth, 43, 13},
          Button{kStop, "终止输出", 65, 221 + kTreeGrowth, 44, 13}}) {
        auto* button = new QPushButton(U(b.text), this);
        place(button, b.id, b.x, b.y, b.w, b.h);
    }
    Item<QPushButton>(kPluginSettings)->setEnabled(false);

    m_sliderVolume = new QSlider(Qt::Vertical, this);
    place(m_sliderVolume, kVolumeSlider, 302, 138, 23, 75 + kTreeGrowth); // as tall as the tree
    m_sliderVolume->setRange(0, 100);
    m_sliderVolume->setInvertedAppearance(true); // top = 0 = loudest
    m_sliderVolume->setInvertedControls(true);
    m_sliderBuffer = new QSlider(Qt::Horizontal, this);
    place(m_sliderBuffer, kBufferSlider, 173, 221 + kTreeGrowth, 88, 13);
    m_sliderBuffer->setRange(0, 24);
    m_sliderBuffer->setPageStep(5);
    m_sliderVolume->setPageStep(20);
    for (QSlider* s : {m_sliderBuffer, m_sliderVolume}) {
        s->installEventFilter(this);
        // Keys, the wheel and clicks on the groove move the slider by an action: each applies
        // the new position (after the slider has taken it). A drag applies when it lets go.
        connect(s, &QAbstractSlider::actionTriggered, this, [this, s](int action) {
            if (action == QAbstractSlider::SliderMove && s->isSliderDown()) return;
            QMetaObject::invokeMethod(
                this, [this, s] { OnSliderMoved(s); }, Qt::QueuedConnection);
        });
    }

    auto* latency = new QLineEdit(this);
    latency->setReadOnly(true);
    place(latency, kLatency, 271, 221 + kTreeGrowth, 37, 14);
    auto* topMost = new QCheckBox(U("窗口置顶"), this);
    place(topMost, kTopMost, 300, 240 + kTreeGrowth, 49, 11);
    // A plug-in's failure while streaming is told here, not in a box that stops the show.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    place(m_status, -1, 6, 240 + kTreeGrowth, 290, 11);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    BuildChainControls(du);
    BuildPresetControls(du);
    auto* advert = new QWidget(this);
    place(advert, kAdvert, 0, 0, 349, 56);
    advert->hide();

    connect(soundSettings, &QPushButton::clicked, this, [this] { OnSoundSettings(); });
    connect(Item<QPushButton>(kStart), &QPushButton::clicked, this, [this] { OnStart(); });
    connect(Item<QPushButton>(kStop), &QPushButton::clicked, this, [this] { OnStop(); });
    connect(Item<QPushButton>(kPluginSettings), &QPushButton::clicked, this, [this] { OnPluginSettings(); });
    connect(Item<QPushButton>(kInstall), &QPushButton::clicked, this, [this] { OnInstall(*this); });
    connect(Item<QPushButton>(kRemove), &QPushButton::clicked, this, [this] { OnRemove(*this); });
    connect(Item<QPushButton>(kManage), &QPushButton::clicked, this, [this] { OnManage(*this); });
    connect(topMost, &QCheckBox::clicked, this, [this] { OnTopMost(); });
    connect(muteOutput, &QCheckBox::toggled, this, [this](bool muted) {
        if (m_pEngine) m_pEngine->SetOutputMuted(muted);
    });
    // Only the user's choice in 1006 is mirrored (not the settings reader's).
    connect(input, &QComboBox::activated, this, [this](int index) { OnInputChanged(index); });
}

void CTaviDlg::OnInitDialog() {
    // The dialog-initialisation message.
    m_bVisible = 1;
    // The splash is the first thing on screen, before anything that may take its time (the sound
    // servers, the tray, the plug-ins).
    m_dlgLogo->ShowWithText(QString());
    m_dlgLogo->ShowWithText(U("正在初始化插件，请稍后..."));
    Item<QRadioButton>(kPassThrough)->setChecked(true);
    m_pTray = std::make_unique<CTrayIcon>(this, *this, m_hIcon);
    m_pTray->Add();
    m_pEngine = std::make_unique<CStreamEngine>(this);
    m_virtualMicTip = Item<QCheckBox>(kVirtualMic)->toolTip();
    ShowVirtualMicAvailability();
    FillDeviceList(Item<QComboBox>(kOutputList), m_pEngine->RenderDeviceNames());
    FillDeviceList(Item<QComboBox>(kInputList), m_pEngine->CaptureDeviceNames());
    m_timer.start(kTimerPeriodMs, this);
    Item<QPushButton>(kStop)->setEnabled(false);
    if (Item<QComboBox>(kInputList)->count() == 0 || Item<QComboBox>(kOutputList)->count() == 0)
        Item<QPushButton>(kStart)->setEnabled(false);

    // The initialisation routine: tree, plug-ins, settings.
    InsertTreeRoot(*m_tree);
    ScanStartupFolders(*this);
    m_dlgLogo->ShowWithText(U("正在装载设置，请稍后..."));
    ReadSettings(profile::ConfigPath());
    // Told on a thread of the device layer; a burst of changes (a card's nodes) is listed once.
    // The watch started with the program (BeginDeviceWatch) is taken last: it had the most time.
    m_deviceWatch = TakeDeviceWatch([this] {
        if (m_bDevicesTold.exchange(true)) return;
        QMetaObject::invokeMethod(
            this, [this] { QTimer::singleShot(kDeviceSettleMs, this, [this] { OnDevicesChanged(); }); },
            Qt::QueuedConnection);
    });
    HideSplash();

    setWindowIcon(m_hIcon);
    m_tree->setFocus(); // not the first read-only field
}

void CTaviDlg::ShowSplash(const QString& text) {
    m_dlgLogo->ShowWithText(text);
    setEnabled(false);
}

void CTaviDlg::HideSplash() {
    setEnabled(true);
    QElapsedTimer pause;
    pause.start();
    QThread::msleep(kSplashPauseMs);
    m_nSplashPauseMs = static_cast<int>(pause.elapsed());
    m_dlgLogo->hide();
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void CTaviDlg::EnableEffectMode(bool enable) {
    auto* effect = Item<QRadioButton>(kEffectMode);
    effect->setEnabled(enable);
    if (!enable) {
        effect->setChecked(false);
        Item<QRadioButton>(kPassThrough)->setChecked(true);
    }
}

bool CTaviDlg::TreeHasPlugins() const {
    return HasChoosablePlugin(*m_tree);
}

void CTaviDlg::OnStart() {
    // Running already: the stream keeps its plug-in (Start is disabled then).
    if (!m_pEngine || m_pEngine->IsRunning()) return;
    // Config.ini's plug-in may still be on its way from the catalogue: Start waits for it alone.
    if (m_pendingChoice) WaitForPlugin(*this, m_pendingChoice->key);
    ShowStatus(QString());
    auto* input = Item<QComboBox>(kInputList);
    auto* output = Item<QComboBox>(kOutputList);
    // A chosen device marked absent may be back without anyone telling (an ALSA card).
    if (ChosenDeviceIsAbsent(input) || ChosenDeviceIsAbsent(output)) RefreshDeviceLists();
    for (auto [list, text] : {std::pair{output, "输出设备“%1”未连接：请连接它，或选择其他设备"},
                              std::pair{input, "输入设备“%1”未连接：请连接它，或选择其他设备"}}) {
        if (!ChosenDeviceIsAbsent(list)) continue;
        ShowStatus(U(text).arg(ChosenDevice(list)));
        return;
    }
    const std::string render = ChosenDevice(output).toStdString();
    const std::string capture = ChosenDevice(input).toStdString();
    std::vector<ChainEntry*> loads;
    m_pEngine->SelectRenderDevice(render.c_str());
    m_pEngine->SelectCaptureDevice(capture.c_str());

    if (Item<QRadioButton>(kEffectMode)->isChecked()) {
        // An empty list: the tree's choice is the chain of one. Nothing chosen there (the
        // chosen plug-in was removed): the stream passes the sound through.
        std::vector<ChainEntry*> entries;
        if (m_chain.empty()) {
            const ChosenPlugin chosen = FindChosen(*this);
            if (chosen.plugin < 0) ShowStatus(U("所选插件已从列表中删除，声音直通输出（未加音效）"));
            if (chosen.plugin >= 0) {
                // The state kept is that plug-in's with that program only.
                if (m_treeEntry.key != chosen.key || m_treeEntry.program != chosen.programName) m_treeEntry = {};
                m_treeEntry.key = chosen.key;
                m_treeEntry.name = chosen.pluginName;
                m_treeEntry.program = chosen.programName;
                entries.push_back(&m_treeEntry);
            }
        } else {
            for (ChainEntry& entry : m_chain) entries.push_back(&entry);
        }
        if (!entries.empty()) {
            // The stream starts with the chain empty (the voice dry); each entry joins it once
            // loaded off this thread.
            ReleaseVstHost();
            auto chain = std::make_unique<CEffectChain>();
            m_pChain = chain.get();
            m_pVstHost = std::move(chain);
            m_sRunningPlugin = entries.front()->name;
            m_pEngine->SetEffectHost(m_pVstHost.get());
        }
        loads = std::move(entries);
    }
    m_pEngine->SetBufferSize(BufferBytes(m_sliderBuffer->value()));
    m_pEngine->SetVirtualMic(Item<QCheckBox>(kVirtualMic)->isEnabled() && Item<QCheckBox>(kVirtualMic)->isChecked());
    m_pEngine->SetOutputMuted(Item<QCheckBox>(kMuteOutput)->isChecked());
    if (!m_pEngine->Start()) {
        // The engine said why; the plug-in it did not get to use is not kept loaded.
        ReleaseVstHost();
        ShowStatus(QString());
        return;
    }
    m_faultsSeen = m_pVstHost ? m_pVstHost->FaultCount() : 0;
    m_silencedSeen = m_pVstHost ? m_pVstHost->SilencedCount() : 0;
    m_lateSeen = m_pVstHost ? m_pVstHost->LateCount() : 0;
    m_blocksSeen = 0;
    SetRunningState(true);
    if (m_pChain)
        for (ChainEntry* entry : loads) QueueLoad(*entry);
}

void CTaviDlg::OnStop() {
    if (!m_pEngine) return;
    m_pEngine->Stop(); // returns once the stream thread has ended or was left to a stuck plug-in
    const bool abandoned = m_pEngine->EffectAbandoned() && m_pVstHost;
    // Each effect as it was at Stop comes back at the next Start (and the next run).
    if (!abandoned && m_pVstHost) {
        std::string why;
        if (!SaveEffectStates(&why))
            ShowStatus(U("无法保存插件的设置：%1").arg(QString::fromStdString(why)));
    }
    ReleaseVstHost();
    SetRunningState(false);
    if (abandoned) appmsg::Show(this, U(kPluginHungText));
}

QString CTaviDlg::StatusText() const {
    return m_status ? m_status->text() : QString();
}

void CTaviDlg::ShowStatus(const QString& text) {
    m_status->setText(text);
    m_status->setToolTip(text);
    m_bFaultStatus = false;
    m_bLoadStatus = false;
}

QString CTaviDlg::RunningPluginName() const {
    return QString::fromStdString(m_sRunningPlugin);
}

void CTaviDlg::CheckEffectFaults() {
    // Between two ticks: the blocks played and the blocks the plug-in failed (passed on dry,
    // or silenced when its output was not numbers). Every block failed: the singer hears no
    // effect, and is told so here. Blocks it was too late for are told apart: a slow plug-in
    // is not a broken one.
    if (!m_pEngine || !m_pEngine->IsRunning() || !m_pVstHost || !m_pVstHost->IsLoaded()) return;
    const std::uint64_t faults = m_pVstHost->FaultCount(), silenced = m_pVstHost->SilencedCount();
    const std::uint64_t blocks = m_pEngine->Stats().blocks.load();
    const std::uint64_t newFaults = faults - m_faultsSeen, newBlocks = blocks - m_blocksSeen;
    const std::uint64_t newSilenced = silenced - m_silencedSeen;
    const std::uint64_t late = m_pVstHost->LateCount(), newLate = late - m_lateSeen;
    m_faultsSeen = faults;
    m_silencedSeen = silenced;
    m_lateSeen = late;
    m_blocksSeen = blocks;
    if (newBlocks == 0) return;
    // A report of the host's own (a restart, given up) says more: it stays.
    const bool mayTell = m_status->text().isEmpty() || m_bFaultStatus;
    if (newFaults >= newBlocks) {
        if (mayTell) {
            const QString name = RunningPluginName();
            ShowStatus(newSilenced >= newBlocks ? U("插件“%1”每个音频块都输出无效数值，已静音").arg(name)
                                                : U("插件“%1”处理每个音频块都出错，音效未起作用").arg(name));
            m_bFaultStatus = true;
        }
    } else if (newLate > 0) {
        if (mayTell) {
            ShowStatus(U("插件“%1”：%2 个音频块超时，已直通").arg(RunningPluginName()).arg(newLate));
            m_bFaultStatus = true;
        }
    } else if (newFaults == 0 && m_bFaultStatus) {
        ShowStatus(QString()); // it works again
    }
}

void CTaviDlg::OnPluginEvent(int event, const QString& name, const QString& reason) {
    if (!m_pVstHost) return; // stopped meanwhile
    switch (static_cast<CIsolatedHost::Event>(event)) {
    case CIsolatedHost::Event::kRestarted:
        ShowStatus(U("插件“%1”出错（%2），已重新启动").arg(name, reason));
        break;
    case CIsolatedHost::Event::kStaysDry:
        ShowStatus(U("插件“%1”一分钟内多次出错（%2），已停用，声音直通输出").arg(name, reason));
        m_switchedOff.push_back(name.toStdString());
        DestroyEditor(m_pEditor); // nothing would answer in it any more
        break;
    case CIsolatedHost::Event::kEditorLost:
        DestroyEditor(m_pEditor); // its contents went with the plug-in's process
        break;
    }
}

void CTaviDlg::ReleaseVstHost() {
    CancelLoads();
    m_switchedOff.clear();
    for (ChainEntry& entry : m_chain) entry.host = nullptr;
    m_treeEntry.host = nullptr;
    m_pChain = nullptr;
    m_pEditorHost = nullptr;
    if (!m_pVstHost) return;
    if (m_pEngine && m_pEngine->EffectAbandoned()) {
        // The stream thread is still inside the plug-in: it stays loaded, untouched, until exit.
        AbandonEditor(m_pEditor);
        static_cast<void>(m_pVstHost.release());
        m_pEngine->SetEffectHost(nullptr);
        return;
    }
    DestroyEditor(m_pEditor);
    // Only ever called with the stream stopped: the engine lets go of the host first.
    if (m_pEngine) m_pEngine->SetEffectHost(nullptr);
    m_pVstHost->Unload();
    m_pVstHost.reset();
}

void CTaviDlg::SetRunningState(bool running) {
    m_sliderBuffer->setEnabled(!running);
    Item<QPushButton>(kPluginSettings)->setEnabled(running && m_pVstHost != nullptr);
    for (int id : {kInstall, kRemove}) Item<QPushButton>(id)->setEnabled(!running);
    Item<QRadioButton>(kPassThrough)->setEnabled(!running);
    if (TreeHasPlugins()) Item<QRadioButton>(kEffectMode)->setEnabled(!running);
    Item<QPushButton>(kStart)->setEnabled(!running);
    Item<QPushButton>(kStop)->setEnabled(running);
    Item<QComboBox>(kInputList)->setEnabled(!running);
    Item<QComboBox>(kOutputList)->setEnabled(!running);
    Item<QCheckBox>(kVirtualMic)->setEnabled(!running && m_pEngine && m_pEngine->VirtualMicAvailable());
    if (!running && m_bDevicesStale) RefreshDeviceLists();
}

void CTaviDlg::ShowVirtualMicAvailability() {
    auto* virtualMic = Item<QCheckBox>(kVirtualMic);
    const bool available = m_pEngine->VirtualMicAvailable();
    virtualMic->setEnabled(available && !m_pEngine->IsRunning());
    virtualMic->setToolTip(available ? m_virtualMicTip
                                     : U("没有运行中的声音服务器（PipeWire 或 JACK），无法建立虚拟麦克风：其他程序只能从声卡录音"));
}

void CTaviDlg::OnDevicesChanged() {
    m_bDevicesTold = false;
    if (!m_pEngine) return;
    // The lists stand still while streaming (the engine names its devices from them).
    if (m_pEngine->IsRunning())
        m_bDevicesStale = true;
    else
        RefreshDeviceLists();
}

void CTaviDlg::RefreshDeviceLists() {
    m_bDevicesStale = false;
    if (!m_pEngine || !m_pEngine->RefreshDevices()) return;
    auto* input = Item<QComboBox>(kInputList);
    auto* output = Item<QComboBox>(kOutputList);
    RefillDeviceList(output, m_pEngine->RenderDeviceNames());
    RefillDeviceList(input, m_pEngine->CaptureDeviceNames());
    Item<QPushButton>(kStart)->setEnabled(!m_pEngine->RenderDeviceNames().empty() &&
                                          !m_pEngine->CaptureDeviceNames().empty());
    ShowVirtualMicAvailability();
    m_defaultDevices.reset(); // the desktop's defaults may have come or gone with them: read on the next tick
}

void CTaviDlg::OnPluginSettings() {
    IEffectHost* host = EditedHost();
    if (!host) return;
    // The plain editor (for a plug-in without an editor of its own) needs no X11.
    if (!CanEmbedEditors() && host->HasEditor()) {
        appmsg::Show(
            this, U("插件的编辑器窗口需要 X11 显示（DISPLAY），当前没有可用的 X11 显示，无法打开插件设置。"));
        return;
    }
    OpenPluginEditor();
}

void CTaviDlg::OpenPluginEditor() {
    IEffectHost* host = EditedHost();
    if (!host) return;
    const int row = SelectedEntry();
    const std::string name = row >= 0 ? m_chain[static_cast<std::size_t>(row)].name : m_sRunningPlugin;
    if (std::find(m_switchedOff.begin(), m_switchedOff.end(), name) != m_switchedOff.end()) {
        appmsg::Show(this, U("插件“%1”一分钟内多次出错，已停用，声音直通输出。\n"
                             "要再试一次，请按“终止输出”，再按“开始输出”重新加载它；或选择其他插件。")
                               .arg(QString::fromStdString(name)));
        return;
    }
    // One editor window at a time: another entry's replaces it.
    if (m_pEditor && m_pEditorHost != host) DestroyEditor(m_pEditor);
    // An editor over Start/Stop would keep the singer from stopping the sound.
    QRect startStop;
    for (const int id : {kStart, kStop}) {
        const QWidget* button = Item<QWidget>(id);
        startStop |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    }
    OpenEditor(*host, m_pEditor, this, startStop);
    m_pEditorHost = host;
    if (m_pEditor && !m_pEditor->FallbackReason().isEmpty())
        ShowStatus(U("插件“%1”自带的编辑界面无法使用（%2），已改用通用界面")
                       .arg(QString::fromStdString(name), m_pEditor->FallbackReason()));
}

void CTaviDlg::OnSoundSettings() {
    // The desktop's sound settings: the first mixer program installed, started on its own.
    struct Mixer {
        const char* program;
        QStringList arguments;
    };
    for (const Mixer& m : {Mixer{"pavucontrol", {}}, Mixer{"pavucontrol-qt", {}},
                           Mixer{"gnome-control-center", {QStringLiteral("sound")}},
                           Mixer{"systemsettings", {QStringLiteral("kcm_pulseaudio")}}}) {
        const QString path = QStandardPaths::findExecutable(U(m.program));
        if (!path.isEmpty() && QProcess::startDetached(path, m.arguments)) return;
    }
    appmsg::Show(this, U("没有找到声音设置程序（例如 pavucontrol），无法设置系统默认音频设备。"));
}

void CTaviDlg::OnTopMost() {
    SetTopMost(Item<QCheckBox>(kTopMost)->isChecked());
}

void CTaviDlg::SetTopMost(bool topMost) {
    KeepOnTop(*this, topMost);
    if (m_pEditor) m_pEditor->FollowOwnerStacking();
}

void CTaviDlg::OnInputChanged(int index) {
    // The lists of the two directions differ, so a position says nothing: the output follows
    // to the same card or sound server when it has a render side, else stays.
    auto* input = Item<QComboBox>(kInputList);
    auto* output = Item<QComboBox>(kOutputList);
    if (!m_pEngine || index < 0 || index >= input->count()) return;
    const std::string render =
        m_pEngine->RenderDeviceFor(input->itemText(index).toStdString(), output->currentText().toStdString());
    const int at =
        output->findText(QString::fromStdString(render), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) output->setCurrentIndex(at);
}

void CTaviDlg::OnBufferReleased() {
    if (!m_pEngine) return;
    const int bytes = BufferBytes(m_sliderBuffer->value());
    if (!m_pEngine->IsRunning()) m_pEngine->SetBufferSize(bytes);
    Item<QLineEdit>(kLatency)->setText(QString::asprintf("%.1f ms", bytes / double(audioblock::kBytesPerMs)));
}

void CTaviDlg::OnVolumeReleased() {
    if (!m_pEngine) return;
    m_pEngine->SetVolume(std::clamp(100 - m_sliderVolume->value(), 0, 100));
}

void CTaviDlg::OnSliderMoved(QSlider* slider) {
    if (slider == m_sliderBuffer) OnBufferReleased();
    if (slider == m_sliderVolume) OnVolumeReleased();
}

void CTaviDlg::EnableSearchClearButton() {
    if (!m_search->isClearButtonEnabled()) m_search->setClearButtonEnabled(true);
}

bool CTaviDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == m_search) EnableSearchClearButton();
    // The mouse letting go of a slider (the end of a drag or of a click) applies it, after the
    // slider has taken its new position.
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == m_sliderBuffer || watched == m_sliderVolume)) {
        auto* slider = static_cast<QSlider*>(watched);
        QMetaObject::invokeMethod(
            this, [this, slider] { OnSliderMoved(slider); }, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void CTaviDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer.timerId())
        OnTimer();
    else
        QDialog::timerEvent(event);
}

void CTaviDlg::OnTimer() {
    // Listing opens every device once: done on one tick only, and not while devices are in use.
    if (!m_defaultDevices && !(m_pEngine && m_pEngine->IsRunning()))
        m_defaultDevices = std::make_unique<DefaultDeviceNames>(ReadDefaultDeviceNames());
    if (m_defaultDevices) {
        Item<QLineEdit>(kDefaultOutput)->setText(QString::fromStdString(m_defaultDevices->output));
        Item<QLineEdit>(kDefaultInput)->setText(QString::fromStdString(m_defaultDevices->input));
    }
    CheckEffectFaults();
    CheckStateSave();
    CreateAdvert();
    if (const QString map = ControlMapPath(); !map.isEmpty()) WriteControlMap(*this, map);
}

void CTaviDlg::CreateAdvert() {
    if (m_bAdvertCreated || m_pAdvert) return;
    m_pAdvert = new CExplorer_add(this);
    m_pAdvert->setObjectName(QString::number(kAdvert));
    m_pAdvert->Create(Item<QWidget>(kAdvert)->geometry());
    m_bAdvertCreated = true;
}

void CTaviDlg::ChooseSkin(int skin) {
    // The number is the user's choice and is stored even when its file is missing here (Tavi
    // started from another folder): the look stays, the next run in the right folder has it.
    m_nSkin = skins::ValidSkin(skin);
    skins::ApplySkin(this, m_nSkin);
}

void CTaviDlg::ShowDialog() {
    if (m_bVisible) return;
    showNormal();
    if (!m_hiddenAt.isNull()) move(m_hiddenAt); // back where it was, whatever the window manager thinks
    raise();
    activateWindow();
    m_bVisible = 1;
}

void CTaviDlg::HideDialog() {
    if (!m_bVisible) return;
    m_hiddenAt = pos();
    hide();
    m_bVisible = 0;
}

bool CTaviDlg::OnExit() {
    if (m_bExiting) return true;
    if (appmsg::Show(this, U(kExitQuestion), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    m_bExiting = true;
    if (m_pEngine) m_pEngine->Stop();
    if (m_pVstHost && !(m_pEngine && m_pEngine->EffectAbandoned())) TakeEffectStates();
    ReleaseVstHost();
    m_pEngine.reset();
    m_timer.stop();
    if (m_pTray) m_pTray->Remove();
    delete m_pAdvert;
    m_pAdvert = nullptr;
    // Settings that cannot be saved (a full disk, a read-only folder) are not dropped in silence:
    // the user may free space and retry, or leave without them.
    const std::string path = profile::ConfigPath();
    std::string why;
    while (!WriteSettings(path, &why) || !WriteEffectStates(&why)) {
        const QString text = U("无法保存设置到“%1”：%2\n\n重试，或忽略并退出（本次更改的设置将丢失）。")
                                 .arg(QString::fromStdString(path), QString::fromStdString(why));
        if (appmsg::Show(this, text, QMessageBox::Retry | QMessageBox::Ignore) != QMessageBox::Retry) break;
    }
    hide();
    m_bVisible = 0;
    QCoreApplication::exit(0);
    return true;
}

void CTaviDlg::closeEvent(QCloseEvent* event) {
    if (OnExit())
        event->accept();
    else
        event->ignore();
}

void CTaviDlg::keyPressEvent(QKeyEvent* event) {
    // Enter (unless it presses the focused button) and Esc leave through the exit sequence.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // In the search field Enter goes to the first plug-in found and Esc clears what was typed.
    if (focusWidget() == m_search && (enter || (event->key() == Qt::Key_Escape && !m_search->text().isEmpty()))) {
        if (!enter) {
            m_search->clear();
        } else if (QTreeWidgetItem* found = FirstShownPlugin(*m_tree)) {
            m_tree->setCurrentItem(found);
            m_tree->setFocus();
        }
        return;
    }
    if (enter && !qobject_cast<QPushButton*>(focusWidget())) {
        OnExit();
        return;
    }
    QDialog::keyPressEvent(event); // Esc arrives in reject()
}

void CTaviDlg::reject() {
    OnExit();
}

void CTaviDlg::accept() {
    OnExit();
}

void CTaviDlg::ShowMessage(const QString& text) {
    appmsg::Show(this, text);
}

void CTaviDlg::ShowMessage(const char* /*title*/, const char* text) {
    appmsg::Show(this, U(text));
}

void CTaviDlg::Notice(const char* text) {
    std::fprintf(stderr, "%s\n", text); // the engine's remarks begin with "Tavi:"
}

void CTaviDlg::Remark(EngineNotice kind, const char* device, const char* text) {
    Notice(text);
    QString line;
    switch (kind) {
    case EngineNotice::kNoRealtime: line = U("未获得实时优先级，电脑繁忙时声音可能断续（鼠标停在此处查看解决办法）"); break;
    case EngineNotice::kInputGone: line = U("输入设备“%1”已断开，请选择其他设备或在它恢复后重新开始输出").arg(U(device)); break;
    case EngineNotice::kOutputGone: line = U("输出设备“%1”已断开，请选择其他设备或在它恢复后重新开始输出").arg(U(device)); break;
    case EngineNotice::kPluginHung: return; // told in a box when Stop returns
    case EngineNotice::kVirtualMicFailed: line = U("虚拟麦克风未能建立，声音只送往输出设备"); break;
    case EngineNotice::kServerNotAnswering: line = U("声音服务器（%1）没有响应，输出已停止；请在它恢复后再开始输出，或选择其他设备").arg(U(device)); break;
    }
    // Also from the stream thread: the line is set on the user-interface thread. The full text,
    // with what to do, is the line's tooltip.
    QMetaObject::invokeMethod(
        this,
        [this, line, detail = QString::fromUtf8(text)] {
            ShowStatus(line);
            m_status->setToolTip(detail);
        },
        Qt::QueuedConnection);
}
