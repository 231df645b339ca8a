/*
 * Runs programs, steers the software webcams through their pid files and finds video nodes through
 * sysfs. Replacing a camera ties these together: the pid file leads to the old process, polling
 * waits until that process is gone, and the start script then runs as an ordinary program whose
 * exit status must be 0. The polling and frame waits measure against a steady clock, so a change
 * of the system time doesn't stretch or cut them.
 */
#include "tests/kernel/real_kernel_fixture.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/child_process.h"
#include "platform/linux/sysfs_usb.h"

namespace lumivane::kernel_test {

namespace {

using namespace std::chrono_literals;

std::string pidFile(int camera) { return camera == 1 ? "/run/uvc-camera.pid" : "/run/uvc-camera" + std::to_string(camera) + ".pid"; }

// Yields 0 when the pid file is missing or holds no number. Callers must check for a positive pid
// before signalling, since kill with pid 0 reaches the whole process group of the test.
pid_t cameraProcess(int camera) {
    pid_t pid = 0;
    std::ifstream(pidFile(camera)) >> pid;
    return pid;
}

}  // namespace

void RealKernelTest::SetUp() {
    if (!KernelUnderTest::insideKernelVM()) GTEST_SKIP() << "needs the kernel VM: scripts/test-kernel";
}

ProgramResult RealKernelTest::run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    // The name depends only on this process's pid, so two runs at the same time in one test
    // program would share the file.
    const auto output = std::filesystem::temp_directory_path() / ("kernel-test-output-" + std::to_string(::getpid()));
    std::filesystem::remove(output);
    auto process = linux_os::ChildProcess::start(arguments, linux_os::ChildProcess::Output::file, output);
    if (!process) return {};
    ProgramResult result;
    const auto status = process->wait(timeout);
    // A program still running at the timeout is stopped here, and the status is then whatever
    // stop() returns.
    result.status = status ? *status : process->stop();
    std::ifstream in(output);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(output);
    return result;
}

bool RealKernelTest::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition comes before the deadline, so even a zero timeout tests it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void RealKernelTest::signalCamera(int camera, int signal) {
    if (const pid_t pid = cameraProcess(camera); pid > 0) ::kill(pid, signal);
}

void RealKernelTest::replaceCamera(int camera, const std::vector<std::string>& arguments) {
    const pid_t old = cameraProcess(camera);
    ASSERT_GT(old, 0);
    std::error_code error;
    // The link must be read while the old process lives, because its /proc entry goes away with
    // it.
    const auto binary = std::filesystem::read_symlink("/proc/" + std::to_string(old) + "/exe", error);
    ASSERT_FALSE(error);
    ::kill(old, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(old)); }, 30s));
    const char* control = std::getenv("KERNEL_VM_UVC_CTL");
    ASSERT_NE(control, nullptr);
    std::vector<std::string> command{(std::filesystem::path(control).parent_path() / "vm-uvc-camera-up.sh").string(),
                                     "--instance", std::to_string(camera), binary.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto started = run(command, 60s);
    ASSERT_EQ(started.status, 0) << started.output;
}

std::string RealKernelTest::nodeOf(const std::string& serial) {
    auto names = calls->listDirectory("/sys/class/video4linux");
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // One camera can own several video nodes; only the one with index 0 counts. The newline is
        // part of what sysfs returns.
        if (calls->readFile("/sys/class/video4linux/" + name + "/index", 16) != "0\n") continue;
        if (const auto usb = linux_os::usbDeviceOfVideoNode(*calls, name); usb && usb->serialNumber == serial) {
            return "/dev/" + name;
        }
    }
    return {};
}

std::string RealKernelTest::loopbackNode(const std::string& label) {
    auto names = calls->listDirectory("/sys/class/video4linux");
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (calls->readFile("/sys/class/video4linux/" + name + "/name", 64) == label + "\n") return "/dev/" + name;
    }
    return {};
}

bool RealKernelTest::readFrame(linux_os::ChildProcess& reader, std::vector<uint8_t>& frame, std::chrono::milliseconds timeout) {
    size_t filled = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (filled < frame.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{reader.output(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        // A pipe can deliver less than a frame. With 4 of 10 bytes filled, this asks for at most 6
        // and leaves the next frame's bytes in the pipe.
        const ssize_t count = ::read(reader.output(), frame.data() + filled, frame.size() - filled);
        if (count <= 0) return false;
        filled += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace lumivane::kernel_test
