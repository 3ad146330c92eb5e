/*
 * Builds a tray icon whose context menu is the "设置" pop-up of an owned menu bar, with each
 * action's objectName set to its command ID. Triggering an action, or calling RunCommand with that
 * ID, calls the ITrayHost to show, hide, pick a skin or exit. A left click on the icon toggles the
 * dialog.
 */
#include "CTrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace {

// Links a menu command ID (id) to the number ChooseSkin receives (skin).
struct SkinEntry {
    int id;
    const char* text;
    int skin;
};

// The order here is the submenu's order; kSkinDefault picks skin 0 and comes last.
constexpr SkinEntry kSkinEntries[] = {
    {CTrayIcon::kSkinDevior, "多彩生活", 1},      {CTrayIcon::kSkinFutura, "科技时代", 2},
    {CTrayIcon::kSkinGreenOcean, "绿色海洋", 3},  {CTrayIcon::kSkinLightRed, "红色光芒", 4},
    {CTrayIcon::kSkinPurpleOcean, "紫色海洋", 5}, {CTrayIcon::kSkinDefault, "默认", 0},
};

} // namespace

CTrayIcon::CTrayIcon(QWidget* dialog, ITrayHost& host, const QIcon& icon)
    : QObject(dialog), m_host(host), m_menuBar(new QMenu()), m_icon(new QSystemTrayIcon(this)) {
    // m_menuBar has no parent, so the destructor deletes it, and the pop-ups it made go with it.
    m_menuBar->setObjectName("109");
    m_menu = m_menuBar->addMenu(QString::fromUtf8("设置"));
    m_menu->menuAction()->setObjectName("109.0");

    auto addCommand = [this](QMenu* menu, int id, const char* text) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::number(id));
        // id is captured by value, so each action runs its own command.
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    };
    addCommand(m_menu, kShow, "显示控制界面");
    addCommand(m_menu, kHide, "隐藏控制界面");
    m_menu->addSeparator();
    QMenu* skins = m_menu->addMenu(QString::fromUtf8("皮肤"));
    for (const SkinEntry& entry : kSkinEntries) addCommand(skins, entry.id, entry.text);
    m_menu->addSeparator();
    addCommand(m_menu, kExit, "退出");
    // The resource's second pop-up; the tray never shows it.
    m_menuBar->addMenu(QString::fromUtf8("上下文菜单"))->menuAction()->setObjectName("109.1");

    // A null icon falls back to the dialog's window icon.
    m_icon->setIcon(icon.isNull() && dialog ? dialog->windowIcon() : icon);
    m_icon->setToolTip(QString::fromUtf8(kTip));
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &CTrayIcon::OnActivated);
}

CTrayIcon::~CTrayIcon() {
    m_icon->hide();
    delete m_menuBar;
}

void CTrayIcon::Add() {
    m_icon->show();
}

void CTrayIcon::Remove() {
    m_icon->hide();
}

bool CTrayIcon::RunCommand(int id) {
    switch (id) {
    case kShow:
        // Show and hide act only when the visibility would change, so a repeated command does
        // nothing.
        if (!m_host.IsDialogVisible()) m_host.ShowDialog();
        return true;
    case kHide:
        if (m_host.IsDialogVisible()) m_host.HideDialog();
        return true;
    case kExit:
        m_host.RequestExit();
        return true;
    default:
        // Any other ID is looked up among the skins: 40029 calls ChooseSkin(4), and an ID not
        // listed returns false.
        for (const SkinEntry& entry : kSkinEntries)
            if (entry.id == id) {
                m_host.ChooseSkin(entry.skin);
                return true;
            }
        return false;
    }
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;
    if (m_host.IsDialogVisible())
        m_host.HideDialog();
    else
        m_host.ShowDialog();
}
