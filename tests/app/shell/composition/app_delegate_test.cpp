/*
 * Runs the app delegate with its model and real Qt windows over simulated cameras, preferences and
 * system services. A test builds a delegate, swaps in the services it needs, launches it, and then
 * acts through clicks, menu actions, signals or a service's state. Results are read from the
 * widgets and from the model, which shows that both stay in step. Work passes between Qt's event
 * loop and the scheduler's virtual queues, so both must run before a delayed result can be
 * checked, and periodic work needs virtual time to be advanced.
 */
#include "app/shell/composition/app_delegate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QTest>

#include "app/shell/widgets/app_actions.h"
#include "app/shell/widgets/component_slider.h"
#include "app/shell/widgets/control_row.h"
#include "app/shell/widgets/controls_view.h"
#include "app/shell/widgets/content_view.h"
#include "app/shell/widgets/main_window.h"
#include "app/shell/qt/single_instance.h"
#include "app/shell/widgets/status_menu.h"
#include "app/shell/widgets/window_placement.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scripted_alerts.h"
#include "platform/sim/sim_application.h"
#include "platform/sim/sim_extension_manager.h"
#include "platform/sim/sim_login_item_service.h"
#include "platform/sim/sim_loopback_helper.h"
#include "tests/app/model/model_fixture.h"

namespace lumivane::shell {
namespace {

using namespace std::chrono_literals;

// What a menu draws for one of its rows: the title, and a tab and the key when it shows one.
class MenuProbe final : public QMenu {
public:
    // Reads the text from the style option the menu fills for painting, because the action's own
    // text would not reveal a key drawn beside it.
    static QString shownText(const QMenu& menu, QAction* action) {
        QStyleOptionMenuItem option;
        // The function is protected in QMenu. Naming it through the derived class is allowed, and
        // as it is not overridden there, the pointer has QMenu's type and can be called on a menu
        // that is not a MenuProbe.
        const auto initStyleOption = &MenuProbe::initStyleOption;  // a member of QMenu's own
        (menu.*initStyleOption)(&option, action);
        return option.text;
    }
};

// The delegate over the model on the simulated system in virtual time, with the window on Qt's
// offscreen platform. Every full refresh is counted through the camera discovery it runs.
class AppDelegateTest : public model::testing::ModelFixture {
protected:
    // Builds a delegate that has not launched yet. The adjust function runs last, just before the
    // setup is moved into the delegate, so it can replace whatever was filled in before; services
    // it leaves out stay unset.
    std::unique_ptr<AppDelegate> makeDelegate(bool launchedAtLogin = false,
                                              const std::function<void(AppDelegate::Setup&)>& adjust = nullptr) {
        // The same installer goes to the model and to the delegate, so both see one state. The
        // request function holds its own share of the manager, which therefore lives as long as
        // the installer needs it.
        auto installer = ExtensionInstaller::create(
            [manager = manager](auto request) { manager->submitRequest(std::move(request)); }, mainQueue);
        AppDelegate::Setup setup;
        setup.collaborators = model::ProxyModel::Collaborators{
            .defaults = defaults,
            .installer = installer,
            .capture = engine,
            .sender = sink,
            .discoverCameras =
                [this] {
                    // The count goes through the fixture, so it is shared by the delegates a test
                    // makes. The delegates are locals of the test bodies and are gone before the
                    // fixture is.
                    ++refreshes;
                    return discovery->listCameras();
                },
            .readSettings = [](const std::string&) { return std::vector<model::CameraSetting>{}; },
            .authorization = authorization,
            .openChannel = model::ProxyModel::openUVCDevice(usb),
            .captureSystem = captureSystem,
            .workspace = workspace,
            .clock = scheduler->wallClock(),
            .hostClock = scheduler->hostClock(),
            .startedByRestart = false,
            .restartApp = [] {},
            .mainQueue = mainQueue,
            .queues = scheduler,
            .log = log,
            .texts = sim::simTexts(),
        };
        setup.installer = installer;
        setup.profileStore.emplace(profileStore());
        // No test here writes this file, so the license window has to cope with a missing text.
        setup.licenseFiles = {QString::fromStdString((directory / "LICENSE").string())};
        setup.shortVersion = QStringLiteral("1.0");
        setup.launchedAtLogin = launchedAtLogin;
        if (adjust) adjust(setup);
        return std::make_unique<AppDelegate>(std::move(setup));
    }

    // Lets Qt deliver its events and the simulated queues run what is due.
    void settle() {
        // Qt comes first because its events may queue simulated work, and again afterwards because
        // that work may post events back to Qt. With one pass only, the second half of such a
        // chain would still be pending at the next check.
        QApplication::processEvents();
        scheduler->runUntilIdle();
        QApplication::processEvents();
    }

    std::shared_ptr<sim::SimExtensionManager> manager = sim::SimExtensionManager::create([] {}, [] {});
    // Grows over the whole test, so the tests that expect exactly one refresh take the value
    // before the step and compare the difference.
    int refreshes = 0;
};

TEST_F(AppDelegateTest, ALaunchStartsTheModelAndShowsTheWindowALoginLaunchOnlyStarts) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_NE(delegate->window(), nullptr);
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_EQ(delegate->window()->windowTitle(), "Lumivane");
    EXPECT_TRUE(delegate->model().windowIsOpen());
    EXPECT_GT(refreshes, 0);

    // A login launch stays in the background: there is no window and the model counts it as
    // closed, yet the ticks show that the model runs.
    auto atLogin = makeDelegate(true);
    atLogin->applicationDidFinishLaunching();
    settle();
    EXPECT_EQ(atLogin->window(), nullptr);
    EXPECT_FALSE(atLogin->model().windowIsOpen());
    scheduler->advance(1s);
    EXPECT_GT(atLogin->model().tickCount(), 0);
}

TEST_F(AppDelegateTest, AnOfferThatRelocatesEndsTheLaunchAndALoginLaunchMakesNoOffer) {
    int offers = 0;
    // A set-up whose offer counts itself and answers whether the app relocates.
    auto offering = [&](bool relocates) {
        // The answer is copied into the offer because the parameter is gone by the time the offer
        // is made, while the counter is held by reference so that the three delegates add to the
        // same one.
        return [&offers, relocates](AppDelegate::Setup& setup) {
            setup.offerMoveToApplications = [&offers, relocates] {
                ++offers;
                return relocates;
            };
        };
    };
    auto relocating = makeDelegate(false, offering(true));
    relocating->applicationDidFinishLaunching();
    settle();
    scheduler->advance(1s);
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(relocating->window(), nullptr);
    EXPECT_EQ(relocating->model().tickCount(), 0);  // the model never started
    // The status menu exists even though the launch ended at the offer, so it must not be taken as
    // a sign that the model runs.
    EXPECT_NE(relocating->statusMenu(), nullptr);

    // This offer would relocate if it were made. The count staying at 1 and the ticking model show
    // that a login launch skips it entirely.
    auto atLogin = makeDelegate(true, offering(true));
    atLogin->applicationDidFinishLaunching();
    scheduler->advance(1s);
    EXPECT_EQ(offers, 1);
    EXPECT_GT(atLogin->model().tickCount(), 0);

    auto declined = makeDelegate(false, offering(false));
    declined->applicationDidFinishLaunching();
    settle();
    EXPECT_EQ(offers, 2);
    ASSERT_NE(declined->window(), nullptr);
    EXPECT_TRUE(declined->window()->isVisible());
}

TEST_F(AppDelegateTest, ASecondLaunchDuringTheInstallOfferShowsNoWindowUntilTheModelRuns) {
    QTemporaryDir runtime;
    std::unique_ptr<AppDelegate> delegate;
    // The first start on this directory becomes the primary instance. Later starts on the same
    // directory find it, become secondary and ask it to show its window.
    auto primary = SingleInstance::start(runtime.path());
    auto& instance = *std::get<SingleInstance::Primary>(primary).instance;
    // Connected once for both rounds. The function looks up the delegate when the signal arrives,
    // so it reaches the one made in the current round.
    QObject::connect(&instance, &SingleInstance::showRequested, &instance, [&] { delegate->showWindow(); });
    for (const bool relocates : {true, false}) {
        bool shownDuringOffer = false;
        delegate = makeDelegate(false, [&](AppDelegate::Setup& setup) {
            setup.offerMoveToApplications = [&] {
                // The person launches the app again while the offer's alert waits for an answer.
                EXPECT_TRUE(std::holds_alternative<SingleInstance::Secondary>(SingleInstance::start(runtime.path())));
                // The request travels through Qt's real event loop, which virtual time does not
                // drive. Waiting here lets it arrive while the offer is still open, and that is
                // the moment at which no window may appear.
                QTest::qWait(100);
                shownDuringOffer = delegate->window() != nullptr;
                return relocates;
            };
        });
        delegate->applicationDidFinishLaunching();
        settle();
        // In the round that declines, the window may come only after the answer, together with the
        // running model. In the round that relocates, the early request must not bring one up
        // later either.
        EXPECT_FALSE(shownDuringOffer);
        if (relocates) {
            EXPECT_EQ(delegate->window(), nullptr);  // this copy is on its way out
            EXPECT_EQ(delegate->model().tickCount(), 0);
        } else {
            ASSERT_NE(delegate->window(), nullptr);
            EXPECT_TRUE(delegate->window()->isVisible());
            scheduler->advance(1s);
            EXPECT_GT(delegate->model().tickCount(), 0);
        }
    }
}

TEST_F(AppDelegateTest, TheWindowOpensCentredAndTheLicenseWindowBesideIt) {
    // A window is placed before it has its frame: the frame may shift it by its own width.
    auto near = [](const QPoint& shown, const QPoint& placed) { return (shown - placed).manhattanLength() <= 8; };
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect window = delegate->window()->frameGeometry();
    // The expected place is worked out again from the size the window really has, so the check
    // holds for other screen and font sizes.
    EXPECT_TRUE(near(window.topLeft(), windowPlacement(screen, window.size()))) << window.x() << "," << window.y();
    EXPECT_NEAR(window.center().x(), screen.center().x(), 4);

    delegate->actions().license->trigger();
    // The main window's frame is given as a third argument this time, which makes the placement
    // avoid that window as far as the screen allows.
    const QRect license = delegate->licenseWindow()->frameGeometry();
    EXPECT_TRUE(near(license.topLeft(), windowPlacement(screen, license.size(), window))) << license.x() << "," << license.y();
    // Not centred over the window: moved to the wider side (the screen is too small to clear it).
    EXPECT_FALSE(near(license.topLeft(), windowPlacement(screen, license.size())));
}

TEST_F(AppDelegateTest, TheLoginSwitchFollowsTheServiceAndShowsItsMessage) {
    auto service = std::make_shared<sim::SimLoginItemService>();
    auto delegate = makeDelegate(false, [&](AppDelegate::Setup& setup) { setup.loginItems = service; });
    delegate->applicationDidFinishLaunching();
    settle();
    ContentView& content = *delegate->window()->content();
    ASSERT_TRUE(content.login()->isEnabled());
    EXPECT_FALSE(content.login()->isChecked());

    content.login()->click();
    settle();
    EXPECT_EQ(service->status(), platform::LoginItemStatus::enabled);
    EXPECT_TRUE(content.login()->isChecked());

    // Only the next call fails, and that is the unregistering which the click asks for. The click
    // itself has already flipped the check box, so the delegate has to read the service again and
    // put the mark back.
    service->failNextCall(platform::Error{"lumivane.linux", 13, "Permission denied"});
    content.login()->click();
    settle();
    EXPECT_TRUE(content.login()->isChecked());  // still registered
    EXPECT_EQ(content.loginMessage()->text(), "Couldn't change the login item: Permission denied");

    // Removed elsewhere while the app was in the background: coming back re-reads it.
    service->setStatus(platform::LoginItemStatus::notRegistered);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_FALSE(content.login()->isChecked());
}

TEST_F(AppDelegateTest, TheWindowOffersToMakeLumivaneVisibleToV4l2AppsWhileItsDeviceIsMissing) {
    auto device = std::make_shared<sim::SimLoopbackHelper>();
    auto delegate = makeDelegate(false, [&](AppDelegate::Setup& setup) { setup.loopbackDevice = device; });
    delegate->applicationDidFinishLaunching();
    settle();
    ContentView& content = *delegate->window()->content();
    ASSERT_TRUE(content.visibilityRow()->isVisible());
    ASSERT_TRUE(content.makeVisible()->isVisible());

    // Looked for again with every refresh of the open window, and never while it is closed.
    int checks = device->checks();
    scheduler->advance(2s);
    settle();
    EXPECT_EQ(device->checks(), checks + 2);

    // One click runs the helper once. The row with the button then disappears, as there is nothing
    // left to offer, and the message takes over.
    QTest::mouseClick(content.makeVisible(), Qt::LeftButton);
    settle();
    EXPECT_EQ(device->runs(), 1);
    EXPECT_FALSE(content.visibilityRow()->isVisible());
    EXPECT_TRUE(content.visibilityMessage()->text().startsWith("Lumivane is visible to all apps now."));

    delegate->window()->close();
    settle();
    // Taken after the close has been handled, so a check made on the way out does not count
    // against the three quiet seconds.
    checks = device->checks();
    scheduler->advance(3s);
    EXPECT_EQ(device->checks(), checks);

    // Gone again (the module was unloaded): the next window says so anew, with nothing from before.
    device->setExists(false);
    delegate->showWindow();
    settle();
    EXPECT_TRUE(delegate->window()->content()->visibilityRow()->isVisible());
    EXPECT_FALSE(delegate->window()->content()->visibilityMessage()->isVisible());
}

TEST_F(AppDelegateTest, ConfirmingTheUninstallStopsTheModelCancellingKeepsItRunning) {
    auto alerts = std::make_shared<sim::ScriptedAlerts>();
    auto application = std::make_shared<sim::SimApplication>(scheduler, 4242);
    auto service = std::make_shared<sim::SimLoginItemService>();
    auto uninstallLog = std::make_shared<sim::RecordingLog>();
    int built = 0;
    auto delegate = makeDelegate(false, [&](AppDelegate::Setup& setup) {
        // The uninstaller is made anew for each attempt, which is why the count ends at 2 after
        // one cancelled and one confirmed run. The delegate hands in the function that stops the
        // model's writing, and the uninstaller calls it once the user has confirmed.
        setup.makeUninstaller = [&](std::function<void()> stopWriting) {
            ++built;
            return Uninstaller::create({
                .alerts = alerts,
                .application = application,
                .loginItems = service,
                .privacyPermissions = nullptr,
                .trash = nullptr,
                .runningApplications = nullptr,
                .clock = nullptr,
                .mainQueue = mainQueue,
                .texts = sim::simTexts(),
                .log = platform::Logger(uninstallLog, "Lumivane", "app"),
                // No identifier of ours: nothing of the user's is touched, nothing is trashed.
                .bundleID = "",
                .directories = {},
                .runningBundle = std::nullopt,
                .applicationsDestination = {},
                .packagedExecutable = std::nullopt,
                .stopWriting = std::move(stopWriting),
                .removePreferences = nullptr,
            });
        };
    });
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_TRUE(delegate->actions().uninstall->isEnabled());
    ASSERT_TRUE(delegate->window()->content()->uninstall()->isEnabled());

    // Answers are queued before the action because the scripted alert takes its answer from the
    // queue and does not wait for a click.
    alerts->answer("Cancel");
    delegate->actions().uninstall->trigger();
    scheduler->advance(1s);
    // A later count that is higher than this one proves that the model still runs; a count above
    // zero would only show that it ran once.
    const int ticks = delegate->model().tickCount();
    scheduler->advance(1s);
    EXPECT_GT(delegate->model().tickCount(), ticks);

    // The two answers are used in order: the first confirms the uninstall and the second closes
    // the alert that follows. This attempt starts from the window's button, the first one from the
    // menu action, so both ways are covered.
    alerts->answer("Uninstall");
    alerts->answer("OK");
    delegate->window()->content()->uninstall()->click();
    scheduler->runUntilIdle();
    const int stoppedAt = delegate->model().tickCount();
    scheduler->advance(2s);
    EXPECT_EQ(delegate->model().tickCount(), stoppedAt);
    EXPECT_EQ(built, 2);
    // One call in all means that the cancelled attempt left the login item alone.
    EXPECT_EQ(service->unregisterCount(), 1);
    EXPECT_TRUE(application->terminated());
}

TEST_F(AppDelegateTest, TheStatusMenusFirstLineFollowsTheCameraStatus) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    StatusMenu& status = *delegate->statusMenu();
    QStringList titles;
    for (QAction* action : status.menu().actions()) titles << action->text();
    // The first row is left out because its text follows the camera status. The empty titles are
    // the separators.
    EXPECT_EQ(titles.mid(1), (QStringList{"", "Show Lumivane…", "About Lumivane", "License…", "", "Uninstall Lumivane…",
                                          "Quit Lumivane"}));
    EXPECT_FALSE(status.statusLine()->isEnabled());
    // As the menu draws its rows: no key beside any of them.
    for (QAction* action : status.menu().actions()) {
        // A key would be added to the drawn text after a tab, so equal texts mean that none is
        // shown.
        EXPECT_EQ(MenuProbe::shownText(status.menu(), action), action->text());
    }

    delegate->model().setSelectedID(desk->uniqueID());
    scheduler->advance(1s);
    const QString now = QString::fromStdString(delegate->model().cameraStatus.get());
    EXPECT_NE(status.statusLine()->text(), now);  // read when the menu opens, not before
    // Opening the menu is what brings its first line up to date. popup() returns at once, where
    // exec() would block until the menu closes, so the line can be compared while the menu is
    // open.
    status.menu().popup(QPoint(0, 0));
    EXPECT_EQ(status.statusLine()->text(), now);
    status.menu().hide();
}

TEST_F(AppDelegateTest, ClosingTheWindowKeepsTheAppAndASecondLaunchShowsAFreshWindow) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    // A QPointer becomes null when its object is destroyed, so it can show that the window was
    // really released and not just hidden or forgotten by the delegate.
    QPointer<MainWindow> first = delegate->window();
    first->close();
    // The model learns of the closing at once, before any event is processed; the delegate lets go
    // of the window after that.
    EXPECT_FALSE(delegate->model().windowIsOpen());
    settle();
    EXPECT_EQ(delegate->window(), nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(first.isNull());  // released with its whole view tree

    QTemporaryDir runtime;
    auto primary = SingleInstance::start(runtime.path());
    auto& instance = *std::get<SingleInstance::Primary>(primary).instance;
    // The delegate is the context object, so the connection ends with it and the signal cannot
    // call into a delegate that is gone.
    QObject::connect(&instance, &SingleInstance::showRequested, delegate.get(), [&] { delegate->showWindow(); });
    const int before = refreshes;
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Secondary>(SingleInstance::start(runtime.path())));
    // The second launch's request arrives through the real event loop, so this keeps processing
    // events until the window appears or the time limit is reached.
    QTRY_VERIFY(delegate->window() != nullptr);
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_TRUE(delegate->model().windowIsOpen());
    settle();
    // Showing the window refreshes exactly once. No virtual time has passed since the count was
    // taken, so a periodic refresh cannot be included.
    EXPECT_EQ(refreshes, before + 1);
}

TEST_F(AppDelegateTest, MinimisingClosesTheWindowForTheModelAndRestoringRefreshesOnce) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    MainWindow& window = *delegate->window();
    // The window object stays alive when minimised, unlike after closing, but the model must treat
    // both alike and stop working for a window nobody sees.
    window.showMinimized();
    settle();
    EXPECT_FALSE(delegate->model().windowIsOpen());
    const int before = refreshes;
    window.showNormal();
    settle();
    EXPECT_TRUE(delegate->model().windowIsOpen());
    EXPECT_EQ(refreshes, before + 1);
    // The window is already shown normally, so its state does not change and no further refresh
    // may follow.
    window.showNormal();
    settle();
    EXPECT_EQ(refreshes, before + 1);
}

TEST_F(AppDelegateTest, AnUnexposedWindowCountsAsClosedAndItsPreviewDetaches) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    // 500 ms is chosen to pass the 400 ms delay. The settle before it ran only what was due at
    // once, so the preview was not attached yet.
    scheduler->advance(500ms);  // the preview attaches 0.4 s after the window showed
    settle();
    EXPECT_TRUE(delegate->model().previewVisible());
    // The signal is emitted by hand in place of a real covering of the window. The model follows
    // directly, so its state is checked without letting events run first.
    emit delegate->window()->exposureChanged(false);
    EXPECT_FALSE(delegate->model().windowIsOpen());
    const int before = refreshes;
    emit delegate->window()->exposureChanged(true);
    EXPECT_TRUE(delegate->model().windowIsOpen());
    settle();
    EXPECT_EQ(refreshes, before + 1);
}

TEST_F(AppDelegateTest, LicenseTwiceShowsOneWindowAndAboutShowsTheVersion) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->actions().license->trigger();
    LicenseWindow* license = delegate->licenseWindow();
    ASSERT_NE(license, nullptr);
    EXPECT_EQ(license->text().section('\n', 0, 0), "The license text is missing from this copy of the app.");
    // The license window is kept after closing and shown again, unlike the main window, which is
    // made anew. The pointer taken before can therefore still be compared and used.
    license->close();
    delegate->actions().license->trigger();
    EXPECT_EQ(delegate->licenseWindow(), license);
    EXPECT_TRUE(license->isVisible());

    delegate->actions().about->trigger();
    ASSERT_NE(delegate->aboutDialog(), nullptr);
    EXPECT_TRUE(delegate->aboutDialog()->isVisible());
    EXPECT_FALSE(delegate->actions().uninstall->isEnabled());  // no uninstall flow given
}

TEST_F(AppDelegateTest, TheWindowShowsTheModelAndItsControlsChangeIt) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();
    ContentView& content = *delegate->window()->content();
    EXPECT_EQ(content.cameraPicker()->itemText(1), "Desk Webcam");
    // Entry 0 is not a camera, so the first one is at index 1. The signal is emitted directly
    // because setting the index from code does not send activated, which Qt keeps for choices made
    // by the user.
    emit content.cameraPicker()->activated(1);
    scheduler->advance(1s);
    settle();
    EXPECT_EQ(delegate->model().selectedID.get(), desk->uniqueID());
    EXPECT_EQ(content.status()->text().toStdString(), delegate->model().cameraStatus.get());
    // The preview is on by default, so one click turns it off. The change has to reach three
    // places: the model, the visible box and the stored preference.
    content.showPreview()->click();
    settle();
    EXPECT_FALSE(delegate->model().showPreview.get());
    EXPECT_FALSE(content.previewBox()->isVisible());
    EXPECT_EQ(defaults->boolean(model::ProxyModel::showPreviewKey), false);
}

TEST_F(AppDelegateTest, ControlRowsWriteTheCameraThroughTheModelAndFollowIt) {
    auto desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
    // The selection is stored before the launch, so the delegate connects to the camera by itself
    // and no picker is involved.
    defaults->setObject(model::ProxyModel::selectedCameraIDKey, desk->uniqueID());
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // Connecting takes several steps in virtual time, so the loop goes on until the controls
    // arrive. It gives up after 20 rounds of 500 ms, ten virtual seconds, and the assertion below
    // then reports the empty list.
    for (int i = 0; i < 20 && delegate->model().controls.get().empty(); ++i) {
        scheduler->advance(500ms);
        settle();
    }
    ControlsView& tab = *delegate->window()->content()->controlsView();
    ASSERT_FALSE(tab.rows().empty());
    ControlRow* brightness = nullptr;
    for (ControlRow* row : tab.rows()) {
        if (row->id() == "brightness") brightness = row;
    }
    ASSERT_NE(brightness, nullptr);
    QSlider& slider = *brightness->sliders()[0]->slider();
    // This is a copy, because the row's state changes during the drag and a reference would
    // compare the new value with itself.
    const auto before = brightness->inputs().state.current;
    // Pressing, moving twice and releasing imitates a drag. The distance does not matter, as the
    // test asks only for a value that differs from the one before.
    slider.setSliderDown(true);
    slider.setSliderPosition(slider.value() + 10);
    slider.setSliderPosition(slider.value() + 5);
    slider.setSliderDown(false);
    scheduler->advance(1s);
    settle();
    const auto& controls = delegate->model().controls.get();
    const auto written = std::find_if(controls.begin(), controls.end(), [](const auto& c) { return c.def.id == "brightness"; });
    ASSERT_NE(written, controls.end());
    EXPECT_NE(written->current, before);
    // After the write, the slider must show the value the model holds for the camera, and not
    // merely where the drag ended.
    EXPECT_EQ(brightness->sliders()[0]->draft(), static_cast<double>(written->current.front()));
    // Changing a control also saves it to the profile, and only with a profile is there something
    // to forget.
    EXPECT_TRUE(delegate->model().hasProfile.get());
    EXPECT_TRUE(tab.forget()->isEnabled());

    QTest::mouseClick(brightness->resetButton(), Qt::LeftButton);
    scheduler->advance(1s);
    settle();
    const auto& reset = delegate->model().controls.get();
    const auto back = std::find_if(reset.begin(), reset.end(), [](const auto& c) { return c.def.id == "brightness"; });
    // The default is optional, so its presence is checked before it is read on the next line.
    ASSERT_TRUE(back->defaultValue);
    EXPECT_EQ(back->current, *back->defaultValue);
}

}  // namespace
}  // namespace lumivane::shell
