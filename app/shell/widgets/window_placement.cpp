/*
 * Works out where a new window opens. `placeNewWindow` collects the screen's available area, the
 * window's frame size and the frame of the other window, and `windowPlacement` computes the
 * position from those rectangles alone.
 */
#include "app/shell/widgets/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace lumivane::shell {

namespace {

QRect centredIn(const QRect& area, const QSize& size) {
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area);
}

}  // namespace

QPoint windowPlacement(const QRect& area, const QSize& size, const std::optional<QRect>& beside) {
    QRect placed = centredIn(area, size);
    if (beside && placed.intersects(*beside)) {
        const QRect left(area.left(), area.top(), std::max(0, beside->left() - area.left()), area.height());
        // `QRect::right()` is the last column inside, hence the + 1. In an area 1920 wide from 0,
        // a window at 100 and 800 wide ends at 899, leaving 100 on the left and 1020 on the right.
        const QRect right(beside->right() + 1, area.top(), std::max(0, area.right() - beside->right()), area.height());
        const bool toTheRight = right.width() >= left.width();
        const QRect& side = toTheRight ? right : left;
        if (side.width() >= size.width()) {
            placed = centredIn(side, size);
        } else if (toTheRight) {
            placed.moveRight(area.right());
        } else {
            placed.moveLeft(area.left());
        }
    }
    // A size of 2000 in 1920 centres at -40 and is moved to 0.
    return {std::max(area.left(), placed.left()), std::max(area.top(), placed.top())};
}

void placeNewWindow(QWidget& window, const QWidget* other) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    std::optional<QRect> beside;
    if (other && other->isVisible() && !other->isMinimized()) beside = other->frameGeometry();
    window.move(windowPlacement(screen->availableGeometry(), window.frameGeometry().size(), beside));
}

}  // namespace lumivane::shell
