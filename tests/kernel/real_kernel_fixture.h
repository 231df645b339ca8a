#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/child_process.h"
#include "platform/linux/kernel_system_calls.h"
#include "tests/kernel/kernel_under_test.h"

namespace lumivane::kernel_test {

// What a program printed and how it ended.
struct ProgramResult {
    int status = -1;
    std::string output;
};

// The tests that need the real kernel: they run inside the kernel VM only (scripts/test-kernel),
// against its software webcams (camera 1 with serial LV-KERNEL-1 and camera 2 of the same model)
// and its v4l2loopback devices. Programs the tests start are stopped by their pid when the test
// ends.
class RealKernelTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs a program to its end (at most `timeout`), collecting its standard output and error.
    static ProgramResult run(const std::vector<std::string>& arguments,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until `condition` holds, checking every 50 ms; whether it did in time.
    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    // A software camera (1 or 2) as the kernel VM started it: pulled out (SIGUSR2) or plugged in
    // again (SIGHUP) at once, or replaced by a new one with other arguments on its own gadget file
    // system, waiting until uvcvideo bound it.
    static void signalCamera(int camera, int signal);
    static void replaceCamera(int camera, const std::vector<std::string>& arguments);
    // The capture node of the USB camera with this serial; empty when there is none.
    std::string nodeOf(const std::string& serial);
    // The node of the v4l2loopback device with this card label.
    std::string loopbackNode(const std::string& label);
    // Fills `frame` with the next frame a reader writes to its pipe; false when none came in time.
    static bool readFrame(linux_os::ChildProcess& reader, std::vector<uint8_t>& frame, std::chrono::milliseconds timeout);

    std::shared_ptr<linux_os::KernelSystemCalls> calls = linux_os::KernelSystemCalls::create();
};

}  // namespace lumivane::kernel_test
