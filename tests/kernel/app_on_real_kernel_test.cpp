// The app as `lumivane` builds it on Linux (`LinuxSystem` and the application delegate, window
// open, offscreen, data in a temporary folder) against the real kernel in the kernel VM: the camera
// info's thirteen lines, a change another program makes, the webcam unplugged mid-stream and
// plugged in again, on the same port and on another, and a webcam that stops sending.

#include <signal.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "app/shell/composition/app_delegate.h"
#include "app/shell/composition/linux/linux_system.h"
#include "app/shell/qt/qt_main_queue.h"
#include "app/shell/widgets/content_view.h"
#include "app/shell/widgets/info_view.h"
#include "app/shell/widgets/main_window.h"
#include "tests/kernel/real_kernel_fixture.h"

namespace lumivane::kernel_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* firstPortID = "0x011000001d6b0104";
constexpr const char* secondPortID = "0x021000001d6b0104";

class RealKernelApp : public RealKernelTest {
protected:
    void SetUp() override {
        RealKernelTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(data.isValid());
        auto made = shell::LinuxSystem::create(std::make_shared<shell::QtMainQueue>(), data.path().toStdString());
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<shell::LinuxSystem>>(made)) << std::get<std::string>(made);
        system = std::get<std::unique_ptr<shell::LinuxSystem>>(std::move(made));
        delegate = std::make_unique<shell::AppDelegate>(system->setup({QStringLiteral("lumivane")}));
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->window());
    }
    void TearDown() override {
        if (IsSkipped()) return;
        delegate.reset();
        system.reset();
        // What the app wrote to the camera goes, for the tests that follow.
        run({"v4l2-ctl", "-d", nodeOf(camera::serial), "-c", "brightness=0"});
    }

    model::ProxyModel& model() { return delegate->model(); }

    // Runs the app's event loop until `condition` holds; whether it did in time. Every status line
    // shown meanwhile is kept.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (statuses.empty() || statuses.back() != model().cameraStatus.get()) statuses.push_back(model().cameraStatus.get());
            if (std::chrono::steady_clock::now() >= deadline) return false;
            QTest::qWait(50);
        }
        return true;
    }
    bool logHas(const std::string& text) {
        const auto& log = model().changeLog.get();
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.ends_with("  " + text); });
    }
    // The webcam's value of a control, as another program reads it.
    std::string cameraValue(const std::string& control) {
        const auto result = run({"v4l2-ctl", "-d", nodeOf(camera::serial), "-C", control});
        return result.status == 0 ? result.output : std::string();
    }
    bool capturing() { return model().isCapturing.get() && model().controller().runningID() == model().selectedID.get(); }

    QTemporaryDir data;
    std::unique_ptr<shell::LinuxSystem> system;
    std::unique_ptr<shell::AppDelegate> delegate;
    std::vector<std::string> statuses;
};

// The window's camera info shows all thirteen lines with what the driver and sysfs report of the
// running webcam; a change another program makes to a control reaches the change log.
TEST_F(RealKernelApp, TheCameraInfoHasRealValuesAndAnotherProgramsChangeIsLogged) {
    model().setSelectedID(firstPortID);
    const std::vector<model::CameraSetting> expected{{"Name", camera::name},
                                                     {"Model", "uvcvideo 1d6b:0104"},
                                                     {"Unique ID", firstPortID},
                                                     {"Connection", "usb"},
                                                     {"Format", "1920×1080 MJPG"},
                                                     {"Frame rate", "30 fps"},
                                                     {"Frame rates supported", "30–30, 15–15"},
                                                     {"Exposure mode", "continuous auto"},
                                                     {"Focus mode", "continuous auto"},
                                                     {"White balance mode", "continuous auto"},
                                                     {"Center Stage", "off"},
                                                     {"Portrait effect", "off"},
                                                     {"Studio Light", "off"}};
    EXPECT_TRUE(runUntil([&] { return capturing() && model().settings.get() == expected; }, 60s));
    EXPECT_EQ(model().settings.get(), expected);
    // The window shows them.
    runUntil([&] { return false; }, 1500ms);
    const auto lines = delegate->window()->content()->infoView()->settingLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first->text().toStdString(), expected[i].name);
        EXPECT_EQ(lines[i].second->text().toStdString(), expected[i].value);
    }

    ASSERT_TRUE(runUntil([&] { return !model().controls.get().empty(); }, 30s));
    const auto changed = run({"v4l2-ctl", "-d", nodeOf(camera::serial), "-c", "brightness=10"});
    ASSERT_EQ(changed.status, 0) << changed.output;
    EXPECT_TRUE(runUntil([&] { return logHas("Brightness: 0 → 10 (changed outside Lumivane)"); }, 20s));
}

// Pulled out mid-stream and plugged in again: the capture stops, and once the webcam is back it
// runs again and its saved setting is written to it again (it came back with its defaults).
TEST_F(RealKernelApp, AWebcamPluggedBackGetsItsSavedSettingsAgain) {
    model().setSelectedID(firstPortID);
    ASSERT_TRUE(runUntil([&] { return capturing() && !model().controls.get().empty(); }, 60s));
    model().setControl("brightness", {20});
    ASSERT_TRUE(runUntil([&] { return cameraValue("brightness") == "brightness: 20\n"; }, 20s));

    signalCamera(1, SIGUSR2);
    ASSERT_TRUE(runUntil([&] { return !model().isCapturing.get(); }, 20s));
    signalCamera(1, SIGHUP);
    EXPECT_TRUE(runUntil([&] { return capturing(); }, 60s)) << model().cameraStatus.get();
    EXPECT_EQ(model().selectedID.get(), firstPortID);
    EXPECT_TRUE(runUntil([&] { return logHas("Applied 1 saved setting to the camera"); }, 20s));
    EXPECT_TRUE(runUntil([&] { return cameraValue("brightness") == "brightness: 20\n"; }, 20s));
}

// A webcam that stops sending (its process stopped) ends the capture with a runtime error after
// 3 s; it is held off for 5 s from then, though it sends again at once, and then runs again.
TEST_F(RealKernelApp, AWebcamThatStopsSendingIsHeldOffFiveSecondsAfterTheError) {
    model().setSelectedID(firstPortID);
    ASSERT_TRUE(runUntil([&] { return capturing(); }, 60s));
    const std::string held = std::string(camera::name) + " stopped unexpectedly. Trying again shortly…";
    signalCamera(1, SIGSTOP);
    const bool stopped = runUntil([&] { return model().cameraStatus.get() == held; }, 30s);
    signalCamera(1, SIGCONT);
    ASSERT_TRUE(stopped) << model().cameraStatus.get();
    const auto error = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return capturing(); }, 30s)) << model().cameraStatus.get();
    EXPECT_GE(std::chrono::steady_clock::now() - error, 4500ms);
}

// Moved to another port (another bus here): the app follows it by its serial under its new ID and
// writes its saved setting to it again.
TEST_F(RealKernelApp, AWebcamMovedToAnotherPortIsAdoptedBySerialWithItsSavedSettings) {
    model().setSelectedID(firstPortID);
    ASSERT_TRUE(runUntil([&] { return capturing() && !model().controls.get().empty(); }, 60s));
    model().setControl("brightness", {20});
    ASSERT_TRUE(runUntil([&] { return cameraValue("brightness") == "brightness: 20\n"; }, 20s));

    // Both gadgets let go of their ports, for long enough that the app sees them gone; the other
    // camera takes the first port and this one the second when they come back in that order.
    signalCamera(1, SIGUSR2);
    signalCamera(2, SIGUSR2);
    ASSERT_TRUE(runUntil([&] { return nodeOf(camera::serial).empty() && nodeOf(camera::secondSerial).empty(); }, 30s));
    runUntil([] { return false; }, 3s);
    signalCamera(2, SIGHUP);
    ASSERT_TRUE(runUntil([&] { return !nodeOf(camera::secondSerial).empty(); }, 30s));
    signalCamera(1, SIGHUP);
    ASSERT_TRUE(runUntil([&] { return !nodeOf(camera::serial).empty(); }, 30s));
    EXPECT_EQ(calls->readFile("/sys/bus/usb/devices/2-1/serial", 64), std::string(camera::serial) + "\n");

    EXPECT_TRUE(runUntil([&] { return model().selectedID.get() == secondPortID && capturing(); }, 60s))
        << model().cameraStatus.get();
    EXPECT_EQ(model().selectedSerial(), camera::serial);
    EXPECT_TRUE(runUntil([&] { return logHas("Applied 1 saved setting to the camera"); }, 20s));
    EXPECT_TRUE(runUntil([&] { return cameraValue("brightness") == "brightness: 20\n"; }, 20s));

    // Back as they were, for the tests that follow.
    delegate.reset();
    signalCamera(1, SIGUSR2);
    signalCamera(2, SIGUSR2);
    ASSERT_TRUE(waitUntil([&] { return nodeOf(camera::serial).empty() && nodeOf(camera::secondSerial).empty(); }, 30s));
    signalCamera(1, SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return !nodeOf(camera::serial).empty(); }, 30s));
    signalCamera(2, SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return !nodeOf(camera::secondSerial).empty(); }, 30s));
}

}  // namespace
}  // namespace lumivane::kernel_test
