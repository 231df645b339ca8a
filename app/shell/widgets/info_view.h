#pragma once

#include <QWidget>

#include "app/shell/widgets/window_state.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QPlainTextEdit;

namespace lumivane::shell {

// The "Camera info" tab (`InfoView`): what the system reports about the source camera, and the
// changes seen while running. GUI thread only.
class InfoView final : public QWidget {
    Q_OBJECT
public:
    InfoView(const WindowTexts& texts, QWidget* parent = nullptr);

    void render(const WindowState& state);

    QGroupBox* settingsBox() const { return settingsBox_; }
    // The name and value labels of each line, in order.
    std::vector<std::pair<QLabel*, QLabel*>> settingLines() const { return lines_; }
    QLabel* noSettings() const { return noSettings_; }
    QPlainTextEdit* changeLog() const { return changeLog_; }

private:
    QGroupBox* settingsBox_;
    QGridLayout* grid_;
    std::vector<std::pair<QLabel*, QLabel*>> lines_;
    QLabel* noSettings_;
    QPlainTextEdit* changeLog_;
};

}  // namespace lumivane::shell
