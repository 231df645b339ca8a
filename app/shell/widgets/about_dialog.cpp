/*
 * Builds a fixed-size window of three centred labels stacked in one column, all owned by the
 * dialog through Qt's parent links.
 */
#include "app/shell/widgets/about_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/widgets/text_styles.h"

namespace lumivane::shell {

AboutDialog::AboutDialog(const QString& shortVersion, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Lumivane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 12);
    layout->setSpacing(6);

    auto* name = new QLabel(QStringLiteral("Lumivane"), this);
    name->setObjectName(QStringLiteral("name"));
    QFont nameFont = headlineFont(name->font());
    nameFont.setPixelSize(16);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    // With an empty version the text would be "Version " with a trailing space, which would shift
    // the centred line; trimming removes it.
    auto* version = new QLabel(QStringLiteral("Version %1").arg(shortVersion).trimmed(), this);
    version->setObjectName(QStringLiteral("version"));
    version->setFont(captionFont(version->font()));
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);

    auto* text = new QLabel(QString::fromUtf8(credits).trimmed(), this);
    text->setObjectName(QStringLiteral("credits"));
    QFont creditsFont = text->font();
    creditsFont.setPixelSize(11);
    text->setFont(creditsFont);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setFixedWidth(260);
    layout->addSpacing(8);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Comes last because the size hint depends on all the labels. The credits' width of 260 and
    // two side margins of 24 already ask for 308, above the minimum of 300.
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

}  // namespace lumivane::shell
