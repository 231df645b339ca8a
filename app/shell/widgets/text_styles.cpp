/*
 * Derives fonts and a dimmed palette from what the caller or system supplies, changing only size,
 * weight or opacity.
 */
#include "app/shell/widgets/text_styles.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace lumivane::shell {

namespace {

constexpr int bodyPixelSize = 13;
constexpr int captionPixelSize = 11;

}  // namespace

QFont captionFont(QFont font) {
    font.setPixelSize(captionPixelSize);
    return font;
}

QFont headlineFont(QFont font) {
    font.setPixelSize(bodyPixelSize);
    font.setBold(true);
    return font;
}

QFont monospacedFont(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

void makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    QColor dimmed = palette.color(QPalette::WindowText);
    // Replaces the alpha instead of multiplying it, so repeated calls do not fade further.
    dimmed.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, dimmed);
    // Labels draw with WindowText and text editors with Text, so both are set.
    palette.setColor(QPalette::Text, dimmed);
    widget->setPalette(palette);
}

}  // namespace lumivane::shell
