#pragma once

#include <QDialog>
#include <QString>

namespace lumivane::shell {

// The About window: the app's name, its short version (no build number) and the credits, centred.
// GUI thread only.
class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* credits =
        "A virtual camera that re-publishes a real camera, so that apps can use the video but can't change the "
        "camera's settings.\n\n\n\n";

    // `shortVersion` may be empty: the version line then says nothing more than "Version".
    explicit AboutDialog(const QString& shortVersion, QWidget* parent = nullptr);
};

}  // namespace lumivane::shell
