#pragma once

#include <QFont>

class QWidget;

namespace lumivane::shell {

// The window's text styles on the Qt desktop: caption is the small style, headline the bold body
// style, secondary the dimmed foreground. Sizes are device-independent pixels.
QFont captionFont(QFont font);
QFont headlineFont(QFont font);
QFont monospacedFont(int pixelSize);
void makeSecondary(QWidget* widget);

}  // namespace lumivane::shell
