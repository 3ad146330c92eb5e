#include "CVstDlg.h"

#include "CPlainEditor.h"
#include "CVstHost.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

CVstDlg::CVstDlg(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    // The plug-in draws into this window through its own display connection.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    resize(kMinSize, kMinSize);
}

CVstDlg::~CVstDlg() {
    CloseEditor();
}

void CVstDlg::Create() {
    // Asked once: a VST 2 plug-in is asked by a call into it.
    m_sName = m_pHost ? QString::fromStdString(m_pHost->Name()) : QString();
    setWindowTitle(CPlainEditor::Title(m_sName, 0));
    if (m_pHost && !m_pHost->HasEditor()) {
        ShowPlainEditor(QString::fromStdString(m_pHost->EditorFailure()));
        return;
    }
    m_timer.start(kIdlePeriodMs, this);
    if (!m_pHost) return;
    // An editor of its own window stands beside the owner, transient for it.
    const bool own = m_pHost->EditorHasOwnWindow();
    const WId id = own && parentWidget() ? parentWidget()->window()->winId() : winId();
    // A plug-in in a host process of its own draws into this window from there.
    m_bEditorOpen = m_pHost->OpenEditor(static_cast<unsigned long>(id));
    if (!m_bEditorOpen) {
        m_timer.stop();
        ShowPlainEditor(QString::fromStdString(m_pHost->EditorFailure()));
        return;
    }
    m_bOwnWindow = own;
    // An editor in a window of its own sizes that window itself.
    m_bResizable = !own && m_pHost->EditorResizable();
    FollowEditorSize();
    FollowLatency();
}

void CVstDlg::ShowPlainEditor(const QString& note) {
    m_sFallback = note;
    m_pPlain = new CPlainEditor(*m_pHost, this);
    m_pPlain->OnTitle([this](const QString& title) { setWindowTitle(title); });
    if (!note.isEmpty()) m_pPlain->ShowNote(QString::fromUtf8("插件自带的编辑界面无法使用（%1），这里改用通用界面。").arg(note));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pPlain);
    m_pPlain->WaitForControls();
    resize(m_pPlain->PreferredSize());
}

void CVstDlg::FollowLatency() {
    // The delay the plug-in adds, in the title as the plain editor shows it; an LV2 plug-in tells
    // it only once it runs, and may change it.
    const QString title = CPlainEditor::Title(m_sName, m_pHost->LatencyFrames());
    if (title != windowTitle()) setWindowTitle(title);
    if (m_bOwnWindow && title != m_sOwnTitle) {
        m_sOwnTitle = title;
        m_pHost->SetEditorTitle(title.toStdString());
    }
}

void CVstDlg::FollowEditorSize() {
    int width = 0, height = 0;
    if (!m_bEditorOpen || m_bOwnWindow || !m_pHost->EditorSize(width, height)) return;
    // A resizable editor reports the user's sizes back: only a size it chose itself moves the window.
    if (m_bResizable && QSize(width, height) == m_editorSize) return;
    m_editorSize = QSize(width, height);
    // The window manager draws the caption outside this client area.
    const QSize size = EditorWindowSize(QSize(width, height), screen() ? screen()->availableGeometry().size()
                                                                       : QSize(kMinSize, kMinSize));
    if (size == this->size()) return;
    if (m_bResizable) {
        resize(size);
    } else {
        setFixedSize(size);
    }
    KeepOnScreen(size);
}

void CVstDlg::KeepOnScreen(const QSize& size) {
    if (!isVisible() || !screen()) return;
    const QRect area = screen()->availableGeometry();
    const QRect frame(frameGeometry().topLeft(), size + (frameGeometry().size() - geometry().size()));
    // A frame larger than the screen keeps its caption on it.
    const QPoint at(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
                    std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    if (at != frame.topLeft()) move(at);
}

void CVstDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The user's size (or the screen's bound on the editor's own) for the editor to fill.
    if (m_bResizable && m_bEditorOpen && m_pHost && size() != m_editorSize) m_pHost->ResizeEditor(width(), height());
}

QSize EditorWindowSize(const QSize& wanted, const QSize& screen) {
    // Room for the window manager's frame and caption, so that the close button stays on screen.
    constexpr int kFrame = 64;
    const int widest = std::max(kMinEditorSize, screen.width() - kFrame);
    const int tallest = std::max(kMinEditorSize, screen.height() - kFrame);
    return QSize(std::clamp(wanted.width(), kMinEditorSize, widest),
                 std::clamp(wanted.height(), kMinEditorSize, tallest));
}

void CVstDlg::CloseEditor() {
    m_timer.stop();
    if (m_pPlain) m_pPlain->Stop();
    if (m_pHost && m_bEditorOpen) {
        m_bEditorOpen = false;
        m_pHost->CloseEditor();
    }
}

void CVstDlg::FollowOwnerStacking() {
    const QWidget* owner = parentWidget();
    KeepOnTop(*this, owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    if (isVisible()) raise();
}

void CVstDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QWidget::timerEvent(event);
    if (!m_pHost || !m_bEditorOpen) return;
    m_pHost->IdleEditor();
    if (m_bOwnWindow && !m_pHost->EditorShowing()) {
        CloseEditor(); // the user closed its window, or the editor closed itself
        return;
    }
    FollowEditorSize(); // an editor may ask for another size, or resize its own window
    FollowLatency();
}

void CVstDlg::closeEvent(QCloseEvent* event) {
    CloseEditor();
    hide();
    event->ignore(); // hidden, not destroyed: the next OpenEditor, Stop or exit does that
}

void OpenEditor(IEffectHost& host, CVstDlg*& editor, QWidget* parent, const QRect& keepClear) {
    if (!host.IsLoaded()) return;
    DestroyEditor(editor);
    auto* dlg = new CVstDlg(parent);
    dlg->m_pHost = &host;
    editor = dlg;
    dlg->Create();
    if (parent) {
        // The editor's frame is not known before the window manager has it: the owner's
        // decorations stand in for its own. Placed by its client area, which is what the
        // window system is told for a window not yet framed.
        const QRect owner = parent->frameGeometry(), client = parent->geometry();
        const QSize decorations = owner.size() - client.size();
        if (const QScreen* screen = parent->screen()) {
            const QPoint frame =
                EditorPlacement(owner, dlg->size() + decorations, screen->availableGeometry(), keepClear);
            dlg->setGeometry(QRect(frame + (client.topLeft() - owner.topLeft()), dlg->size()));
        }
    }
    if (dlg->HasOwnWindow()) return; // shown by the plug-in's process
    dlg->FollowOwnerStacking();
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void OpenEditor(CVstHost& host, QWidget* parent) {
    OpenEditor(host, host.m_pEditor, parent);
}

void DestroyEditor(CVstDlg*& editor) {
    if (!editor) return;
    CVstDlg* dlg = editor;
    editor = nullptr;
    dlg->CloseEditor();
    delete dlg;
}

void DestroyEditor(CVstHost& host) {
    DestroyEditor(host.m_pEditor);
}

void AbandonEditor(CVstDlg*& editor) {
    if (!editor) return;
    CVstDlg* dlg = editor;
    editor = nullptr;
    dlg->m_pHost = nullptr; // no idle call, no close call into the plug-in
    if (CPlainEditor* plain = dlg->PlainEditor()) plain->Abandon();
    dlg->CloseEditor();
    dlg->hide();
}

QPoint EditorPlacement(const QRect& ownerFrame, const QSize& editorFrame, const QRect& screen,
                       const QRect& keepClear) {
    constexpr int kGap = 8;
    const int width = editorFrame.width(), height = editorFrame.height();
    std::vector<QPoint> places = {
        {ownerFrame.right() + 1 + kGap, ownerFrame.top()},
        {ownerFrame.left() - kGap - width, ownerFrame.top()},
        {ownerFrame.left(), ownerFrame.bottom() + 1 + kGap},
        {ownerFrame.left(), ownerFrame.top() - kGap - height},
    };
    // Then every mix of these: a frame that can miss keepClear misses it flush with one of the
    // screen's edges; the owner's and keepClear's edges find the places that cover less of them.
    const int xs[] = {screen.left(), screen.right() + 1 - width, ownerFrame.right() + 1 + kGap,
                      ownerFrame.left() - kGap - width, keepClear.right() + 1 + kGap, keepClear.left() - kGap - width};
    const int ys[] = {screen.top(), screen.bottom() + 1 - height, ownerFrame.top(), keepClear.bottom() + 1 + kGap,
                      keepClear.top() - kGap - height};
    for (const int y : ys)
        for (const int x : xs) places.emplace_back(x, y);
    // Inside the screen; a frame larger than the screen keeps its top-left corner on it.
    auto clamp = [&](int at, int size, int low, int span) {
        return std::max(low, std::min(at, low + span - size));
    };
    auto covered = [&](const QRect& frame, const QRect& what) {
        const QRect both = frame.intersected(what);
        return both.isEmpty() ? 0LL : 1LL * both.width() * both.height();
    };
    QPoint best;
    std::pair<long long, long long> least{-1, -1};
    for (const QPoint& place : places) {
        const QPoint at(clamp(place.x(), width, screen.left(), screen.width()),
                        clamp(place.y(), height, screen.top(), screen.height()));
        const QRect frame(at, editorFrame);
        const std::pair<long long, long long> cover{keepClear.isEmpty() ? 0 : covered(frame, keepClear),
                                                    covered(frame, ownerFrame)};
        if (least.first < 0 || cover < least) {
            least = cover;
            best = at;
        }
    }
    return best;
}

void KeepOnTop(QWidget& window, bool onTop) {
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (flags == window.windowFlags()) return;
    if (QWindow* native = window.windowHandle()) {
        window.overrideWindowFlags(flags);
        native->setFlags(flags); // tells the window manager; nothing is hidden or recreated
    } else {
        window.setWindowFlags(flags);
    }
}

bool CanEmbedEditors() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
