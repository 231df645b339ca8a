/*
 * Draws the same picture separately for six pixel sizes and collects the results in one `QIcon`,
 * so that Qt can pick a fitting one instead of scaling.
 */
#include "app/shell/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lumivane::shell {

namespace {

QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are on a 32 by 32 grid: at size 16 the factor is 0.5, and the 20-wide
    // body covers 10 pixels.
    painter.scale(size / 32.0, size / 32.0);
    const QColor ink(0x30, 0x36, 0x3d);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(2, 9, 20, 15), 3, 3);
    QPainterPath lens;
    lens.moveTo(23, 14);
    lens.lineTo(30, 10);
    lens.lineTo(30, 23);
    lens.lineTo(23, 19);
    lens.closeSubpath();
    painter.drawPath(lens);
    QPen check(QColor(0x2e, 0xb8, 0x5c), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(check);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(7, 16.5), QPointF(11, 20.5), QPointF(18, 12.5)}));
    return pixmap;
}

}  // namespace

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(drawIcon(size));
    return icon;
}

}  // namespace lumivane::shell
