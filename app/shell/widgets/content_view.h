#pragma once

#include <QWidget>

#include "app/shell/widgets/window_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace lumivane::shell {

class ControlsView;
class InfoView;
class PreviewWidget;

// The whole content of the main window (`ContentView`), 580 wide: the source camera, the status,
// the preview with its switches, the Controls and Camera info tabs, the virtual camera's
// installation row, and the offer to make it visible to apps that read only V4L2 devices. `render` shows a state; the views keep nothing of it. GUI thread only.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 580;

    ContentView(WindowActions actions, WindowTexts texts, bool compact, QWidget* parent = nullptr);

    void render(const WindowState& state);

    bool compact() const { return compact_; }
    QComboBox* cameraPicker() const { return cameraPicker_; }
    QLabel* status() const { return status_; }
    QPushButton* privacyButton() const { return privacyButton_; }
    QWidget* previewBox() const { return previewBox_; }
    PreviewWidget* preview() const { return preview_; }
    QCheckBox* showPreview() const { return showPreview_; }
    QCheckBox* mirrorPreview() const { return mirrorPreview_; }
    QTabWidget* tabs() const { return tabs_; }
    ControlsView* controlsView() const { return controls_; }
    InfoView* infoView() const { return info_; }
    QLabel* installerStatus() const { return installerStatus_; }
    QWidget* visibilityRow() const { return visibilityRow_; }
    QLabel* notVisible() const { return notVisible_; }
    QPushButton* makeVisible() const { return makeVisible_; }
    QLabel* visibilityMessage() const { return visibilityMessage_; }
    QCheckBox* login() const { return login_; }
    QPushButton* openSystemSettings() const { return openSystemSettings_; }
    QPushButton* install() const { return install_; }
    QPushButton* installApp() const { return installApp_; }
    QPushButton* uninstall() const { return uninstall_; }
    QLabel* loginMessage() const { return loginMessage_; }
    QLabel* note() const { return note_; }

private:
    void renderCameraPicker(const WindowState& state);

    const WindowActions actions_;
    const WindowTexts texts_;
    const bool compact_;
    QComboBox* cameraPicker_;
    QLabel* statusSymbol_;
    QLabel* status_;
    QPushButton* privacyButton_;
    QWidget* previewBox_;
    PreviewWidget* preview_;
    QCheckBox* showPreview_;
    QCheckBox* mirrorPreview_;
    QTabWidget* tabs_;
    ControlsView* controls_;
    InfoView* info_;
    QLabel* installerStatus_;
    QWidget* visibilityRow_;
    QLabel* notVisible_;
    QPushButton* makeVisible_;
    QLabel* visibilityMessage_;
    QCheckBox* login_;
    QPushButton* openSystemSettings_;
    QPushButton* install_;
    QPushButton* installApp_;
    QPushButton* uninstall_;
    QLabel* loginMessage_;
    QLabel* note_;
    bool outputConnectedShown_ = false;
    bool symbolDrawn_ = false;
};

}  // namespace lumivane::shell
