#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "app/shell/widgets/window_state.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lumivane::shell {

class ControlRow;
class PictureSection;

// The "Controls" tab (`ControlsView`): the picture zoom, one row per camera control in the
// model's order, and the saved-settings switch and buttons. Rows are kept by control id, so a row
// being dragged survives the model replacing the list. GUI thread only.
class ControlsView final : public QWidget {
    Q_OBJECT
public:
    ControlsView(const WindowActions& actions, QWidget* parent = nullptr);

    void render(const WindowState& state);

    PictureSection* pictureSection() const { return picture_; }
    // The rows in the order shown.
    std::vector<ControlRow*> rows() const;
    QLabel* message() const { return message_; }
    QCheckBox* applyOnConnect() const { return applyOnConnect_; }
    QPushButton* applyNow() const { return applyNow_; }
    QPushButton* forget() const { return forget_; }
    QPushButton* resetAll() const { return resetAll_; }
    QLabel* savedNote() const { return savedNote_; }

private:
    void renderRows(const WindowState& state);

    const WindowActions& actions_;
    QLabel* message_;
    PictureSection* picture_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, ControlRow*> rows_;
    QCheckBox* applyOnConnect_;
    QPushButton* applyNow_;
    QPushButton* forget_;
    QPushButton* resetAll_;
    QLabel* savedNote_;
};

}  // namespace lumivane::shell
