#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/shell/widgets/about_dialog.h"
#include "app/shell/widgets/license_window.h"

namespace lumivane::shell {
namespace {

TEST(AboutLicenseTest, TheLicenseTextIsTheFileBesideTheApp) {
    QTemporaryDir directory;
    QFile file(directory.filePath("LICENSE"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("MIT License\n\nCopyright (c) 2026 The Lumivane developers — “quoted”\n");
    file.close();
    EXPECT_EQ(LicenseWindow::licenseText(directory.path()),
              QString::fromUtf8("MIT License\n\nCopyright (c) 2026 The Lumivane developers — “quoted”\n"));
}

TEST(AboutLicenseTest, AMissingLicenseGivesTheFallbackText) {
    QTemporaryDir directory;
    const QString text = LicenseWindow::licenseText(directory.path());
    EXPECT_EQ(text.section('\n', 0, 0), "The license text is missing from this copy of the app.");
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
    EXPECT_EQ(about.findChild<QLabel*>("name")->text(), "Lumivane");
    EXPECT_EQ(about.findChild<QLabel*>("version")->text(), "Version 1.0");
    EXPECT_EQ(about.findChild<QLabel*>("credits")->text(),
              "A virtual camera that re-publishes a real camera, so that apps can use the video but can't change the "
              "camera's settings.");
    EXPECT_EQ(AboutDialog(QString()).findChild<QLabel*>("version")->text(), "Version");
}

}  // namespace
}  // namespace lumivane::shell
