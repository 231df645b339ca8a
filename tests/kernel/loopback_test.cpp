// The real `lumivane-extension` writing to v4l2loopback 0.12 (card_label=Lumivane,
// exclusive_caps=1) in the kernel VM, read by programs nobody here wrote: v4l2-ctl and GStreamer's
// v4l2src. The device streams from the start, so readers can open it before anyone is counted.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <libyuv/convert_from_argb.h>

#include "platform/linux/pipewire_session.h"
#include "platform/linux/sink_socket.h"
#include "tests/kernel/real_kernel_fixture.h"
#include "tests/platform/linux/known_picture.h"

namespace lumivane::kernel_test {
namespace {

using namespace std::chrono_literals;
using linux_os::ChildProcess;

constexpr size_t frameBytes = 1920 * 1080 * 2;

// A canvas-size BGRA frame as the loopback device carries it: YUYV, converted as the extension does.
std::vector<uint8_t> asYuyv(const std::vector<uint8_t>& bgra) {
    std::vector<uint8_t> yuyv(frameBytes);
    libyuv::ARGBToYUY2(bgra.data(), 1920 * 4, yuyv.data(), 1920 * 2, 1920, 1080);
    return yuyv;
}

// A CPU time of a process in seconds: user and system, from /proc.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
        if (index == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class RealKernelLoopback : public RealKernelTest {
protected:
    void SetUp() override {
        RealKernelTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(directory.isValid());
        auto started = linux_os::PipewireSession::start(directory.path().toStdString(), false);
        if (auto* failure = std::get_if<std::string>(&started)) FAIL() << *failure;
        session = std::move(std::get<std::unique_ptr<linux_os::PipewireSession>>(started));
        node = loopbackNode(loopback::virtualCamera);
        ASSERT_FALSE(node.empty());
    }
    void TearDown() override {
        readers.clear();
        client.reset();
        extension.reset();
        session.reset();
    }

    std::filesystem::path logPath() const { return std::filesystem::path(directory.path().toStdString()) / "extension.log"; }
    std::string extensionLog() const {
        std::ifstream in(logPath());
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void startExtension() {
        extension = ChildProcess::start({LUMIVANE_EXTENSION_EXECUTABLE, "--app", LUMIVANE_SINK_CLIENT_EXECUTABLE},
                                        ChildProcess::Output::file, logPath());
        ASSERT_TRUE(extension);
        const auto socket = session->runtimeDirectory() / "lumivane" / "sink.socket";
        ASSERT_TRUE(waitUntil([&] { return linux_os::connectSinkSocket(socket) || !extension->running(); }, 60s));
        ASSERT_TRUE(extension->running()) << extensionLog();
    }
    uint32_t deviceCaps() {
        const int fd = calls->open(node, O_RDWR | O_NONBLOCK);
        v4l2_capability capability{};
        calls->ioctl(fd, VIDIOC_QUERYCAP, &capability);
        calls->close(fd);
        return capability.device_caps;
    }
    // GStreamer's v4l2src reading the device as YUY2 of the canvas size, frames on a pipe.
    ChildProcess& startReader() {
        auto reader = ChildProcess::start({"gst-launch-1.0", "-q", "v4l2src", "device=" + node, "!",
                                           "video/x-raw,format=YUY2,width=1920,height=1080", "!", "fdsink", "fd=1"},
                                          ChildProcess::Output::pipe);
        EXPECT_TRUE(reader);
        readers.push_back(std::move(*reader));
        return readers.back();
    }
    // v4l2-ctl streaming `count` frames; its run time in seconds, or none when it failed.
    std::optional<double> streamWithV4l2Ctl(int count) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = run({"v4l2-ctl", "-d", node, "--stream-mmap", "--stream-count=" + std::to_string(count)}, 60s);
        if (result.status != 0) {
            ADD_FAILURE() << result.output;
            return std::nullopt;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    QTemporaryDir directory;
    std::unique_ptr<linux_os::PipewireSession> session;
    std::optional<ChildProcess> extension;
    std::optional<ChildProcess> client;
    std::deque<ChildProcess> readers;
    std::string node;
};

// From its start the extension streams the placeholder to the device, which therefore offers
// itself as a camera; a reader gets frames at once, and at 30 per second once the extension counts
// it; the count follows readers coming and going. The idle stream's cost is measured against the
// relay's.
TEST_F(RealKernelLoopback, ReadersGetThePlaceholderFromTheStartAndAreCountedComingAndGoing) {
    startExtension();
    ASSERT_TRUE(waitUntil([&] { return (deviceCaps() & V4L2_CAP_VIDEO_CAPTURE) != 0; }, 10s)) << extensionLog();
    EXPECT_EQ(deviceCaps() & V4L2_CAP_VIDEO_OUTPUT, 0u);
    EXPECT_NE(extensionLog().find("writing the virtual camera to " + node + " as well"), std::string::npos);

    // Nobody reads: the idle stream's cost.
    std::this_thread::sleep_for(2s);
    const double idleStart = cpuSeconds(extension->pid());
    std::this_thread::sleep_for(10s);
    const double idlePerSecond = (cpuSeconds(extension->pid()) - idleStart) / 10;

    // A first reader gets a frame before it is counted.
    ASSERT_TRUE(streamWithV4l2Ctl(1));
    auto& reader = startReader();
    std::vector<uint8_t> frame(frameBytes);
    ASSERT_TRUE(readFrame(reader, frame, 20s));
    EXPECT_EQ(frame, asYuyv(linux_test::placeholderFrame()));
    EXPECT_TRUE(waitUntil([&] { return extensionLog().find("reader started (readers 1, sink not active)") != std::string::npos; },
                          10s))
        << extensionLog();

    // A second reader adds up and gets the relay's frames: at most 30 a second (the placeholder's
    // rate), as many as this emulated machine lets the extension convert.
    const auto elapsed = streamWithV4l2Ctl(31);
    ASSERT_TRUE(elapsed);
    const double rate = 30 / *elapsed;
    std::printf("  a second reader got 30 frames in %.2f s: %.1f frames per second\n", *elapsed, rate);
    EXPECT_GT(rate, 2);
    EXPECT_LT(rate, 33);
    EXPECT_NE(extensionLog().find("reader started (readers 2, sink not active)"), std::string::npos) << extensionLog();

    const double relayStart = cpuSeconds(extension->pid());
    std::this_thread::sleep_for(10s);
    const double relayPerSecond = (cpuSeconds(extension->pid()) - relayStart) / 10;
    // The idle stream's own work: one conversion of the placeholder a second.
    const auto placeholder = linux_test::placeholderFrame();
    std::vector<uint8_t> converted(frameBytes);
    const auto converting = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) libyuv::ARGBToYUY2(placeholder.data(), 1920 * 4, converted.data(), 1920 * 2, 1920, 1080);
    const double conversion = std::chrono::duration<double>(std::chrono::steady_clock::now() - converting).count() / 5;
    std::printf("  extension CPU here: %.0f ms per second idle (the placeholder to the device once a second: one "
                "conversion, %.0f ms here), %.0f ms per second relaying to readers\n",
                idlePerSecond * 1000, conversion * 1000, relayPerSecond * 1000);
    EXPECT_LT(idlePerSecond, relayPerSecond / 3);

    readers.clear();
    EXPECT_TRUE(waitUntil([&] { return extensionLog().find("reader stopped (readers 0)") != std::string::npos; }, 10s))
        << extensionLog();
}

// The app's frames reach a reader of the device exactly, as YUYV of the canvas.
TEST_F(RealKernelLoopback, TheAppsPictureReachesAReaderExactly) {
    startExtension();
    auto& reader = startReader();
    auto started = ChildProcess::start({LUMIVANE_SINK_CLIENT_EXECUTABLE, "60", "--extension", LUMIVANE_EXTENSION_EXECUTABLE},
                                       ChildProcess::Output::pipe);
    ASSERT_TRUE(started);
    client = std::move(*started);
    const auto expected = asYuyv(linux_test::knownFrame());
    std::vector<uint8_t> frame(frameBytes);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!seen && std::chrono::steady_clock::now() < deadline && readFrame(reader, frame, 20s)) seen = frame == expected;
    EXPECT_TRUE(seen) << extensionLog();
}

}  // namespace
}  // namespace lumivane::kernel_test
