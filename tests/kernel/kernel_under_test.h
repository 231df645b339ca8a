#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/system_calls.h"
#include "platform/media/capture.h"

namespace lumivane::kernel_test {

// The software webcam both kernels serve: the model the kernel VM plugs in (its USB identity, its
// formats) and the one the fake kernel's simulated webcam is made of.
namespace camera {
inline constexpr uint16_t vendor = 0x1d6b;
inline constexpr uint16_t product = 0x0104;
inline constexpr const char* name = "Desk Webcam";
inline constexpr const char* serial = "LV-KERNEL-1";
inline constexpr const char* secondSerial = "LV-KERNEL-2";
// YUYV 640×480, 1280×720, 320×240 and MJPEG 1280×720, 1920×1080, 640×480, each at two rates.
std::vector<platform::capture::DeviceFormat> formats();
}  // namespace camera

// The v4l2loopback devices both kernels have: the virtual camera's, and two more for checking the
// module itself, one loaded with exclusive_caps=1 and one without.
namespace loopback {
inline constexpr const char* virtualCamera = "Lumivane";
inline constexpr const char* exclusive = "LoopbackExclusive";
inline constexpr const char* shared = "LoopbackShared";
}  // namespace loopback

// A kernel the backends are checked against: the fake one (a simulated webcam of the software
// camera's model in virtual time) or the real one inside the kernel VM (the software webcam bound
// by uvcvideo, v4l2loopback). What a check needs beyond the system calls is here: where the webcam
// is, plugging it, another process holding a node open, and time passing. One test thread.
class KernelUnderTest {
public:
    // Another process holding a node open until the object goes.
    class Holder {
    public:
        virtual ~Holder() = default;
        virtual int processID() const = 0;
    };

    // The kernel the tests run on: the real one inside the kernel VM, else the fake one.
    static std::unique_ptr<KernelUnderTest> makeFake();
    static std::unique_ptr<KernelUnderTest> makeReal();
    // Whether this process runs inside the kernel VM with its software webcam.
    static bool insideKernelVM();

    virtual ~KernelUnderTest() = default;
    virtual bool isReal() const = 0;
    virtual std::shared_ptr<linux_os::SystemCalls> calls() = 0;

    // The webcam's capture node ("/dev/video0") and its USB device's sysfs directory
    // ("/sys/bus/usb/devices/1-1"); empty while it is unplugged.
    virtual std::string cameraNode() = 0;
    virtual std::string usbDirectory() = 0;
    // Pulls the webcam out and returns once its nodes are gone; it comes back with the same
    // identity, a new USB device number and its controls at their defaults.
    virtual void unplug() = 0;
    // Plugs it back in and returns once its capture node is there.
    virtual void plug() = 0;

    // The node of the loopback device with this card label.
    std::string loopbackNode(const std::string& label);
    virtual std::unique_ptr<Holder> holdOpen(const std::string& path) = 0;

    // Polls until the descriptor has one of `events` or the time ran out: the real poll, or virtual
    // time passing on the fake kernel. The events seen; 0 when none came.
    virtual short waitFor(int fd, short events, std::chrono::milliseconds timeout) = 0;
    virtual void pass(std::chrono::milliseconds duration) = 0;
    virtual int ownProcessID() const = 0;
};

}  // namespace lumivane::kernel_test
