#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace lumivane::shell {

// Where a window of `size` opens in `area` (the screen's available area): centred. With `beside`
// (another window of the app on screen), it opens centred in the wider space left or right of that
// window when it fits there, so that it does not cover it, and against the screen's edge on that
// side when it does not fit. Never above or left of `area`.
QPoint windowPlacement(const QRect& area, const QSize& size, const std::optional<QRect>& beside = std::nullopt);

// Moves `window`, not yet shown and at its size, to its place on its screen: centred, beside `other`
// when that one is on screen. GUI thread only.
void placeNewWindow(QWidget& window, const QWidget* other = nullptr);

}  // namespace lumivane::shell
