#pragma once

#include <QObject>
#include <QStringList>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/controls/profile_store.h"
#include "app/framepath/preview_host_view.h"
#include "app/model/proxy_model.h"
#include "app/shell/widgets/about_dialog.h"
#include "app/shell/flows/extension_installer.h"
#include "app/shell/widgets/license_window.h"
#include "app/shell/flows/login_item.h"
#include "app/shell/flows/uninstaller.h"
#include "app/shell/flows/visibility_offer.h"
#include "app/shell/widgets/main_window.h"
#include "app/shell/widgets/window_state.h"

class QMenuBar;

namespace lumivane::shell {

class AppActions;
class StatusMenu;
class WindowBinding;

// The application's delegate and composition root: it creates the one `ProxyModel` for the life
// of the process, builds the status item with its menu and the shared actions, starts the model,
// owns the main window (built anew each time it is shown after a close) and tells the model whether
// the window is on screen (`windowIsOpen`). Main queue only (the GUI thread).
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // What the process's main function hands over.
    struct Setup {
        model::ProxyModel::Collaborators collaborators;
        // The same object as `collaborators.installer`: the window shows its status text.
        std::shared_ptr<ExtensionInstaller> installer;
        std::optional<controls::ProfileStore> profileStore;
        WindowTexts windowTexts;
        // Where the licence text ships, first found first: "LICENSE" beside the executable, then
        // what the system's package holds.
        QStringList licenseFiles;
        QString shortVersion;
        // Started by the desktop's autostart: no window at launch.
        bool launchedAtLogin = false;
        // Whether the desktop shows the status item now; asked again every few seconds, as a panel
        // may start after the app. Without one the window says how to come back.
        std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
        // The offer to install the app where the virtual camera can be installed from, made on
        // ordinary launches; true when the launch stops there (the app relocates or quits). None
        // where the app has nowhere to move.
        std::function<bool()> offerMoveToApplications;
        // Whether this copy may install the virtual camera. One that may not (it runs outside the
        // install location) offers in its window to install the app instead, when it can.
        bool installsVirtualCamera = true;
        // The service behind the window's "Open Lumivane at login"; without one the switch is
        // disabled.
        std::shared_ptr<platform::LoginItemService> loginItems;
        // The V4L2 device "Lumivane" and its helper; without one the window offers nothing for the
        // apps that read only V4L2 devices.
        std::shared_ptr<platform::LoopbackDevice> loopbackDevice;
        // Builds the uninstall flow; `stopWriting` stops the model and every writer of the app's
        // files. Without one the menu item and the button are disabled.
        std::function<std::shared_ptr<Uninstaller>(std::function<void()> stopWriting)> makeUninstaller;
        // Adds menus of the composition root (the simulated system's) to each window's menu bar.
        std::function<void(QMenuBar&)> extendMenuBar;
    };

    static constexpr const char* noStatusItemNote =
        "Closing this window keeps Lumivane running. Open Lumivane again to bring the window back.";

    explicit AppDelegate(Setup setup);
    ~AppDelegate() override;

    // The launch sequence: status item and menus; on an ordinary launch the offer to install the
    // app, which may end the launch there; the model started; the window shown unless this is a
    // login launch.
    void applicationDidFinishLaunching();
    // The app is quitting, its event loop ended: control writes still in flight get up to 2 s to
    // be saved in the camera's profile, so that the camera and its saved settings agree.
    void applicationWillTerminate();

    void showWindow();
    void showAbout();
    void showLicense();
    void uninstall();

    model::ProxyModel& model() { return *model_; }
    const std::shared_ptr<model::ProxyModel>& sharedModel() const { return model_; }
    AppActions& actions() { return *actions_; }
    StatusMenu* statusMenu() const { return statusMenu_.get(); }
    MainWindow* window() const { return window_; }
    LicenseWindow* licenseWindow() const { return licenseWindow_; }
    AboutDialog* aboutDialog() const { return about_; }
    bool launchedAtLogin() const { return launchedAtLogin_; }
    framepath::PreviewHostView* previewHost() const { return previewHost_.get(); }
    // The open window's login switch; none without a window or a login-item service.
    LoginItem* loginItem() const { return loginItem_.get(); }
    // The open window's offer for the apps that read only V4L2 devices; none without a window or a
    // device.
    VisibilityOffer* visibilityOffer() const { return visibility_.get(); }
    Uninstaller* uninstaller() const { return uninstaller_.get(); }

private:
    void setWindowIsOpen(bool open);
    void windowClosing();
    void releaseClosedWindow();
    void placePreview();
    void watchTray();

    Setup setup_;
    std::shared_ptr<model::ProxyModel> model_;
    std::unique_ptr<AppActions> actions_;
    std::unique_ptr<StatusMenu> statusMenu_;
    QPointer<MainWindow> window_;
    std::unique_ptr<WindowBinding> binding_;
    std::shared_ptr<LoginItem> loginItem_;
    std::shared_ptr<VisibilityOffer> visibility_;
    // Where the device's check and its helper run; made with the first window that needs it.
    std::shared_ptr<platform::SerialQueue> loopbackQueue_;
    std::shared_ptr<Uninstaller> uninstaller_;
    std::shared_ptr<framepath::PreviewHostView> previewHost_;
    bool previewInWindow_ = false;
    // The launch sequence has started the model; a window asked for before then waits for it.
    bool launched_ = false;
    bool windowWanted_ = false;
    bool trayShown_ = false;
    QTimer trayWatch_;
    QPointer<LicenseWindow> licenseWindow_;
    QPointer<AboutDialog> about_;
    const bool launchedAtLogin_;
};

}  // namespace lumivane::shell
