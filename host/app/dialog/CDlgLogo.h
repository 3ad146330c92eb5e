// The splash window (template 112): a thin-bordered window without caption, centred on the
// main dialog, with the icon and one line of text (1026). Modeless, owned by the main dialog.
#pragma once

#include <QFrame>

class QLabel;

class CDlgLogo : public QFrame {
public:
    static constexpr int kExposeWaitMs = 200; // for the server to show it before it is painted
    static constexpr const char* kTemplateText = "非常感谢您使用 Lumo 音频助手！";

    explicit CDlgLogo(QWidget* owner);

    // Shows the splash above the owner; a non-empty text replaces that of 1026. The
    // painting happens at once: the caller keeps the event loop busy while it shows.
    // A word wider than the field (a long plug-in path) is shown shortened in its middle.
    void ShowWithText(const QString& text);
    QString Text() const; // the whole text
    QString ShownText() const;

private:
    QLabel* m_text; // control 1026
    QString m_sText;
};
