// The extension's Linux host writing to a v4l2loopback device of the fake kernel, in virtual time,
// with its PipeWire camera on a private PipeWire: processes that open the loopback node read the
// virtual camera.

#include <fcntl.h>
#include <linux/videodev2.h>

#include "extension/extension_entry.h"
#include "extension/identity.h"
#include "extension/placeholder.h"
#include "platform/linux/linux_camera_extension_host.h"
#include "platform/linux/v4l2loopback_readers.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_kernel.h"
#include "platform/sim/sim_pixel_buffer_allocator.h"
#include "tests/platform/linux/real_system_fixture.h"

namespace lumivane::linux_test {
namespace {

constexpr const char* loopbackNode = "/dev/video0";

class ExtensionLoopbackTest : public RealSystemTest {
protected:
    bool withSessionManager() const override { return false; }

    void TearDown() override {
        if (host) host->stop();
        scheduler->runUntilIdle();
        provider.reset();
        host.reset();
        RealSystemTest::TearDown();
    }

    void load() {
        const std::string appBundleID(extension::appBundleIdentifier());
        // Field by field: GCC 12 at -O3 takes the designated-initializer form for a read of an
        // uninitialised string.
        linux_os::LinuxCameraExtensionHost::Settings settings;
        settings.frameworkQueue = scheduler->makeSerialQueue("framework");
        settings.clock = scheduler->hostClock();
        settings.log = log;
        settings.logSubsystem = extension::extensionBundleIdentifier(appBundleID);
        settings.appBundleID = appBundleID;
        settings.socketPath = directory / "sink.socket";
        settings.appExecutable = sinkClientExecutable;
        settings.calls = kernel;
        settings.loopbackQueue = scheduler->makeSerialQueue("lumivane.loopback");
        settings.idlePicture = extension::makePlaceholder(*allocator);
        host = linux_os::LinuxCameraExtensionHost::create(std::move(settings));
        extension::ExtensionEnvironment environment{host, scheduler, scheduler->hostClock(), log, allocator};
        provider = extension::startExtension(environment);
        scheduler->advance(std::chrono::milliseconds(1));
        ASSERT_EQ(host->failure(), std::nullopt);
    }

    std::vector<std::string> framesLog() const { return log->texts(extension::framesCategory); }
    // The relay loop's starts and stops.
    std::vector<std::string> readerLog() const {
        std::vector<std::string> lines;
        for (const auto& line : framesLog()) {
            if (line.rfind("reader ", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> systemLog() const { return log->texts("system"); }
    uint64_t framesWritten() const { return kernel->loopbackState("Lumivane")->framesWritten; }

    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<sim::SimKernel> kernel = sim::SimKernel::create(scheduler->hostClock());
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::shared_ptr<sim::SimPixelBufferAllocator> allocator = std::make_shared<sim::SimPixelBufferAllocator>();
    std::shared_ptr<linux_os::LinuxCameraExtensionHost> host;
    std::shared_ptr<extension::ProxyProviderSource> provider;
};

// A reader of the node as v4l2-ctl or a browser reads it: memory-mapped capture buffers.
class NodeReader {
public:
    NodeReader(sim::SimKernel& kernel, int process) : kernel_(kernel), fd_(kernel.openAs(process, loopbackNode, O_RDWR)) {}
    ~NodeReader() { close(); }

    // Starts streaming; the kernel's answer.
    int start() {
        v4l2_requestbuffers request{};
        request.count = 2;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (const int result = kernel_.ioctl(fd_, VIDIOC_REQBUFS, &request)) return result;
        for (uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.index = index;
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            kernel_.ioctl(fd_, VIDIOC_QUERYBUF, &buffer);
            mapped_.push_back(kernel_.mmap(fd_, buffer.length, buffer.m.offset).address);
            kernel_.ioctl(fd_, VIDIOC_QBUF, &buffer);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return kernel_.ioctl(fd_, VIDIOC_STREAMON, &type);
    }
    // The next frame's bytes; none when no new frame waits.
    std::optional<std::vector<uint8_t>> read() {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (kernel_.ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) return std::nullopt;
        std::vector<uint8_t> bytes(mapped_.at(buffer.index), mapped_.at(buffer.index) + buffer.bytesused);
        kernel_.ioctl(fd_, VIDIOC_QBUF, &buffer);
        return bytes;
    }
    void close() {
        if (fd_ >= 0) kernel_.close(fd_);
        fd_ = -1;
    }

private:
    sim::SimKernel& kernel_;
    int fd_;
    std::vector<uint8_t*> mapped_;
};

bool isPlaceholder(const std::vector<uint8_t>& frame) {
    if (frame.size() != 1920u * 1080u * 2u) return false;
    for (size_t i = 0; i < frame.size(); i += 2) {
        if (frame[i] != 44 || frame[i + 1] != 128) return false;
    }
    return true;
}

// From the start the device streams the placeholder once a second, so that readers can open it;
// a process that opens the node is a reader: the relay loop starts and the placeholder reaches the
// node as YUYV of the canvas size at 30 frames per second; when it closes the node, the loop stops
// and the device is back to its idle picture once a second.
TEST_F(ExtensionLoopbackTest, AProcessOpeningTheNodeStartsTheRelayAndGetsThePlaceholderAsYuyv) {
    kernel->addLoopbackNode("Lumivane");
    load();
    scheduler->advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(framesWritten(), 3u);
    EXPECT_TRUE(framesLog().empty());

    // A browser opens the node and reads the placeholder before anyone counts it.
    NodeReader browser(*kernel, 5001);
    ASSERT_EQ(browser.start(), 0);
    const auto first = browser.read();
    ASSERT_TRUE(first);
    EXPECT_TRUE(isPlaceholder(*first));
    scheduler->advance(linux_os::V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readerLog(), (std::vector<std::string>{"reader started (readers 1, sink not active)"}));
    const uint64_t before = framesWritten();
    scheduler->advance(std::chrono::seconds(2));
    EXPECT_NEAR(static_cast<double>(framesWritten() - before), 60.0, 2.0);
    const auto state = kernel->loopbackState("Lumivane");
    EXPECT_EQ(state->format.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_TRUE(isPlaceholder(state->lastFrame));
    const auto latest = browser.read();
    ASSERT_TRUE(latest);
    EXPECT_TRUE(isPlaceholder(*latest));

    // A second process adds up; the loop runs until the last one leaves.
    const int meeting = kernel->openAs(5002, loopbackNode, O_RDONLY);
    scheduler->advance(linux_os::V4l2LoopbackReaders::checkInterval);
    browser.close();
    scheduler->advance(linux_os::V4l2LoopbackReaders::checkInterval);
    kernel->close(meeting);
    scheduler->advance(linux_os::V4l2LoopbackReaders::checkInterval);
    EXPECT_EQ(readerLog(), (std::vector<std::string>{"reader started (readers 1, sink not active)",
                                                      "reader started (readers 2, sink not active)",
                                                      "reader stopped (readers 1)", "reader stopped (readers 0)"}));
    const uint64_t stopped = framesWritten();
    scheduler->advance(std::chrono::seconds(3));
    EXPECT_NEAR(static_cast<double>(framesWritten() - stopped), 3.0, 1.0);

    // Opening it again starts the loop again.
    const int again = kernel->openAs(5003, loopbackNode, O_RDONLY);
    scheduler->advance(std::chrono::seconds(2));
    EXPECT_GT(framesWritten(), stopped + 10);
    EXPECT_EQ(readerLog().back(), "reader started (readers 1, sink not active)");
    kernel->close(again);

    // Stopping closes the node and the watch.
    host->stop();
    scheduler->runUntilIdle();
    EXPECT_EQ(kernel->openDescriptorCount(), 0u);
}

// The device made while the extension runs (by lumivane-loopback-setup) is taken up within two
// seconds; once stopped, the extension looks no more.
TEST_F(ExtensionLoopbackTest, ADeviceMadeLaterIsTakenUpUntilTheExtensionStops) {
    load();
    scheduler->advance(std::chrono::seconds(5));
    kernel->addLoopbackNode("Lumivane", false);
    scheduler->advance(std::chrono::seconds(2));
    EXPECT_EQ(systemLog().back(), std::string("writing the virtual camera to ") + loopbackNode + " as well");
    const int browser = kernel->openAs(5001, loopbackNode, O_RDWR);
    scheduler->advance(std::chrono::seconds(1));
    EXPECT_GT(framesWritten(), 0u);
    kernel->close(browser);

    // Stopped before the device came: nothing opens it.
    host->stop();
    scheduler->runUntilIdle();
    provider.reset();
    host.reset();
    kernel = sim::SimKernel::create(scheduler->hostClock());
    log = std::make_shared<sim::RecordingLog>();
    load();
    host->stop();
    scheduler->runUntilIdle();
    kernel->addLoopbackNode("Lumivane", false);
    scheduler->advance(std::chrono::seconds(10));
    EXPECT_TRUE(systemLog().empty());
    EXPECT_EQ(kernel->openDescriptorCount(), 0u);
}

// Without a usable loopback device the extension runs as before: no node opened, nothing said
// when there is none, one line when the one labelled "Lumivane" refuses the format.
TEST_F(ExtensionLoopbackTest, WithoutAUsableDeviceTheExtensionRunsAsBefore) {
    struct Case {
        bool device;
        std::vector<std::string> log;
    };
    for (const auto& [device, expectedLog] : std::vector<Case>{
             {false, {}},
             {true,
              {"the v4l2loopback device labelled \"Lumivane\" cannot be used: apps that read only V4L2 will not see "
               "the virtual camera"}}}) {
        SCOPED_TRACE(device);
        if (device) {
            kernel->addLoopbackNode("Lumivane");
            kernel->failIoctl(VIDIOC_S_FMT, EBUSY);
        }
        load();
        scheduler->advance(std::chrono::seconds(3));
        EXPECT_EQ(systemLog(), expectedLog);
        EXPECT_EQ(kernel->openDescriptorCount(), 0u);
        EXPECT_TRUE(framesLog().empty());
        host->stop();
        scheduler->runUntilIdle();
        provider.reset();
        host.reset();
        log = std::make_shared<sim::RecordingLog>();
    }
}

}  // namespace
}  // namespace lumivane::linux_test
