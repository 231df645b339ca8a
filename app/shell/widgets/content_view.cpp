/*
 * Builds the main window's fixed column of widgets once and from then on only changes their
 * contents, visibility and enabled state. A user's action goes out through the callbacks in
 * `actions_` and `texts_`, and what it led to comes back as a `WindowState` handed to `render`,
 * which passes the same state on to the two tabs. The constructor must create all the widgets
 * before its closing `render` call, because the member pointers have no initial values. Beside the
 * widgets and callbacks, the view remembers only what it needs to avoid redrawing the status
 * symbol.
 */
#include "app/shell/widgets/content_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/flows/visibility_offer.h"
#include "app/shell/widgets/app_icon.h"
#include "app/shell/widgets/controls_view.h"
#include "app/shell/widgets/info_view.h"
#include "app/shell/widgets/picker_options.h"
#include "app/shell/widgets/preview_widget.h"
#include "app/shell/widgets/text_styles.h"
#include "app/shell/widgets/wheel_when_focused.h"

namespace lumivane::shell {

namespace {

// The conversion reads the bytes as UTF-8, so the state's strings must be UTF-8 to show correctly.
QString text(const std::string& value) { return QString::fromStdString(value); }

// The label starts empty, and word wrap lets it grow downwards instead of pushing against the
// fixed window width. Most callers leave its text to `render`.
QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(captionFont(label->font()));
    label->setWordWrap(true);
    makeSecondary(label);
    return label;
}

}  // namespace

// The parameters are moved into the members first, so everything below must read `actions_` and
// `texts_`, since the moved-from `actions` and `texts` may be empty. The order in which widgets
// are added to `stack` is their order from top to bottom.
ContentView::ContentView(WindowActions actions, WindowTexts texts, bool compact, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), texts_(std::move(texts)), compact_(compact) {
    // With margins of 16 on both sides, a full-width child gets 580 - 32 = 548.
    setFixedWidth(contentWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    // 1. Source camera.
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    auto* pickerLabel = new QLabel(QStringLiteral("Source camera"), this);
    cameraPicker_ = new WheelWhenFocused<QComboBox>(this);
    cameraPicker_->setAccessibleName(QStringLiteral("Source camera"));
    pickerLabel->setBuddy(cameraPicker_);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(cameraPicker_, 1);
    stack->addLayout(pickerRow);
    // `activated` comes only from a choice by the user, so filling the list in `render` cannot
    // select a camera by itself. The id is read from the item's data, not its text, because two
    // cameras may have the same name; "None" carries an empty id.
    connect(cameraPicker_, &QComboBox::activated, this, [this](int index) {
        if (actions_.selectCamera) actions_.selectCamera(cameraPicker_->itemData(index).toString().toStdString());
    });

    // 2. Status line.
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusSymbol_ = new QLabel(this);
    statusSymbol_->setFixedSize(16, 16);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    makeSecondary(status_);
    statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
    statusRow->addWidget(status_, 1);
    stack->addLayout(statusRow);

    // 3. Camera privacy.
    privacyButton_ = new QPushButton(QStringLiteral("Open Camera Privacy Settings"), this);
    // The callback is tested at each click, as in the handlers below, because calling an empty
    // `std::function` throws.
    connect(privacyButton_, &QPushButton::clicked, this, [this] {
        if (texts_.openCameraPrivacySettings) texts_.openCameraPrivacySettings();
    });
    stack->addWidget(privacyButton_, 0, Qt::AlignLeft);

    // 4. Preview.
    previewBox_ = new QWidget(this);
    auto* boxLayout = new QVBoxLayout(previewBox_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    preview_ = new PreviewWidget(previewBox_);
    boxLayout->addWidget(preview_);
    // The box fixes the height for the preview inside it and is what `render` hides. Compact mode
    // saves 80 here and another 100 on the tabs, 180 in all.
    previewBox_->setFixedHeight(compact ? 110 : 190);
    stack->addWidget(previewBox_);

    // 5. Preview switches.
    auto* switches = new QHBoxLayout;
    showPreview_ = new QCheckBox(QStringLiteral("Show a live preview while this window is open (turns the camera on)"), this);
    mirrorPreview_ = new QCheckBox(QStringLiteral("Mirror preview"), this);
    mirrorPreview_->setToolTip(
        QStringLiteral("Flips the preview left to right, like a mirror. Apps still get the normal picture."));
    for (QCheckBox* box : {showPreview_, mirrorPreview_}) box->setFont(captionFont(box->font()));
    switches->addWidget(showPreview_);
    switches->addStretch(1);
    switches->addWidget(mirrorPreview_);
    stack->addLayout(switches);
    // `clicked` reports the user's action and stays silent on `setChecked`, so showing a state
    // never sends it back as a new request.
    connect(showPreview_, &QCheckBox::clicked, this, [this](bool on) {
        if (actions_.setShowPreview) actions_.setShowPreview(on);
    });
    connect(mirrorPreview_, &QCheckBox::clicked, this, [this](bool on) {
        if (actions_.setMirrorPreview) actions_.setMirrorPreview(on);
    });

    // 6. Tabs.
    tabs_ = new QTabWidget(this);
    // The tabs get the members, not the constructor's parameters, which have been moved from by
    // now.
    controls_ = new ControlsView(actions_, tabs_);
    info_ = new InfoView(texts_, tabs_);
    tabs_->addTab(controls_, QStringLiteral("Controls"));
    tabs_->addTab(info_, QStringLiteral("Camera info"));
    tabs_->setFixedHeight(compact ? 300 : 400);
    stack->addWidget(tabs_);

    // 7. Divider.
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    stack->addWidget(line);

    // 8. Installer status.
    installerStatus_ = caption(this);
    installerStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(installerStatus_);

    // 9. Login and installation.
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    login_ = new QCheckBox(QStringLiteral("Open Lumivane at login"), this);
    openSystemSettings_ = new QPushButton(QStringLiteral("Open System Settings"), this);
    install_ = new QPushButton(QStringLiteral("Install virtual camera"), this);
    installApp_ = new QPushButton(text(texts_.installAppButton), this);
    uninstall_ = new QPushButton(QStringLiteral("Uninstall…"), this);
    bottom->addWidget(login_);
    bottom->addStretch(1);
    bottom->addWidget(openSystemSettings_);
    bottom->addWidget(install_);
    bottom->addWidget(installApp_);
    bottom->addWidget(uninstall_);
    stack->addLayout(bottom);
    connect(login_, &QCheckBox::clicked, this, [this](bool on) {
        if (actions_.setLoginOn) actions_.setLoginOn(on);
    });
    connect(openSystemSettings_, &QPushButton::clicked, this, [this] {
        if (texts_.openLoginItemsSettings) texts_.openLoginItemsSettings();
    });
    connect(install_, &QPushButton::clicked, this, [this] {
        if (actions_.installVirtualCamera) actions_.installVirtualCamera();
    });
    connect(installApp_, &QPushButton::clicked, this, [this] {
        if (actions_.installApp) actions_.installApp();
    });
    connect(uninstall_, &QPushButton::clicked, this, [this] {
        if (actions_.uninstall) actions_.uninstall();
    });
    // `actions_` is const and `render` does not touch the enabled state of these two, so a missing
    // callback leaves them disabled for the life of the view. The install buttons are hidden in
    // that case instead.
    login_->setEnabled(static_cast<bool>(actions_.setLoginOn));
    uninstall_->setEnabled(static_cast<bool>(actions_.uninstall));

    // 10. Login message, and what closing the window means where no status item shows.
    loginMessage_ = caption(this);
    stack->addWidget(loginMessage_);

    // 11. Apps that read only V4L2 devices, while they cannot see the virtual camera: last, so that
    // its button comes last when Tab goes through the window.
    visibilityRow_ = new QWidget(this);
    auto* visibility = new QHBoxLayout(visibilityRow_);
    visibility->setContentsMargins(0, 0, 0, 0);
    visibility->setSpacing(8);
    notVisible_ = caption(visibilityRow_);
    notVisible_->setText(text(std::string(VisibilityOffer::notVisibleYet)));
    makeVisible_ = new QPushButton(text(std::string(VisibilityOffer::makeVisibleButton)), visibilityRow_);
    visibility->addWidget(notVisible_, 1);
    visibility->addWidget(makeVisible_);
    stack->addWidget(visibilityRow_);
    connect(makeVisible_, &QPushButton::clicked, this, [this] {
        if (actions_.makeVisibleToAllApps) actions_.makeVisibleToAllApps();
    });
    // This is decided once, since the callback cannot change later. `render` shows and hides the
    // whole row around it and enables the button, but leaves this setting alone.
    makeVisible_->setVisible(static_cast<bool>(actions_.makeVisibleToAllApps));
    // The message is a child of the view and not of `visibilityRow_`, so an outcome can still be
    // read after the row itself has been hidden.
    visibilityMessage_ = caption(this);
    visibilityMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(visibilityMessage_);
    note_ = caption(this);
    stack->addWidget(note_);

    // An empty state gives each text and visibility a defined value before the first real one
    // arrives. It has to stay last, because `render` uses the widgets created above.
    render(WindowState{});
}

// Rebuilds the options from the state on each call. A selected camera that is not in the list gets
// an entry of its own, so the picker does not appear to have dropped the choice: with cameras A
// and B and C selected, the options are None, A, B and "Selected camera (not connected)".
void ContentView::renderCameraPicker(const WindowState& state) {
    PickerOptions options{{QStringLiteral("None"), QString()}};
    bool listed = false;
    for (const auto& camera : state.cameras) {
        options.emplace_back(text(camera.name), text(camera.id));
        listed = listed || camera.id == state.selectedID;
    }
    // An empty id means no selection, which the "None" entry already stands for.
    if (!state.selectedID.empty() && !listed) {
        options.emplace_back(QStringLiteral("Selected camera (not connected)"), text(state.selectedID));
    }
    showOptions(*cameraPicker_, options, text(state.selectedID));
}

// Shows the whole state each time, so it may be called repeatedly and with states in any order.
// Nothing from an earlier state needs to be undone first.
void ContentView::render(const WindowState& state) {
    renderCameraPicker(state);

    status_->setText(text(state.cameraStatus));
    // `symbolDrawn_` forces the first drawing: `outputConnectedShown_` starts as false and would
    // otherwise equal a first state that is not connected, leaving the label without a pixmap.
    // Later the pixmap is made anew only when the connection changes.
    if (!symbolDrawn_ || outputConnectedShown_ != state.outputConnected) {
        statusSymbol_->setPixmap(statusSymbol(state.outputConnected, status_->palette().color(QPalette::WindowText)));
        outputConnectedShown_ = state.outputConnected;
        symbolDrawn_ = true;
    }
    // Without a callback the button would do nothing, so it stays hidden even when access is
    // denied.
    privacyButton_->setVisible(state.cameraAccessDenied && static_cast<bool>(texts_.openCameraPrivacySettings));

    previewBox_->setVisible(state.showPreview);
    // Mirroring is set on the preview's surface alone.
    preview_->surface()->setTransform(state.mirrorPreview ? platform::SurfaceTransform::mirror()
                                                          : platform::SurfaceTransform::identity());
    // A message would cover or compete with live pictures, so it is cleared while capturing.
    preview_->setMessage(state.isCapturing ? QString() : text(state.previewMessage));
    {
        // The blockers hold back `toggled` and the other signals of both boxes while they take on
        // the state, and release them at the end of this scope.
        const QSignalBlocker showBlocker(showPreview_);
        const QSignalBlocker mirrorBlocker(mirrorPreview_);
        showPreview_->setChecked(state.showPreview);
        mirrorPreview_->setChecked(state.mirrorPreview);
    }
    // Only the enabled state follows the preview; the mirror box keeps showing its own setting
    // while the preview is off.
    mirrorPreview_->setEnabled(state.showPreview);

    controls_->render(state);
    info_->render(state);

    installerStatus_->setText(text(state.installerStatus));
    using State = ExtensionInstaller::State;
    const auto installer = state.installerState;
    // At most one of this button and `install_` shows, since they answer to different installer
    // states. In a state named in neither condition, both are hidden.
    openSystemSettings_->setVisible(installer == State::needsApproval && static_cast<bool>(texts_.openLoginItemsSettings));
    install_->setVisible(static_cast<bool>(actions_.installVirtualCamera) &&
                         (installer == State::idle || installer == State::failed || installer == State::removed));
    installApp_->setVisible(static_cast<bool>(actions_.installApp));
    visibilityRow_->setVisible(state.deviceMissing);
    makeVisible_->setEnabled(!state.makingVisible);
    visibilityMessage_->setText(text(state.visibilityMessage));
    // A hidden label takes no place in the layout, whereas an empty visible one would still add
    // its spacing of 12. The login message and the note below are hidden for the same reason.
    visibilityMessage_->setVisible(!state.visibilityMessage.empty());
    {
        const QSignalBlocker blocker(login_);
        login_->setChecked(state.loginOn);
    }
    loginMessage_->setText(text(state.loginMessage));
    loginMessage_->setVisible(!state.loginMessage.empty());
    note_->setText(text(state.noStatusItemNote));
    note_->setVisible(!state.noStatusItemNote.empty());
}

}  // namespace lumivane::shell
