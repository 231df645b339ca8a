/*
 * Drives a CaptureController with a fake runner and fake devices to fix when a camera is started,
 * switched, stopped or held off. Each update passes the wanted ID, whether capture is wanted and
 * the current time; the controller looks the ID up and hands the device to the runner. The
 * runner's call list shows what reached the camera, while the returned CaptureChange tells what
 * changed for the caller, and the two can differ. After a runtime error the same camera is held
 * off for five seconds, and the session it left behind still needs one stop or a successful start.
 * Time is a parameter, so nothing has to wait.
 */
#include "app/model/capture_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumivane::model {
namespace {

using namespace std::chrono_literals;

class FakeDevice final : public platform::capture::Device {
public:
    explicit FakeDevice(std::string id) : id_(std::move(id)) {}
    const std::string& uniqueID() const override { return id_; }
    const std::string& localizedName() const override { return id_; }
    std::vector<platform::capture::DeviceFormat> formats() const override { return {}; }
    platform::capture::DeviceFormat activeFormat() const override { return {}; }
    platform::MediaTime activeVideoMinFrameDuration() const override { return platform::MediaTime::make(1, 30); }

private:
    std::string id_;
};

// Records every run; cameras in `failing` refuse with a message.
class FakeRunner final : public framepath::CameraRunner {
public:
    // A null camera means stop. The call is recorded before a refusal is returned, so failed
    // starts appear in calls too.
    std::optional<std::string> run(std::shared_ptr<platform::capture::Device> camera) override {
        calls.push_back(camera ? camera->uniqueID() : "stop");
        if (camera && failing.contains(camera->uniqueID())) return "The camera is in use by another app.";
        return std::nullopt;
    }
    // Goes through run so that starts and stops land in one list, in the order they happened.
    void stop() override { run(nullptr); }

    std::vector<std::string> calls;
    std::set<std::string> failing;
};

class CaptureControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    // IDs the lookup can find; for others it returns null, as for an unplugged camera.
    std::set<std::string> connected{"C", "D"};
    // Declared after runner and connected, which it uses. Each lookup makes a new device object,
    // so the running camera can be recognised by its ID but not by its pointer.
    CaptureController controller{runner, [this](const std::string& id) -> std::shared_ptr<platform::capture::Device> {
                                     if (!connected.contains(id)) return nullptr;
                                     return std::make_shared<FakeDevice>(id);
                                 }};
    const platform::HostTime t = std::chrono::seconds(1'000'000);
};

TEST_F(CaptureControllerTest, StartsOnceAndStopsWhenNoLongerWanted) {
    EXPECT_EQ(controller.update("C", true, t), CaptureChange::started());
    EXPECT_EQ(controller.update("C", true, t), CaptureChange::unchanged());
    EXPECT_EQ(runner->calls, std::vector<std::string>{"C"});
    EXPECT_EQ(controller.runningID(), "C");

    EXPECT_EQ(controller.update("D", true, t), CaptureChange::started());  // a switch, no stop between
    // No wanted camera stops the running one, even though capture as such is still wanted.
    EXPECT_EQ(controller.update(std::nullopt, true, t), CaptureChange::stopped());
    EXPECT_EQ(controller.update("D", false, t), CaptureChange::unchanged());
    EXPECT_EQ(controller.stopRunning(), CaptureChange::unchanged());
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "D", "stop"}));
}

TEST_F(CaptureControllerTest, MissingOrFailingCameraStopsTheOneRunning) {
    ASSERT_EQ(controller.update("C", true, t), CaptureChange::started());
    // The caller hears only of the failure, but the runner is told to stop C: a camera that is no
    // longer the wanted one must not keep running.
    EXPECT_EQ(controller.update("gone", true, t), CaptureChange::failed("Can't find that camera."));
    EXPECT_EQ(controller.runningID(), std::nullopt);
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "stop"}));

    runner->failing.insert("D");
    EXPECT_EQ(controller.update("D", true, t), CaptureChange::failed("The camera is in use by another app."));
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "stop", "D"}));  // nothing ran: no stop
    // A refused start sets no hold. The next update tries again and gets the runner's message, not
    // retrying.
    EXPECT_EQ(controller.update("D", true, t), CaptureChange::failed("The camera is in use by another app."));
}

TEST_F(CaptureControllerTest, RuntimeErrorHoldsThatCameraForExactlyFiveSeconds) {
    ASSERT_EQ(controller.update("C", true, t), CaptureChange::started());
    // The running ID is cleared at once without a call to the runner, which is why the list below
    // still has just the first start.
    controller.noteRuntimeError(t);
    EXPECT_EQ(controller.runningID(), std::nullopt);
    EXPECT_EQ(controller.update("C", true, t + 4900ms), CaptureChange::retrying());
    EXPECT_EQ(controller.update("C", true, t + 5s - 1ns), CaptureChange::retrying());
    EXPECT_EQ(runner->calls, std::vector<std::string>{"C"});
    // The hold ends at exactly t + 5 s; one nanosecond earlier it still applied.
    EXPECT_EQ(controller.update("C", true, t + 5s), CaptureChange::started());
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "C"}));
}

TEST_F(CaptureControllerTest, AnotherCameraStartsAtOnceAfterARuntimeError) {
    ASSERT_EQ(controller.update("C", true, t), CaptureChange::started());
    controller.noteRuntimeError(t);
    // The hold belongs to C alone, so D needn't wait for it to end.
    EXPECT_EQ(controller.update("D", true, t + 1s), CaptureChange::started());
    // D started: the cleanup is done, a later stop stops D only once.
    EXPECT_EQ(controller.stopRunning(), CaptureChange::stopped());
    EXPECT_EQ(controller.stopRunning(), CaptureChange::unchanged());
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "D", "stop"}));
}

TEST_F(CaptureControllerTest, NotWantingTheHeldCameraClearsTheHoldAndStopsOnce) {
    ASSERT_EQ(controller.update("C", true, t), CaptureChange::started());
    controller.noteRuntimeError(t);
    // Unchanged, because C already counted as not running, yet the runner gets the stop that
    // clears up after the error. The second call finds nothing left to do.
    EXPECT_EQ(controller.update("C", false, t + 1s), CaptureChange::unchanged());
    EXPECT_EQ(controller.update("C", false, t + 1s), CaptureChange::unchanged());
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "stop"}));
    // Only two of the five seconds have passed, so it is the update without a wish for C that
    // ended the hold.
    EXPECT_EQ(controller.update("C", true, t + 2s), CaptureChange::started());  // the hold is gone
}

TEST_F(CaptureControllerTest, FailedStartAfterTheHoldKeepsTheCleanupForTheNextStop) {
    ASSERT_EQ(controller.update("C", true, t), CaptureChange::started());
    controller.noteRuntimeError(t);
    runner->failing.insert("C");
    // The hold is over and the runner is asked again, but a start that fails doesn't replace the
    // cleanup as D's successful one did above.
    EXPECT_EQ(controller.update("C", true, t + 5s), CaptureChange::failed("The camera is in use by another app."));
    EXPECT_EQ(controller.runningID(), std::nullopt);
    // The session still holds what the failed camera left: the next stop reaches the runner, once.
    EXPECT_EQ(controller.stopRunning(), CaptureChange::unchanged());
    EXPECT_EQ(controller.stopRunning(), CaptureChange::unchanged());
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "C", "stop"}));
}

TEST_F(CaptureControllerTest, RuntimeErrorWhileStoppedOnlyAsksForACleanup) {
    // With no camera running there is no ID to hold, so C can start at the very same time t.
    controller.noteRuntimeError(t);
    EXPECT_EQ(controller.update("C", true, t), CaptureChange::started());  // no camera was held
    controller.noteRuntimeError(t);
    EXPECT_EQ(controller.stopRunning(), CaptureChange::unchanged());
    EXPECT_EQ(controller.stopRunning(), CaptureChange::unchanged());
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"C", "stop"}));
}

}  // namespace
}  // namespace lumivane::model
