#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/kernel_system_calls.h"
#include "platform/linux/v4l2loopback_output.h"
#include "platform/linux/v4l2loopback_readers.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_kernel.h"

extern char** environ;

namespace lumivane::linux_os {
namespace {

constexpr int canvasWidth = 1920;
constexpr int canvasHeight = 1080;

// A canvas-size BGRA picture, each row filled with the pixel `rowPixel` gives for it.
std::shared_ptr<platform::PixelBuffer> canvas(const std::function<std::array<uint8_t, 4>(int row)>& rowPixel) {
    auto picture = platform::PixelBuffer::create({.width = canvasWidth, .height = canvasHeight, .pixelFormat = platform::pixel_format::bgra});
    platform::PixelBufferLock locked(*picture);
    for (int row = 0; row < canvasHeight; ++row) {
        const auto pixel = rowPixel(row);
        uint8_t* line = picture->baseAddress() + static_cast<size_t>(row) * picture->bytesPerRow();
        for (int x = 0; x < canvasWidth; ++x) std::copy(pixel.begin(), pixel.end(), line + 4 * x);
    }
    return picture;
}

class V4l2LoopbackTest : public ::testing::Test {
protected:
    int queryCaps(const std::string& path) {
        const int fd = kernel->openAs(7000, path, O_RDWR);
        v4l2_capability capability{};
        kernel->ioctl(fd, VIDIOC_QUERYCAP, &capability);
        kernel->close(fd);
        return static_cast<int>(capability.device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT));
    }

    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> frames = scheduler->makeSerialQueue("lumivane.frames");
    std::shared_ptr<sim::SimKernel> kernel = sim::SimKernel::create(scheduler->hostClock());
};

// Frames go out as YUYV at the canvas size, through the device's mapped buffers; the device
// announces itself as a camera once frames flow.
TEST_F(V4l2LoopbackTest, FramesAreWrittenAsYuyvOfTheCanvasSize) {
    kernel->addLoopbackNode("Other Output");
    kernel->addLoopbackNode("Lumivane");
    const auto output = V4l2LoopbackOutput::create(kernel, canvasWidth, canvasHeight);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->devicePath(), "/dev/video1");
    EXPECT_EQ(queryCaps("/dev/video1"), V4L2_CAP_VIDEO_OUTPUT);

    // White above, black below.
    const auto picture = canvas([](int row) { return row < canvasHeight / 2 ? std::array<uint8_t, 4>{255, 255, 255, 255}
                                                                              : std::array<uint8_t, 4>{0, 0, 0, 255}; });
    ASSERT_TRUE(output->write(*picture));
    const auto state = kernel->loopbackState("Lumivane");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->format.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(state->format.width, 1920u);
    EXPECT_EQ(state->format.height, 1080u);
    EXPECT_EQ(state->format.bytesperline, 3840u);
    ASSERT_EQ(state->lastFrame.size(), 1920u * 1080u * 2u);
    const auto& bytes = state->lastFrame;
    EXPECT_EQ(bytes[0], 235);  // Y of white, video range
    EXPECT_EQ(bytes[1], 128);  // U
    EXPECT_EQ(bytes[3], 128);  // V
    EXPECT_EQ(bytes[bytes.size() - 4], 16);  // Y of black
    EXPECT_EQ(bytes[bytes.size() - 3], 128);
    EXPECT_TRUE(state->streaming);
    EXPECT_EQ(queryCaps("/dev/video1"), V4L2_CAP_VIDEO_CAPTURE);

    // The two buffers are used in turn, frame after frame.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(output->write(*picture));
    EXPECT_EQ(kernel->loopbackState("Lumivane")->framesWritten, 6u);
    EXPECT_FALSE(kernel->loopbackState("Other Output")->streaming);
}

// The placeholder the extension sends while nothing comes in shows as its flat dark grey.
TEST_F(V4l2LoopbackTest, ThePlaceholderShowsAsItsFlatGrey) {
    kernel->addLoopbackNode("Lumivane");
    const auto output = V4l2LoopbackOutput::create(kernel, canvasWidth, canvasHeight);
    ASSERT_TRUE(output);
    const auto placeholder = canvas([](int) { return std::array<uint8_t, 4>{0x20, 0x20, 0x20, 0xFF}; });
    ASSERT_TRUE(output->write(*placeholder));
    const auto frame = kernel->loopbackState("Lumivane")->lastFrame;
    ASSERT_EQ(frame.size(), 1920u * 1080u * 2u);
    for (size_t i = 0; i < frame.size(); i += 2) {
        ASSERT_EQ(frame[i], frame[0]) << i;
        ASSERT_EQ(frame[i + 1], 128) << i;
    }
    EXPECT_NEAR(frame[0], 44, 1);
}

// No output without a node labelled "Lumivane" that is v4l2loopback's and takes the format; a
// frame that is not a canvas, or that the device refuses, is dropped and the next goes out.
TEST_F(V4l2LoopbackTest, RefusalsLeaveNoOutputOrDropOneFrame) {
    EXPECT_EQ(V4l2LoopbackOutput::create(kernel, canvasWidth, canvasHeight), nullptr);
    kernel->addLoopbackNode("Lumivane");
    kernel->failIoctl(VIDIOC_S_FMT, EBUSY);
    EXPECT_EQ(V4l2LoopbackOutput::create(kernel, canvasWidth, canvasHeight), nullptr);
    kernel->failIoctl(VIDIOC_REQBUFS, ENOMEM);
    EXPECT_EQ(V4l2LoopbackOutput::create(kernel, canvasWidth, canvasHeight), nullptr);
    EXPECT_EQ(kernel->openDescriptorCount(), 0u);

    const auto output = V4l2LoopbackOutput::create(kernel, canvasWidth, canvasHeight);
    ASSERT_TRUE(output);
    auto small = platform::PixelBuffer::create({.width = 1280, .height = 720, .pixelFormat = platform::pixel_format::bgra});
    EXPECT_FALSE(output->write(*small));
    const auto picture = canvas([](int) { return std::array<uint8_t, 4>{10, 20, 30, 255}; });
    kernel->failIoctl(VIDIOC_QBUF, EIO);
    EXPECT_FALSE(output->write(*picture));
    EXPECT_EQ(kernel->loopbackState("Lumivane")->framesWritten, 0u);
    EXPECT_TRUE(output->write(*picture));
    EXPECT_EQ(kernel->loopbackState("Lumivane")->framesWritten, 1u);
}

// Readers are the other processes that hold the node open, counted as they open and close it;
// while nobody opens or closes it, the processes are not listed again.
TEST_F(V4l2LoopbackTest, ReadersAreCountedAsProcessesOpenAndCloseTheNode) {
    kernel->addLoopbackNode("Lumivane");
    const auto output = V4l2LoopbackOutput::create(kernel, canvasWidth, canvasHeight);
    ASSERT_TRUE(output);
    std::vector<int> changes;
    const auto readers = V4l2LoopbackReaders::create(kernel, frames, output->devicePath(), [&](int count) { changes.push_back(count); });
    readers->start();
    scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(readers->readerCount(), 0);  // this process's own descriptor is no reader
    EXPECT_EQ(kernel->processScans(), 1u);

    scheduler->advance(std::chrono::seconds(10));
    EXPECT_EQ(kernel->processScans(), 1u);

    const int browser = kernel->openAs(5001, output->devicePath(), O_RDWR);
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 1);
    const int meeting = kernel->openAs(5002, output->devicePath(), O_RDWR);
    const int meetingAgain = kernel->openAs(5002, output->devicePath(), O_RDONLY);
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 2);
    kernel->close(browser);
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 1);
    kernel->close(meeting);
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 1);  // it still holds the node by its other descriptor
    kernel->close(meetingAgain);
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 0);
    EXPECT_EQ(changes, (std::vector<int>{1, 2, 1, 0}));
    const auto scans = kernel->processScans();
    scheduler->advance(std::chrono::seconds(10));
    EXPECT_EQ(kernel->processScans(), scans);

    // Another user's process cannot be seen.
    kernel->hideProcess(6001);
    const int stranger = kernel->openAs(6001, output->devicePath(), O_RDWR);
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 0);
    kernel->close(stranger);

    const size_t open = kernel->openDescriptorCount();
    readers->stop();
    EXPECT_EQ(kernel->openDescriptorCount(), open - 1);  // the watch
    scheduler->advance(std::chrono::seconds(10));
}

// The same watch and listing on the real kernel: a file in a temporary directory that a child
// process holds open, then lets go of when it is stopped.
TEST(V4l2LoopbackReadersOnTheKernel, AChildProcessHoldingTheFileIsAReaderUntilItEnds) {
    char pattern[] = "/tmp/lumivane-readers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string path = directory + "/video9";
    std::ofstream(path) << "";
    const auto calls = KernelSystemCalls::create();

    // The watch itself: an open and a close make it readable.
    const int watch = calls->openFileWatch(path);
    ASSERT_GE(watch, 0);
    EXPECT_EQ(calls->receiveFileWatchEvents(watch), 0);
    ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    short revents = 0;
    EXPECT_EQ(calls->poll(watch, POLLIN, revents, std::chrono::milliseconds(1000)), 1);
    EXPECT_EQ(calls->receiveFileWatchEvents(watch), 2);
    calls->close(watch);
    EXPECT_LT(calls->openFileWatch(directory + "/missing"), 0);

    auto scheduler = sim::Scheduler::create();
    std::vector<int> changes;
    const auto readers = V4l2LoopbackReaders::create(calls, scheduler->makeSerialQueue("lumivane.frames"), path,
                                                     [&](int count) { changes.push_back(count); });
    readers->start();
    scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(readers->readerCount(), 0);

    // A reader: a shell that opens the file, says so on a pipe, and waits. Stopped by its id
    // however the test ends.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    const std::string script = "exec 3<" + path + "; echo ready; exec sleep 30";
    const char* arguments[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    struct Child {
        pid_t pid = 0;
        void stop() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = 0;
        }
        ~Child() { stop(); }
    } child;
    ASSERT_EQ(posix_spawn(&child.pid, "/bin/sh", &actions, nullptr, const_cast<char**>(arguments), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char line[8] = {};
    ASSERT_GT(::read(ready[0], line, sizeof line), 0);
    ::close(ready[0]);
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 1);

    child.stop();
    scheduler->advance(V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readers->readerCount(), 0);
    EXPECT_EQ(changes, (std::vector<int>{1, 0}));
    readers->stop();
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace lumivane::linux_os
