/*
 * Checks how the license text is found and what the license and about windows display.
 * `licenseText` goes through candidate paths in order and returns the contents of the first one it
 * can read, or a built-in notice when none works. The windows are built with given strings and
 * never shown; their child widgets are read directly.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/shell/widgets/about_dialog.h"
#include "app/shell/widgets/license_window.h"

namespace lumivane::shell {
namespace {

TEST(AboutLicenseTest, TheLicenseTextIsTheFirstFileThatCanBeRead) {
    QTemporaryDir directory;
    // `ASSERT_TRUE` returns from the lambda, not from the test, which is why the lambda returns
    // nothing.
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(directory.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // The dash and the curly quotes are outside ASCII, so the comparison also shows that the file
    // is decoded as UTF-8.
    write("LICENSE", "MIT License\n\nCopyright (c) 2026 The Lumivane developers — “quoted”\n");
    write("copyright", "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n");
    const QString beside = directory.filePath("LICENSE");
    const QString packaged = directory.filePath("copyright");
    EXPECT_EQ(LicenseWindow::licenseText({beside, packaged}),
              QString::fromUtf8("MIT License\n\nCopyright (c) 2026 The Lumivane developers — “quoted”\n"));
    // The packaged app has no LICENSE beside it: its package's copyright file stands in.
    QFile::remove(beside);
    EXPECT_TRUE(LicenseWindow::licenseText({beside, packaged}).startsWith("Format: https://www.debian.org/"));
    // A folder where a file should be is not read.
    QDir(directory.path()).mkdir("LICENSE");
    // The first path exists again, now as a folder, so checking for existence alone would pick the
    // wrong entry.
    EXPECT_TRUE(LicenseWindow::licenseText({beside, packaged}).startsWith("Format: "));
}

TEST(AboutLicenseTest, AMissingLicenseGivesTheFallbackText) {
    QTemporaryDir directory;
    const QString text = LicenseWindow::licenseText({directory.filePath("LICENSE")});
    // `section('\n', 0, 0)` takes the first line, which leaves the rest of the notice free to
    // change.
    EXPECT_EQ(text.section('\n', 0, 0), "The license text is missing from this copy of the app.");
    // An empty candidate list ends the same way as a list with nothing readable.
    EXPECT_EQ(LicenseWindow::licenseText({}).section('\n', 0, 0), "The license text is missing from this copy of the app.");
}

TEST(AboutLicenseTest, TheLicenseWindowIsReadOnlyAndSized) {
    LicenseWindow window(QStringLiteral("the text"));
    EXPECT_EQ(window.windowTitle(), "Lumivane License");
    EXPECT_EQ(window.size(), QSize(600, 480));
    auto* view = window.findChild<QPlainTextEdit*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(window.text(), "the text");
}

TEST(AboutLicenseTest, TheAboutWindowShowsTheShortVersionAndTheCredits) {
    AboutDialog about(QStringLiteral("1.0"));
    // Labels are found by object name, so a rename in the dialog must be made here too.
    EXPECT_EQ(about.findChild<QLabel*>("name")->text(), "Lumivane");
    EXPECT_EQ(about.findChild<QLabel*>("version")->text(), "Version 1.0");
    EXPECT_EQ(about.findChild<QLabel*>("credits")->text(),
              "A virtual camera that re-publishes a real camera, so that apps can use the video but can't change the "
              "camera's settings.");
    // An empty version leaves no trailing space after the word. The temporary dialog lives until
    // the end of the statement, long enough to read its label.
    EXPECT_EQ(AboutDialog(QString()).findChild<QLabel*>("version")->text(), "Version");
}

}  // namespace
}  // namespace lumivane::shell
