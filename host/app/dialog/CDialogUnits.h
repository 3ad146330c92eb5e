// Dialog units to pixels, computed as the classic dialog manager does: the base units come
// from the dialog font (average width of the 52 Latin letters, and the character height);
// x pixels = x * baseX / 4 and y pixels = y * baseY / 8, rounded.
#pragma once

#include <QFont>
#include <QRect>

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    QRect ToPixels(int x, int y, int width, int height) const;
    int X(int units) const;
    int Y(int units) const;
    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

    // The dialog font: "MS Shell Dlg" 10 stood for the system's UI font at 10 points (13 pixels
    // at 96 dpi); here a CJK-capable sans serif at the same pixel size, so the Chinese texts fit.
    static QFont DialogFont();

private:
    int m_nBaseX;
    int m_nBaseY;
};
