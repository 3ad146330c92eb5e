/*
 * Renders a round badge with a microphone on it through QPainter, at any pixel size. TaviIcon
 * builds one QIcon with renderings at 16, 24, 32 and 48 pixels and caches it. TaviIconPixmap
 * renders afresh on every call.
 */
#include "app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 32-unit grid, and this scale maps that grid onto the pixmap.
    // For size 16, one unit is half a pixel.
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient badge(0, 0, 0, 32);
    badge.setColorAt(0, QColor(0x3a, 0x8d, 0xde));
    badge.setColorAt(1, QColor(0x1b, 0x4f, 0x9c));
    p.setPen(QPen(QColor(0x12, 0x34, 0x66), 1.2));
    p.setBrush(badge);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    // Microphone: capsule, cradle and stand.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf4, 0xf6, 0xfa));
    p.drawRoundedRect(QRectF(12, 6, 8, 13), 4, 4);
    QPen white(QColor(0xf4, 0xf6, 0xfa), 2.0);
    white.setCapStyle(Qt::RoundCap);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    QPainterPath cradle;
    cradle.moveTo(9, 15);
    cradle.cubicTo(9, 24, 23, 24, 23, 15);
    p.drawPath(cradle);
    p.drawLine(QPointF(16, 22), QPointF(16, 26));
    p.drawLine(QPointF(12, 26.5), QPointF(20, 26.5));
    return pixmap;
}

} // namespace

QIcon TaviIcon() {
    // Built on the first call only; every later call returns the same cached icon.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48}) i.addPixmap(Draw(size));
        return i;
    }();
    return icon;
}

QPixmap TaviIconPixmap(int size) {
    return Draw(size);
}
