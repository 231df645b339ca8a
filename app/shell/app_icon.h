#pragma once

#include <QIcon>

namespace lumivane::shell {

// The app's symbol, drawn at run time: a video camera with a check mark, in the toolkit's text
// colour on a transparent ground, for the status item and the windows.
QIcon appIcon();

}  // namespace lumivane::shell
