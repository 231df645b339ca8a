/*
 * Gives the kernel tests two interchangeable kernels behind one interface. The fake one wires a
 * scheduler, a USB bus, a webcam and loopback nodes into a simulated kernel, and its time moves
 * when the scheduler is advanced. The real one makes actual system calls, signals a software
 * camera process and sleeps in real time. In both, device paths are looked up again on each
 * request, so they follow the camera through unplugging and plugging.
 */
#include "tests/kernel/kernel_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/linux/child_process.h"
#include "platform/linux/kernel_system_calls.h"
#include "platform/linux/sysfs_usb.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_kernel.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"

namespace lumivane::kernel_test {

namespace {

using namespace std::chrono_literals;
using platform::pixel_format::mjpeg;
using platform::pixel_format::yuyv;

constexpr const char* videoClass = "/sys/class/video4linux";

// The capture node of the USB camera with this serial, or of the first USB camera when none is
// given; empty when there is none.
std::string captureNodeOf(linux_os::SystemCalls& calls, const std::optional<std::string>& serial) {
    auto names = calls.listDirectory(videoClass);
    // Sorting makes the choice independent of listing order. It compares text, so video10 comes
    // before video2.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // One camera can register several video nodes; only the one whose index reads exactly 0
        // plus the newline is accepted.
        if (calls.readFile(std::string(videoClass) + "/" + name + "/index", 16) != "0\n") continue;
        const auto usb = linux_os::usbDeviceOfVideoNode(calls, name);
        if (usb && (!serial || usb->serialNumber == serial)) return "/dev/" + name;
    }
    return {};
}

// Strips everything up to the last slash, so /dev/video0 is looked up as video0. An empty node,
// meaning no camera, gives an empty result.
std::string usbDirectoryOf(linux_os::SystemCalls& calls, const std::string& node) {
    if (node.empty()) return {};
    const auto usb = linux_os::usbDeviceOfVideoNode(calls, node.substr(node.rfind('/') + 1));
    return usb ? std::string(linux_os::sysfsUsbDevices) + "/" + usb->sysname : std::string();
}

class FakeKernel final : public KernelUnderTest {
public:
    class FakeHolder final : public Holder {
    public:
        FakeHolder(std::shared_ptr<sim::SimKernel> kernel, int process, int fd)
            : kernel_(std::move(kernel)), process_(process), fd_(fd) {}
        // A negative descriptor means the open failed, so there is nothing to close. The shared
        // pointer keeps the simulated kernel alive until the holder is gone.
        ~FakeHolder() override {
            if (fd_ >= 0) kernel_->close(fd_);
        }
        int processID() const override { return process_; }

    private:
        const std::shared_ptr<sim::SimKernel> kernel_;
        const int process_;
        const int fd_;
    };

    FakeKernel() {
        webcam_ = sim::SimUsbWebcam::create(simCapture_, usbBus_,
                                            {camera::name, camera::vendor, camera::product, camera::serial, camera::formats()},
                                            0x01100000);
        kernel_->plugIn(webcam_, 1, "1");
        kernel_->addLoopbackNode(loopback::virtualCamera, true);
        kernel_->addLoopbackNode(loopback::exclusive, true);
        kernel_->addLoopbackNode(loopback::shared, false);
    }

    bool isReal() const override { return false; }
    std::shared_ptr<linux_os::SystemCalls> calls() override { return kernel_; }
    std::string cameraNode() override {
        // An empty name is passed on as it is, since adding the prefix would make an absent camera
        // look present.
        const auto node = kernel_->captureNode(webcam_);
        return node.empty() ? node : "/dev/" + node;
    }
    std::string usbDirectory() override { return usbDirectoryOf(*kernel_, cameraNode()); }
    void unplug() override { kernel_->unplug(webcam_); }
    void plug() override { kernel_->plugIn(webcam_, 1, "1"); }
    std::unique_ptr<Holder> holdOpen(const std::string& path) override {
        // Each holder gets its own process number: 5001 for the first, 5002 for the next.
        const int process = nextProcess_++;
        return std::make_unique<FakeHolder>(kernel_, process, kernel_->openAs(process, path, O_RDWR));
    }
    // Polls without blocking, then advances the scheduler by 5 ms and tries again. A timeout of 12
    // ms polls at 0, 5, 10 and 15 ms before returning 0; a timeout of zero polls once and moves no
    // time.
    short waitFor(int fd, short events, std::chrono::milliseconds timeout) override {
        for (auto waited = 0ms;; waited += 5ms) {
            short revents = 0;
            // POLLERR and POLLHUP end the wait even when not asked for, as poll itself reports
            // them regardless of the requested events.
            if (kernel_->poll(fd, events, revents, 0ms) > 0 && (revents & (events | POLLERR | POLLHUP))) return revents;
            if (waited >= timeout) return 0;
            scheduler_->advance(5ms);
        }
    }
    void pass(std::chrono::milliseconds duration) override { scheduler_->advance(duration); }
    int ownProcessID() const override { return sim::SimKernel::ownProcess; }

private:
    // Must stay the first member: the ones below are initialised in declaration order and use it.
    std::shared_ptr<sim::Scheduler> scheduler_ = sim::Scheduler::create();
    std::shared_ptr<sim::SimCaptureSystem> simCapture_ = sim::SimCaptureSystem::create(scheduler_, scheduler_->hostClock());
    std::shared_ptr<sim::SimUsbBus> usbBus_ = sim::SimUsbBus::create(scheduler_);
    std::shared_ptr<sim::SimKernel> kernel_ = sim::SimKernel::create(scheduler_->hostClock());
    std::shared_ptr<sim::SimUsbWebcam> webcam_;
    int nextProcess_ = 5001;
};

class RealKernel final : public KernelUnderTest {
public:
    class RealHolder final : public Holder {
    public:
        explicit RealHolder(linux_os::ChildProcess process) : process_(std::move(process)) {}
        int processID() const override { return process_.pid(); }

    private:
        linux_os::ChildProcess process_;
    };

    bool isReal() const override { return true; }
    std::shared_ptr<linux_os::SystemCalls> calls() override { return calls_; }
    std::string cameraNode() override { return captureNodeOf(*calls_, std::string(camera::serial)); }
    std::string usbDirectory() override { return usbDirectoryOf(*calls_, cameraNode()); }
    // The software camera disconnects on SIGUSR2 and connects again on SIGHUP.
    void unplug() override {
        signalCamera(SIGUSR2);
        // Sending the signal does not wait for the camera to react, so the node's disappearance is
        // awaited here.
        waitForNode(false);
    }
    void plug() override {
        signalCamera(SIGHUP);
        waitForNode(true);
    }
    std::unique_ptr<Holder> holdOpen(const std::string& path) override {
        // The path arrives as $0, so the shell never parses it as script text. The first exec
        // opens it read-write as descriptor 3; the second replaces the shell with sleep, keeping
        // both the process ID and the descriptor.
        auto process = linux_os::ChildProcess::start({"sh", "-c", "exec 3<>\"$0\" && exec sleep 600", path});
        if (!process) return nullptr;
        // Held once /proc shows the descriptor.
        const std::string descriptor = "/proc/" + std::to_string(process->pid()) + "/fd/3";
        // Waits up to 500 times 10 ms, about five seconds. The path must be in resolved form,
        // because a symbolic link would never equal the descriptor's target.
        for (int i = 0; i < 500 && calls_->realPath(descriptor) != path; ++i) std::this_thread::sleep_for(10ms);
        return std::make_unique<RealHolder>(std::move(*process));
    }
    short waitFor(int fd, short events, std::chrono::milliseconds timeout) override {
        short revents = 0;
        // A timeout and a failed poll both come back as 0.
        return calls_->poll(fd, events, revents, timeout) > 0 ? revents : 0;
    }
    void pass(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    int ownProcessID() const override { return static_cast<int>(::getpid()); }

private:
    static void signalCamera(int signal) {
        pid_t pid = 0;
        std::ifstream("/run/uvc-camera.pid") >> pid;
        // The pid stays 0 if the file is missing or unreadable. Passing 0 to kill would signal the
        // test's own process group.
        if (pid > 0) ::kill(pid, signal);
    }
    void waitForNode(bool present) {
        // Loops while the node's state is the opposite of the wanted one, for 300 sleeps of 100
        // ms, about 30 seconds, and then returns regardless.
        for (int i = 0; i < 300 && cameraNode().empty() == present; ++i) std::this_thread::sleep_for(100ms);
    }

    const std::shared_ptr<linux_os::KernelSystemCalls> calls_ = linux_os::KernelSystemCalls::create();
};

}  // namespace

namespace camera {

// Each format offers two separate rates, each written as a pair of equal values: the first entry
// gets {30, 30} and {15, 15}. The fake webcam is built from this same list.
std::vector<platform::capture::DeviceFormat> formats() {
    const auto format = [](platform::FourCC code, int width, int height, double fast, double slow) {
        return platform::capture::DeviceFormat{code, width, height, {{fast, fast}, {slow, slow}}};
    };
    return {format(yuyv, 640, 480, 30, 15),    format(yuyv, 1280, 720, 10, 5),    format(yuyv, 320, 240, 30, 15),
            format(mjpeg, 1280, 720, 30, 15), format(mjpeg, 1920, 1080, 30, 15), format(mjpeg, 640, 480, 30, 15)};
}

}  // namespace camera

std::unique_ptr<KernelUnderTest> KernelUnderTest::makeFake() { return std::make_unique<FakeKernel>(); }

std::unique_ptr<KernelUnderTest> KernelUnderTest::makeReal() { return std::make_unique<RealKernel>(); }

bool KernelUnderTest::insideKernelVM() {
    const char* marker = std::getenv("KERNEL_VM");
    // The marker is checked for null before it becomes a string. The second variable only has to
    // be set; its value is not looked at.
    return marker && std::string(marker) == "1" && std::getenv("KERNEL_VM_UVC_DEVICE");
}

std::string KernelUnderTest::loopbackNode(const std::string& label) {
    auto names = calls()->listDirectory(videoClass);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // Compares the whole name including its newline, so a label that is merely a prefix of
        // another does not match. If two nodes share a label, the first in text order wins.
        if (calls()->readFile(std::string(videoClass) + "/" + name + "/name", 64) == label + "\n") return "/dev/" + name;
    }
    return {};
}

}  // namespace lumivane::kernel_test
