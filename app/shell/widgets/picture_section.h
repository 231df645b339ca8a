#pragma once

#include <QWidget>

#include "app/shell/widgets/window_state.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace lumivane::shell {

// The digital zoom and pan at the top of the Controls tab (`PictureSection`): zoom, pan and tilt
// sliders with their values, the highest-zoom picker and "Reset zoom". A drag hands each position
// to the model at once and saves once when released. GUI thread only.
class PictureSection final : public QWidget {
    Q_OBJECT
public:
    PictureSection(const WindowActions& actions, QWidget* parent = nullptr);

    void render(const WindowState& state);

    QSlider* zoomSlider() const { return zoom_.slider; }
    QSlider* panSlider() const { return pan_.slider; }
    QSlider* tiltSlider() const { return tilt_.slider; }
    QLabel* zoomLabel() const { return zoom_.value; }
    QComboBox* maxZoomPicker() const { return maxZoom_; }
    QPushButton* resetButton() const { return reset_; }

private:
    struct Row {
        QWidget* row = nullptr;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    enum class Field { zoom, panX, panY };

    Row makeRow(const QString& title, Field field);
    void moved(Field field, int position);
    static void setOpacity(QWidget* row, bool full);

    const WindowActions& actions_;
    framepath::PictureSettings picture_;
    Row zoom_;
    Row pan_;
    Row tilt_;
    QComboBox* maxZoom_;
    QPushButton* reset_;
};

}  // namespace lumivane::shell
