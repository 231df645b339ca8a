#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/controls/control_state.h"
#include "app/framepath/picture_settings.h"
#include "app/model/camera_ref.h"
#include "app/shell/flows/extension_installer.h"

namespace lumivane::shell {

// Everything the main window shows, read from the model in one place (the window's binding) and
// handed to the views, which keep nothing of it. Value type.
struct WindowState {
    std::vector<model::CameraRef> cameras;
    std::string selectedID;
    std::string cameraStatus = "No camera selected.";
    bool outputConnected = false;
    bool cameraAccessDenied = false;
    bool showPreview = true;
    bool mirrorPreview = false;
    bool isCapturing = false;
    std::string previewMessage;
    std::vector<controls::ControlState> controls;
    std::string controlsMessage;
    bool hasProfile = false;
    bool applyOnConnect = true;
    framepath::PictureSettings picture;
    // Camera info: name and value of each line.
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> changeLog;
    std::string installerStatus = "Not requested yet";
    ExtensionInstaller::State installerState = ExtensionInstaller::State::idle;
    // No V4L2 device "Lumivane" exists: apps that read only V4L2 devices do not see the virtual
    // camera, and the window offers to make it.
    bool deviceMissing = false;
    // The helper that makes it runs.
    bool makingVisible = false;
    // What came of making it.
    std::string visibilityMessage;
    bool loginOn = false;
    std::string loginMessage;
    // Said under the window's buttons when the desktop shows no status item.
    std::string noStatusItemNote;
};

// The texts of the window that name the system, and the settings panes it can open; a pane that
// is absent has no button. Value type.
struct WindowTexts {
    std::string settingsTitle = "What macOS reports for the source camera (read-only)";
    // The button that offers to install the app where the virtual camera can be installed from.
    std::string installAppButton = "Move to Applications…";
    std::function<void()> openCameraPrivacySettings;
    std::function<void()> openLoginItemsSettings;
};

// What the window's controls ask of the model. Each may be empty (the control then does nothing).
struct WindowActions {
    std::function<void(const std::string& cameraID)> selectCamera;
    std::function<void(bool)> setShowPreview;
    std::function<void(bool)> setMirrorPreview;
    std::function<void(bool)> setApplyOnConnect;
    std::function<void()> applySavedSettings;
    std::function<void()> forgetSavedSettings;
    std::function<void()> resetAllToDefaults;
    // A zoom or pan slider moved: the picture takes effect at once and is not saved yet.
    std::function<void(const framepath::PictureSettings&)> setPicture;
    std::function<void()> savePicture;
    std::function<void(int)> setMaxZoom;
    std::function<void()> resetPicture;
    std::function<void(const std::string& id, controls::ControlValues values)> setControl;
    std::function<void(const std::string& id)> resetControl;
    std::function<void(bool)> setLoginOn;
    // None where this copy may not install the virtual camera.
    std::function<void()> installVirtualCamera;
    // The offer to install the app; none where there is nothing to install.
    std::function<void()> installApp;
    // Makes the V4L2 device "Lumivane"; none where the app cannot.
    std::function<void()> makeVisibleToAllApps;
    std::function<void()> uninstall;
};

}  // namespace lumivane::shell
