#include "CDlgLogo.h"

#include "CDialogUnits.h"
#include "app_icon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>
#include <QFontMetrics>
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
    const int side = std::min(iconRect.width(), iconRect.height());
    icon->setPixmap(TaviIcon().pixmap(side, side));
    icon->setAlignment(Qt::AlignCenter);
    icon->setGeometry(iconRect);

    m_sText = QString::fromUtf8(kTemplateText);
    m_text = new QLabel(m_sText, this);
    m_text->setObjectName(QStringLiteral("1026"));
    m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_text->setWordWrap(true);
    m_text->setGeometry(du.ToPixels(8, 26, 133, 22));
}

void CDlgLogo::ShowWithText(const QString& text) {
    if (!text.isEmpty()) {
        m_sText = text;
        // Wrapping breaks only between words: a path longer than the field would be cut off.
        const QFontMetrics metrics(m_text->font());
        const int width = m_text->width() - 2;
        QStringList words = text.split(QLatin1Char(' '));
        for (QString& word : words)
            if (metrics.horizontalAdvance(word) > width)
                word = metrics.elidedText(word, Qt::ElideMiddle, width);
        m_text->setText(words.join(QLatin1Char(' ')));
    }
    QWidget* owner = parentWidget();
    QRect area = owner && owner->isVisible() ? owner->frameGeometry() : QRect();
    if (area.isEmpty()) {
        QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen) area = screen->availableGeometry();
    }
    if (!area.isEmpty()) move(area.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    // Painted once the server has put it on screen, not before: else it stays black (or shows
    // what was under it) until the next pass of the event loop, which a busy start may not make soon.
    QElapsedTimer waited;
    waited.start();
    while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < kExposeWaitMs) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(1);
    }
    repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString CDlgLogo::Text() const {
    return m_sText;
}

QString CDlgLogo::ShownText() const {
    return m_text->text();
}
