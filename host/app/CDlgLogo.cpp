/*
 * Builds a frameless, always-on-top splash frame whose size and layout come from dialog units
 * measured on the dialog font, with the icon and a word-wrapped text label. ShowWithText centres
 * it, paints it and returns; Text reads the label back.
 */
#include "CDlgLogo.h"

#include "AppIcon.h"
#include "DialogUnits.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>

CDlgLogo::CDlgLogo(QWidget* owner)
    : QFrame(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("112"));
    setFrameShape(QFrame::Box);
    setFont(CDialogUnits::DialogFont());
    const CDialogUnits du(font());
    setFixedSize(du.X(149), du.Y(48));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("102"));
    const QRect iconRect = du.ToPixels(65, 1, 18, 16);
    // The pixmap is square, fitted to the shorter side of the icon's cell so it is never
    // stretched.
    const int side = std::min(iconRect.width(), iconRect.height());
    icon->setPixmap(TaviIcon().pixmap(side, side));
    icon->setAlignment(Qt::AlignCenter);
    icon->setGeometry(iconRect);

    m_text = new QLabel(QString::fromUtf8(kTemplateText), this);
    m_text->setObjectName(QStringLiteral("1026"));
    m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_text->setWordWrap(true);
    m_text->setGeometry(du.ToPixels(8, 26, 133, 22));
}

void CDlgLogo::ShowWithText(const QString& text) {
    if (!text.isEmpty()) m_text->setText(text);
    QWidget* owner = parentWidget();
    QRect area = owner && owner->isVisible() ? owner->frameGeometry() : QRect();
    // A hidden or missing owner gives an empty area, so the owner's screen, or else the primary
    // screen, is used instead; with neither, the splash stays where it is.
    if (area.isEmpty()) {
        QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen) area = screen->availableGeometry();
    }
    if (!area.isEmpty()) move(area.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    // It is painted now and pending events run, with user input excluded, because the caller may
    // keep the event loop busy while the splash shows.
    repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString CDlgLogo::Text() const {
    return m_text->text();
}
