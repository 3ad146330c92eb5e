/*
 * Converts dialog units to pixels from base units measured once on a font: X scales by baseX/4, Y
 * by baseY/8, both rounded, and ToPixels maps a rectangle's corners rather than its size.
 */
#include "CDialogUnits.h"

#include <QFontMetrics>

namespace {

// Rounded a * b / c, as the classic MulDiv.
int MulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    const int letters =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters/26 is twice the average letter width, so adding 1 and halving rounds that average:
    // for example, 364 pixels over 52 letters gives 14, then (14+1)/2 = 7.
    m_nBaseX = (letters / 26 + 1) / 2;
    m_nBaseY = fm.height();
    if (m_nBaseX < 1) m_nBaseX = 1;
    if (m_nBaseY < 1) m_nBaseY = 1;
}

int CDialogUnits::X(int units) const {
    // For example, with baseX 7, X(149) is (1043 + 2) / 4 = 261 pixels.
    return MulDiv(units, m_nBaseX, 4);
}

int CDialogUnits::Y(int units) const {
    return MulDiv(units, m_nBaseY, 8);
}

QRect CDialogUnits::ToPixels(int x, int y, int width, int height) const {
    // Corners are mapped, not sizes, so adjacent controls stay adjacent.
    const int left = X(x), top = Y(y);
    return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}

QFont CDialogUnits::DialogFont() {
    QFont font(QStringLiteral("WenQuanYi Zen Hei"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    return font;
}
