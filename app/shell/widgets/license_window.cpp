/*
 * Finds the licence text and shows it in a read-only editor. licenseText() is static, so a caller
 * can fetch the text first and pass it to the constructor.
 */
#include "app/shell/widgets/license_window.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/shell/widgets/text_styles.h"

namespace lumivane::shell {

QString LicenseWindow::licenseText(const QStringList& files) {
    for (const QString& path : files) {
        QFile file(path);
        // A file that cannot be opened is passed over and the next is tried.
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        // readAll() does not report failure itself, so the error is checked afterwards; a partly
        // read file is dropped.
        if (file.error() == QFileDevice::NoError) return QString::fromUtf8(bytes);
    }
    return QString::fromUtf8(missingText) +
           QStringLiteral("\n\nLumivane is distributed under the MIT License.\n"
                          "Copyright (c) 2026 The Lumivane developers.\n");
}

LicenseWindow::LicenseWindow(const QString& text, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Lumivane License"));
    // Closing only hides the window, so the same object can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QPlainTextEdit(this);
    // text() finds the editor by this name and uses the result unchecked, so both must change
    // together.
    view->setObjectName(QStringLiteral("licenseText"));
    view->setReadOnly(true);
    view->setFont(monospacedFont(12));
    view->document()->setDocumentMargin(16);
    view->setPlainText(text);
    layout->addWidget(view);
    resize(600, 480);
}

QString LicenseWindow::text() const { return findChild<QPlainTextEdit*>(QStringLiteral("licenseText"))->toPlainText(); }

}  // namespace lumivane::shell
