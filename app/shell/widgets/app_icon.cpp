/*
 * Paints a camera from vector shapes into transparent pixmaps, so no image files are needed. Both
 * symbols share drawCamera() and differ in their proportions and in the mark laid over it: a check
 * for the app icon, a slash for the disconnected status.
 */
#include "app/shell/widgets/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lumivane::shell {

namespace {

// One camera shape, a rounded body with the lens beside it, at the proportions each symbol gives.
struct CameraShape {
    QRectF body;
    qreal cornerRadius;
    QPolygonF lens;
};

// Leaves the painter with no pen and an ink brush, so callers set a pen before drawing lines on
// top.
void drawCamera(QPainter& painter, const QColor& ink, const CameraShape& shape) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(shape.body, shape.cornerRadius, shape.cornerRadius);
    QPainterPath lens;
    lens.addPolygon(shape.lens);
    lens.closeSubpath();
    painter.drawPath(lens);
}

QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The coordinates below lie on a 32 by 32 grid. At size 16 the scale is 0.5, and the 20 by 15
    // body covers 10 by 7.5 pixels.
    painter.scale(size / 32.0, size / 32.0);
    drawCamera(painter, QColor(0x30, 0x36, 0x3d),
               {QRectF(2, 9, 20, 15), 3, QPolygonF({QPointF(23, 14), QPointF(30, 10), QPointF(30, 23), QPointF(23, 19)})});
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

QPixmap statusSymbol(bool connected, const QColor& ink) {
    constexpr int size = 16;
    QPixmap pixmap(size * 2, size * 2);
    // Set before the painter is opened, so that drawing uses 16 by 16 logical units on 32 by 32
    // real pixels.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawCamera(painter, ink,
               {QRectF(1, 4.5, 10, 7), 1.5, QPolygonF({QPointF(11.5, 7), QPointF(15, 5), QPointF(15, 11), QPointF(11.5, 9)})});
    if (!connected) {
        // Erases a band 3.2 wide, then draws a 1.4 line along its middle, leaving a clear gap of
        // 0.9 on each side. The normal mode has to come back first, or the second line would erase
        // too.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::transparent, 3.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2, 1.5), QPointF(14, 14.5));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2, 1.5), QPointF(14, 14.5));
    }
    return pixmap;
}

}  // namespace lumivane::shell
