#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace lumivane::shell {

// The read-only window with the app's licence text: 600 × 480, monospaced, created once per
// process and brought back by every later "License…". GUI thread only.
class LicenseWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* missingText = "The license text is missing from this copy of the app.";

    // The text of the first of `files` that can be read, as UTF-8; the fallback text when none can.
    static QString licenseText(const QStringList& files);

    explicit LicenseWindow(const QString& text, QWidget* parent = nullptr);

    QString text() const;
};

}  // namespace lumivane::shell
