/*
 * Gives tests a complete simulated machine whose parts share one scheduler and one kernel.
 * plugWebcam creates a webcam on the simulated capture system and USB bus and then plugs it into
 * the kernel, from which the capture system and the USB host under test read. A test can then look
 * the camera up by its ID with deviceWithID.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/sysfs_usb_host.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_kernel.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"
#include "platform/sim/synthetic_camera.h"

namespace lumivane::linux_os::testing {

// Webcams from plugWebcam all share this vendor and product pair, so telling two of them apart
// takes the serial number or the port.
inline constexpr uint16_t vendor = 0x1209;
inline constexpr uint16_t product = 0x4c56;

// The Linux backend on the fake kernel, in virtual time: simulated webcams plugged into USB ports,
// the V4L2 capture system and the sysfs USB host reading them through the system-call seam.
class LinuxFixture : public ::testing::Test {
protected:
    static platform::capture::DeviceFormat format(platform::FourCC code, int width, int height, double fps) {
        return sim::SyntheticCamera::format(code, width, height, fps);
    }
    static std::vector<platform::capture::DeviceFormat> yuyv720() {
        return {format(platform::pixel_format::yuyv, 1280, 720, 30), format(platform::pixel_format::yuyv, 640, 480, 30)};
    }

    // A webcam of the fixture's model plugged into `devpath` on `bus`.
    std::shared_ptr<sim::SimUsbWebcam> plugWebcam(int bus, const std::string& devpath, std::optional<std::string> serial,
                                                  std::vector<platform::capture::DeviceFormat> formats = yuyv720(),
                                                  std::string name = "Desk Webcam") {
        // An empty serial makes a webcam that reports none. The by-value arguments are moved on,
        // so they must not be read after this call.
        auto webcam = sim::SimUsbWebcam::create(simCapture, usbBus, {std::move(name), vendor, product, std::move(serial), std::move(formats)},
                                                0x0F000000);
        kernel->plugIn(webcam, bus, devpath);
        return webcam;
    }
    std::shared_ptr<V4L2Device> deviceWithID(const std::string& id) const {
        // The result is null when no device has the ID and also when the device found is not a
        // V4L2Device.
        return std::dynamic_pointer_cast<V4L2Device>(system->deviceWithUniqueID(id));
    }

    // The order of these members matters: the scheduler supplies the clock and queue, and the
    // kernel must exist before the capture system and USB host that are built on it.
    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<sim::SimCaptureSystem> simCapture = sim::SimCaptureSystem::create(scheduler, scheduler->hostClock());
    std::shared_ptr<sim::SimUsbBus> usbBus = sim::SimUsbBus::create(scheduler);
    std::shared_ptr<sim::SimKernel> kernel = sim::SimKernel::create(scheduler->hostClock());
    std::shared_ptr<V4L2CaptureSystem> system = V4L2CaptureSystem::create(kernel, scheduler, scheduler->hostClock());
    std::shared_ptr<SysfsUsbHost> usbHost = std::make_shared<SysfsUsbHost>(kernel);
};

}  // namespace lumivane::linux_os::testing
