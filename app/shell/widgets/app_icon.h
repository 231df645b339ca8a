#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lumivane::shell {

// The app's symbol, drawn at run time: a video camera with a check mark, in the toolkit's text
// colour on a transparent ground, for the status item and the windows.
QIcon appIcon();

// The small symbol beside the camera status: a camera when the virtual camera's output is
// connected, a struck-through camera when it is not.
QPixmap statusSymbol(bool connected, const QColor& ink);

}  // namespace lumivane::shell
