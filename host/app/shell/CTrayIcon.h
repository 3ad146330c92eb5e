// The notification-area icon with menu 109 ("设置"): left click shows or hides the dialog, the
// menu shows, hides, switches skins and exits through the dialog's confirmation.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

// What the tray needs from the main dialog (CTaviDlg implements it).
class ITrayHost {
public:
    virtual bool IsDialogVisible() = 0;    // m_bVisible
    virtual void ShowDialog() = 0;         // shown restored, m_bVisible = 1
    virtual void HideDialog() = 0;         // hidden, m_bVisible = 0
    virtual void ChooseSkin(int skin) = 0; // 0 = default look, 1..5 = the skin files
    virtual void RequestExit() = 0;        // a close request: the exit sequence with its question

protected:
    ~ITrayHost() = default;
};

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    // Menu command IDs (each action's objectName) and the skin each skin entry picks.
    enum Command {
        kShow = 40013,
        kHide = 40014,
        kExit = 40015,
        kSkinDevior = 40025,
        kSkinFutura = 40026,
        kSkinGreenOcean = 40027,
        kSkinLightRed = 40029,
        kSkinPurpleOcean = 40033,
        kSkinDefault = 40032,
    };
    static constexpr const char* kTip = "Lumo Miravox VST Host 1.0";

    // dialog: owner of the menu; icon: the program's icon (resource 102).
    CTrayIcon(QWidget* dialog, ITrayHost& host, const QIcon& icon);
    ~CTrayIcon() override;

    void Add();    // shows the icon (start-up)
    void Remove(); // hides it (exit)

    QSystemTrayIcon& Icon() { return *m_icon; }
    QMenu& Menu() { return *m_menu; } // the pop-up "设置"
    // Runs a menu command by ID as the menu does; false for an unknown ID.
    bool RunCommand(int id);
    // The icon's own activation: a left click toggles the dialog; others are ignored (the
    // context menu shows by itself on a right click).
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

private:
    ITrayHost& m_host;
    QMenu* m_menuBar; // menu 109 (owned): "设置" and the never-shown "上下文菜单"
    QMenu* m_menu;    // "设置"
    QSystemTrayIcon* m_icon;
};
