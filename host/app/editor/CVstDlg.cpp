#include "CVstDlg.h"

#include "CVstHost.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimerEvent>

#include <algorithm>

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
    setWindowTitle(QStringLiteral("VST音效"));
    m_timer.start(kIdlePeriodMs, this);
    if (!m_pHost) return;
    const WId id = winId();
    // A plug-in in a host process of its own draws into this window from there.
    m_bEditorOpen = m_pHost->OpenEditor(static_cast<unsigned long>(id));
    int width = 0, height = 0;
    if (m_bEditorOpen && m_pHost->EditorSize(width, height)) {
        // The window manager draws the caption outside this client area.
        setFixedSize(std::max(width, kMinSize), std::max(height, kMinSize));
    }
}

void CVstDlg::CloseEditor() {
    m_timer.stop();
    if (m_pHost && m_bEditorOpen) {
        m_bEditorOpen = false;
        m_pHost->CloseEditor();
    }
}

void CVstDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QWidget::timerEvent(event);
    if (m_pHost && m_bEditorOpen) m_pHost->IdleEditor();
}

void CVstDlg::closeEvent(QCloseEvent* event) {
    CloseEditor();
    hide();
    event->ignore(); // hidden, not destroyed: the next OpenEditor, Stop or exit does that
}

void OpenEditor(IEffectHost& host, CVstDlg*& editor, QWidget* parent) {
    if (!host.IsLoaded()) return;
    DestroyEditor(editor);
    if (!host.HasEditor()) return;
    auto* dlg = new CVstDlg(parent);
    dlg->m_pHost = &host;
    editor = dlg;
    dlg->Create();
    if (parent) {
        const QRect p = parent->frameGeometry();
        dlg->move(p.center() - QPoint(dlg->width() / 2, dlg->height() / 2));
    }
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

bool CanEmbedEditors() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
