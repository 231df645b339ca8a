#include <fcntl.h>
#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include "app/controls/control_catalogue.h"
#include "platform/linux/uvc_v4l2_transport.h"
#include "platform/sim/sim_kernel.h"
#include "tests/app/model/model_fixture.h"

namespace lumivane::linux_os {
namespace {

using namespace std::chrono_literals;

// The app's model with its control channel opened through the kernel's camera driver on the fake
// kernel, as the app opens it on Linux.
class UvcControlsModelTest : public model::testing::ModelFixture {
protected:
    UvcControlsModelTest() {
        kernel->plugIn(desk, 1, "2");
        openChannel = model::ProxyModel::openUVCDevice(std::make_shared<UvcV4l2Transport>(kernel));
    }

    std::shared_ptr<sim::SimKernel> kernel = sim::SimKernel::create(scheduler->hostClock());
    std::shared_ptr<sim::SimUsbWebcam> desk = plugWebcam("Desk Webcam", "LV2024A0117", 0x14100000);
};

// A value another program sets through the driver while the app shows the camera's controls
// reaches the model's change log as a change made outside Lumivane; the app's own write does not.
TEST_F(UvcControlsModelTest, AValueAnotherProgramSetsShowsInTheChangeLog) {
    startModel();
    model->setSelectedID(desk->uniqueID());
    scheduler->runUntilIdle();
    ASSERT_EQ(model->controls.get().size(), controls::controlCatalogue().size());

    model->setControl("brightness", {10});
    scheduler->runUntilIdle();
    const int other = kernel->openAs(5001, "/dev/" + kernel->captureNode(desk), O_RDWR);
    v4l2_control brightness{V4L2_CID_BRIGHTNESS, 25};
    ASSERT_EQ(kernel->ioctl(other, VIDIOC_S_CTRL, &brightness), 0);
    model->pollControls();
    scheduler->runUntilIdle();

    EXPECT_EQ(logTexts(), std::vector<std::string>{"Brightness: 10 → 25 (changed outside Lumivane)"});
    kernel->close(other);
}

}  // namespace
}  // namespace lumivane::linux_os
