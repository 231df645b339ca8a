/*
 * Checks the thin layer over Linux system calls against the running kernel, using files, a
 * mapping, a pipe and the machine's own cameras. Calls that return an int give a negative errno on
 * failure, while reads and path lookups give an empty optional. The last test puts the V4L2
 * capture system on top of the same calls, so its checks have to hold with or without a camera.
 */
#include "platform/linux/kernel_system_calls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/v4l2_authorization.h"
#include "platform/linux/v4l2_capture_system.h"
#include "platform/sim/scheduler.h"

namespace lumivane::linux_os {
namespace {

// The real kernel behind the seam, on what this machine has: files in a temporary directory, a
// pipe, and whatever cameras it has (often none).
class KernelSystemCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumivane-kernel-XXXXXX";
        // mkdtemp writes the real name into the array, so the directory is copied from it only
        // afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::shared_ptr<KernelSystemCalls> calls = KernelSystemCalls::create();
    std::string directory;
};

TEST_F(KernelSystemCallsTest, FilesDirectoriesAndLinks) {
    std::ofstream(directory + "/idVendor") << "046d\n";
    std::filesystem::create_directory(directory + "/1-2");
    std::filesystem::create_directory_symlink(directory + "/1-2", directory + "/link");

    EXPECT_EQ(calls->readFile(directory + "/idVendor", 256), "046d\n");
    // The second argument is a limit, not a required size: of the five bytes in the file the first
    // two come back, and the longer file is no failure.
    EXPECT_EQ(calls->readFile(directory + "/idVendor", 2), "04");
    EXPECT_EQ(calls->readFile(directory + "/missing", 256), std::nullopt);
    auto names = calls->listDirectory(directory);
    // The kernel lists entries in no fixed order, hence the sort. The dot entries are absent, and
    // the link appears under its own name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1-2", "idVendor", "link"}));
    // The expected path is made canonical too, because the temporary directory may itself be
    // reached through a link.
    EXPECT_EQ(calls->realPath(directory + "/link"), std::filesystem::canonical(directory + "/1-2").string());
    EXPECT_EQ(calls->realPath(directory + "/nowhere"), std::nullopt);
    EXPECT_EQ(calls->open(directory + "/missing", O_RDWR), -ENOENT);
    EXPECT_EQ(calls->access(directory + "/idVendor", R_OK), 0);
}

TEST_F(KernelSystemCallsTest, DescriptorsIoctlsMappingsAndPolls) {
    const std::string path = directory + "/buffer";
    // The unnamed stream is closed at the end of the statement, so all 4096 bytes are in the file
    // before it is opened and mapped.
    std::ofstream(path) << std::string(4096, 'a');
    const int fd = calls->open(path, O_RDWR);
    ASSERT_GE(fd, 0);
    // A V4L2 request to something that is not a video node.
    v4l2_capability capability{};
    EXPECT_EQ(calls->ioctl(fd, VIDIOC_QUERYCAP, &capability), -ENOTTY);
    const auto mapping = calls->mmap(fd, 4096, 0);
    ASSERT_NE(mapping.address, nullptr);
    EXPECT_EQ(mapping.address[0], 'a');
    EXPECT_EQ(calls->munmap(mapping.address, 4096), 0);
    EXPECT_EQ(calls->close(fd), 0);
    // The second close reports the stale descriptor as an error; this relies on nothing having
    // reused the number in between.
    EXPECT_EQ(calls->close(fd), -EBADF);

    int pipeFDs[2];
    ASSERT_EQ(::pipe(pipeFDs), 0);
    short revents = 0;
    // Nothing has been written yet, so a zero timeout returns 0 at once. After the write one
    // descriptor is ready, and the 1000 ms below are only an upper bound.
    EXPECT_EQ(calls->poll(pipeFDs[0], POLLIN, revents, std::chrono::milliseconds(0)), 0);
    ASSERT_EQ(::write(pipeFDs[1], "x", 1), 1);
    EXPECT_EQ(calls->poll(pipeFDs[0], POLLIN, revents, std::chrono::milliseconds(1000)), 1);
    EXPECT_TRUE(revents & POLLIN);
    ::close(pipeFDs[0]);
    ::close(pipeFDs[1]);
}

TEST_F(KernelSystemCallsTest, TheMachinesCamerasAreListedWithoutHarm) {
    auto scheduler = sim::Scheduler::create();
    auto system = V4L2CaptureSystem::create(calls, scheduler, scheduler->hostClock());
    // Every listed camera has an ID in one of the two forms, never a node name.
    for (const auto& device : system->scan()) {
        // With position 0, rfind can match only at the start, so this tests for a prefix and not
        // for the text anywhere in the ID.
        EXPECT_EQ(device->uniqueID().rfind("/dev/", 0), std::string::npos);
        EXPECT_FALSE(device->formats().empty());
    }
    const auto status = cameraAuthorization(*calls);
    // Which of the two it is depends on the machine and the user running the test, so both pass.
    EXPECT_TRUE(status == CameraAuthorization::authorized || status == CameraAuthorization::denied);
    // A udev monitor either opens or reports why not; it never throws or hangs.
    const int monitor = calls->openUdevMonitor("video4linux");
    if (monitor >= 0) {
        short revents = 0;
        // A device event may arrive at any moment, so both 0 and 1 are right; only a negative
        // errno fails.
        EXPECT_GE(calls->poll(monitor, POLLIN, revents, std::chrono::milliseconds(0)), 0);
        EXPECT_EQ(calls->close(monitor), 0);
    }
}

}  // namespace
}  // namespace lumivane::linux_os
