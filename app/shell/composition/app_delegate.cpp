#include "app/shell/composition/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include "app/shell/widgets/about_dialog.h"
#include "app/shell/widgets/app_actions.h"
#include "app/shell/widgets/content_view.h"
#include "app/shell/flows/launch_sequence.h"
#include "app/shell/widgets/license_window.h"
#include "app/shell/widgets/main_window.h"
#include "app/shell/widgets/preview_widget.h"
#include "app/shell/widgets/status_menu.h"
#include "app/shell/widgets/window_binding.h"
#include "app/shell/widgets/window_placement.h"

namespace lumivane::shell {

namespace {

constexpr int compactBelowHeight = 900;
// How often the app looks for the desktop's tray, which may start after it (or stop and start
// again): the window's note about coming back follows it.
constexpr int trayWatchIntervalMs = 2000;

// Brings a window of this accessory app in front of the other apps' windows.
void bringForward(QWidget& window) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

AppDelegate::AppDelegate(Setup setup)
    : setup_(std::move(setup)), actions_(std::make_unique<AppActions>()), launchedAtLogin_(setup_.launchedAtLogin) {
    model_ = model::ProxyModel::create(setup_.collaborators, std::move(*setup_.profileStore));
    setup_.profileStore.reset();
    connect(actions_->showWindow, &QAction::triggered, this, [this] { showWindow(); });
    connect(actions_->about, &QAction::triggered, this, [this] { showAbout(); });
    connect(actions_->license, &QAction::triggered, this, [this] { showLicense(); });
    connect(actions_->uninstall, &QAction::triggered, this, [this] { uninstall(); });
    connect(actions_->quit, &QAction::triggered, this, [] { QApplication::quit(); });
    actions_->uninstall->setEnabled(static_cast<bool>(setup_.makeUninstaller));
    // Coming back to the app (after approving or removing the login item elsewhere) re-reads it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && loginItem_) loginItem_->refreshStatus();
    });
}

AppDelegate::~AppDelegate() {
    if (previewHost_) previewHost_->dismantle();
    binding_.reset();
    delete window_.data();
    delete licenseWindow_.data();
    delete about_.data();
}

void AppDelegate::applicationWillTerminate() {
    QEventLoop waiting;
    bool saved = false;
    model_->waitForWritesInFlight([&] {
        saved = true;
        waiting.quit();
    });
    if (!saved) waiting.exec();
}

void AppDelegate::applicationDidFinishLaunching() {
    statusMenu_ = std::make_unique<StatusMenu>(*actions_, [weak = std::weak_ptr(model_)] {
        auto model = weak.lock();
        return model ? QString::fromStdString(model->cameraStatus.get()) : QString();
    });
    connect(statusMenu_.get(), &StatusMenu::iconClicked, this, [this] { showWindow(); });
    trayShown_ = setup_.trayAvailable && setup_.trayAvailable();
    connect(&trayWatch_, &QTimer::timeout, this, [this] { watchTray(); });
    trayWatch_.start(trayWatchIntervalMs);
    finishLaunching(LaunchArguments{.launchedAtLogin = launchedAtLogin_},
                    {
                        .offerMoveToApplications =
                            [this] { return setup_.offerMoveToApplications && setup_.offerMoveToApplications(); },
                        .startModel =
                            [this] {
                                model_->start();
                                launched_ = true;
                            },
                        .showWindow = [this] { showWindow(); },
                    });
    // Asked for while the launch was still deciding (a second launch during the install offer):
    // shown now that the model runs; a launch that relocated shows nothing.
    if (launched_ && windowWanted_) showWindow();
}

void AppDelegate::watchTray() {
    const bool shown = setup_.trayAvailable && setup_.trayAvailable();
    if (shown == trayShown_) return;
    trayShown_ = shown;
    if (binding_) binding_->setNoStatusItemNote(shown ? std::string() : noStatusItemNote);
}

void AppDelegate::showWindow() {
    // The window shows the running model: none until the launch sequence has started it.
    if (!launched_) {
        windowWanted_ = true;
        return;
    }
    windowWanted_ = false;
    if (!window_) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const bool compact = screen && screen->availableGeometry().height() < compactBelowHeight;
        auto actions = WindowBinding::actions(model_, setup_.installer);
        if (!setup_.installsVirtualCamera) {
            // Asking for the virtual camera here could only fail again: the offer to install the
            // app takes its place.
            actions.installVirtualCamera = nullptr;
            if (setup_.offerMoveToApplications) actions.installApp = [this] { setup_.offerMoveToApplications(); };
        }
        if (setup_.makeUninstaller) actions.uninstall = [this] { uninstall(); };
        if (setup_.loginItems) {
            // One login item with each window content; the window reads it afresh.
            loginItem_ = std::make_shared<LoginItem>(setup_.loginItems, setup_.collaborators.texts);
            actions.setLoginOn = [item = std::weak_ptr(loginItem_)](bool on) {
                if (auto login = item.lock()) login->setOn(on);
            };
        }
        if (setup_.loopbackDevice) {
            if (!loopbackQueue_) loopbackQueue_ = setup_.collaborators.queues->makeSerialQueue("lumivane.loopback");
            // Checked again at every refresh of the open window.
            visibility_ = VisibilityOffer::create(setup_.loopbackDevice, setup_.collaborators.mainQueue, loopbackQueue_,
                                                  platform::Logger(setup_.collaborators.log, "Lumivane", "app"),
                                                  model::ProxyModel::tickInterval * model::ProxyModel::refreshPeriodWindowOpen);
            if (setup_.loopbackDevice->canMake()) {
                actions.makeVisibleToAllApps = [offer = std::weak_ptr(visibility_)] {
                    if (auto visibility = offer.lock()) visibility->makeVisible();
                };
            }
        }
        auto* content = new ContentView(std::move(actions), setup_.windowTexts, compact);
        QMenuBar* menuBar = actions_->makeMenuBar(nullptr);
        if (setup_.extendMenuBar) setup_.extendMenuBar(*menuBar);
        window_ = new MainWindow(content, menuBar);
        binding_ = std::make_unique<WindowBinding>(model_, setup_.installer, content,
                                                   trayShown_ ? std::string() : noStatusItemNote, loginItem_, visibility_);
        if (loginItem_) loginItem_->refreshStatus();
        previewHost_ = framepath::PreviewHostView::create(model_, model_->mirrorPreview.get(), content->preview()->surface(),
                                                          setup_.collaborators.mainQueue);
        const auto mirrorToken = model_->mirrorPreview.observe([host = std::weak_ptr(previewHost_)](bool mirrored) {
            if (auto view = host.lock()) view->update(mirrored);
        });
        connect(window_, &QObject::destroyed, this, [model = std::weak_ptr(model_), mirrorToken] {
            if (auto m = model.lock()) m->mirrorPreview.stopObserving(mirrorToken);
        });
        connect(window_, &MainWindow::closing, this, [this] { windowClosing(); });
        connect(window_, &MainWindow::minimizedChanged, this, [this](bool minimized) {
            setWindowIsOpen(!minimized);
            placePreview();
        });
        connect(window_, &MainWindow::exposureChanged, this, [this](bool exposed) {
            if (!window_ || !window_->isVisible()) return;
            setWindowIsOpen(exposed);
            placePreview();
        });
        window_->adjustSize();
        placeNewWindow(*window_);
    }
    setWindowIsOpen(true);
    bringForward(*window_);
    placePreview();
}

void AppDelegate::placePreview() {
    if (!previewHost_ || !window_) return;
    // Once in the window, the preview follows the window's own occlusion and closing.
    if (!previewInWindow_ && window_->isOnScreen()) {
        // The preview joins the window once it is on screen; a non-owning handle, as the window
        // outlives the preview's use of it (dismantled before the window is released).
        previewInWindow_ = true;
        previewHost_->movedToWindow(std::shared_ptr<platform::PreviewWindow>(std::shared_ptr<void>(), window_.data()));
    }
}

void AppDelegate::setWindowIsOpen(bool open) {
    const bool was = model_->windowIsOpen();
    model_->setWindowIsOpen(open);
    if (open && !was) model_->refresh();
}

void AppDelegate::windowClosing() {
    setWindowIsOpen(false);
    QTimer::singleShot(0, this, [this] { releaseClosedWindow(); });
}

void AppDelegate::releaseClosedWindow() {
    if (!window_ || window_->isVisible() || window_->isMinimized()) return;
    if (previewHost_) previewHost_->dismantle();
    previewHost_.reset();
    previewInWindow_ = false;
    binding_.reset();
    loginItem_.reset();
    visibility_.reset();
    window_->deleteLater();
    window_ = nullptr;
}

void AppDelegate::showAbout() {
    if (!about_) about_ = new AboutDialog(setup_.shortVersion);
    bringForward(*about_);
}

void AppDelegate::showLicense() {
    if (!licenseWindow_) {
        licenseWindow_ = new LicenseWindow(LicenseWindow::licenseText(setup_.licenseFiles));
        placeNewWindow(*licenseWindow_, window_);
    }
    bringForward(*licenseWindow_);
}

void AppDelegate::uninstall() {
    if (!setup_.makeUninstaller) return;
    // The model stops for good once the user confirms: nothing is written back after removal.
    uninstaller_ = setup_.makeUninstaller([model = std::weak_ptr(model_)] {
        if (auto m = model.lock()) m->stop();
    });
    if (uninstaller_) uninstaller_->confirmUninstall(setup_.installer);
}

}  // namespace lumivane::shell
