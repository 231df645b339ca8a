// The app's composition on real threads, as on the Linux system (the model's queues are real
// serial queues, the main queue is the Qt event loop), with the V4L2 camera backend on the fake
// kernel: a camera stuck in its driver never holds up the GUI thread.

// Before any Qt header: the fake kernel has a member named as Qt's `emit` keyword.
#include "platform/sim/sim_kernel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "app/model/proxy_model.h"
#include "app/shell/composition/app_composition.h"
#include "app/shell/qt/qt_main_queue.h"
#include "platform/linux/uvc_v4l2_transport.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/in_memory_preferences.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/sim_camera_authorization.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_texts.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"
#include "platform/sim/sim_workspace.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace lumivane::shell {
namespace {

// A camera's driver call that waits until the test lets it go (at most a minute, so that a fault
// cannot hang the test run).
class StuckDriver {
public:
    void wait() {
        std::unique_lock guard(lock);
        ++waiting_;
        released_.wait_for(guard, std::chrono::minutes(1), [this] { return free_; });
        ++returned_;
    }
    void release() {
        {
            std::lock_guard guard(lock);
            free_ = true;
        }
        released_.notify_all();
    }
    int waiting() const {
        std::lock_guard guard(lock);
        return waiting_;
    }
    int returned() const {
        std::lock_guard guard(lock);
        return returned_;
    }

private:
    mutable std::mutex lock;
    std::condition_variable released_;
    bool free_ = false;
    int waiting_ = 0;
    int returned_ = 0;
};

TEST(ModelDevices, ACameraStuckInItsDriverNeverHoldsUpTheGUIThread) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    auto queues = std::make_shared<threads::ThreadQueueFactory>();
    auto clock = std::make_shared<threads::MonotonicHostClock>();
    auto mainQueue = std::make_shared<QtMainQueue>();
    auto kernel = sim::SimKernel::create(clock);
    auto webcam = sim::SimUsbWebcam::create(sim::SimCaptureSystem::create(queues, clock), sim::SimUsbBus::create(),
                                            {"Desk Webcam", 0x1209, 0x4c56, std::string("LV2024A0117"), {}}, 0x0F000000);
    kernel->plugIn(webcam, 1, "2");
    auto capture = linux_os::V4L2CaptureSystem::create(kernel, queues, clock);
    auto host = sim::CameraExtensionHost::create(queues->makeSerialQueue("camera system"), clock);
    auto installer = ExtensionInstaller::create([](auto) {}, mainQueue);
    auto setup = AppComposition{
        .installer = installer,
        .deviceInterface = sim::SimCameraSystem::create(host)->deviceInterface({1, std::string("test")}),
        .captureSystem = capture,
        .usb = std::make_shared<linux_os::UvcV4l2Transport>(kernel),
        .authorization = std::make_shared<sim::SimCameraAuthorization>(),
        .workspace = sim::SimWorkspace::create(),
        .queues = queues,
        .mainQueue = mainQueue,
        .clock = clock,
        .wallClock = std::make_shared<threads::SystemWallClock>(),
        .log = std::make_shared<sim::RecordingLog>(),
        .texts = sim::simTexts(),
        .canvasBuffers = nullptr,
        .startedByRestart = false,
        .restartApp = [] {},
        .dataDirectory = data.path().toStdString(),
        .subfolder = {},
        .unsavedPreferences = std::make_shared<sim::InMemoryPreferences>(),
    }.setup();
    auto model = model::ProxyModel::create(setup.collaborators, std::move(*setup.profileStore));
    model->setWindowIsOpen(true);
    model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->cameras.get().size() == 1; }, 10000));
    model->setSelectedID(model->cameras.get().front().id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->settings.get().size() == 13; }, 10000));

    // Every ioctl of the webcam now hangs in its driver; the refresh reads the camera info once a
    // second, and the heartbeat goes on meanwhile.
    StuckDriver driver;
    kernel->setHang(webcam, [&driver] { driver.wait(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.waiting() > 0; }, 10000));
    const int ticks = model->tickCount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->tickCount() >= ticks + 4; }, 10000));
    EXPECT_EQ(driver.returned(), 0);  // all the while the camera was stuck
    EXPECT_TRUE(model->refreshing());

    // The camera answers again; the model stops, and every queue ends with its last task.
    kernel->setHang(webcam, nullptr);
    driver.release();
    model->stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->refreshing(); }, 10000));
}

}  // namespace
}  // namespace lumivane::shell
