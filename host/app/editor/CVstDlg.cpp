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

VstIntPtr CVstDlg::Dispatch(VstInt32 opcode, VstIntPtr value, void* ptr) {
    return m_pEffect->dispatcher(m_pEffect, opcode, 0, value, ptr, 0.0f);
}

void CVstDlg::Create() {
    setWindowTitle(QStringLiteral("VST音效"));
    m_timer.start(kIdlePeriodMs, this);
    if (!m_pEffect) return;
    const WId id = winId();
    Dispatch(effEditOpen, 0, reinterpret_cast<void*>(id));
    m_bEditorOpen = true;
    ERect* rect = nullptr;
    Dispatch(effEditGetRect, 0, &rect);
    if (rect) {
        const int width = std::max<int>(rect->right - rect->left, kMinSize);
        const int height = std::max<int>(rect->bottom - rect->top, kMinSize);
        // The window manager draws the caption outside this client area.
        setFixedSize(width, height);
    }
}

void CVstDlg::CloseEditor() {
    m_timer.stop();
    if (m_pEffect && m_bEditorOpen) {
        m_bEditorOpen = false;
        Dispatch(effEditClose);
    }
}

void CVstDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QWidget::timerEvent(event);
    if (m_pEffect && m_bEditorOpen) Dispatch(effEditIdle);
}

void CVstDlg::closeEvent(QCloseEvent* event) {
    CloseEditor();
    hide();
    event->ignore(); // hidden, not destroyed: the next OpenEditor, Stop or exit does that
}

void OpenEditor(CVstHost& host, QWidget* parent) {
    AEffect* effect = host.Effect();
    if (!effect) return;
    DestroyEditor(host);
    if (!(effect->flags & effFlagsHasEditor)) return;
    auto* dlg = new CVstDlg(parent);
    dlg->m_pEffect = effect;
    host.m_pEditor = dlg;
    dlg->Create();
    if (parent) {
        const QRect p = parent->frameGeometry();
        dlg->move(p.center() - QPoint(dlg->width() / 2, dlg->height() / 2));
    }
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void DestroyEditor(CVstHost& host) {
    if (!host.m_pEditor) return;
    CVstDlg* dlg = host.m_pEditor;
    host.m_pEditor = nullptr;
    dlg->CloseEditor();
    delete dlg;
}

bool CanEmbedEditors() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
