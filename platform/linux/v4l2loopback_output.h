#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/system_calls.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::linux_os {

// The virtual camera for apps that read only V4L2 devices: the v4l2loopback device whose card
// label is "Lumivane", fed with the frames the extension sends (placeholder and relayed alike),
// each converted from BGRA to YUYV with libyuv straight into one of the device's memory-mapped
// output buffers. Memory-mapped streaming (not write()) makes a device loaded with
// exclusive_caps=1 announce itself as a camera for as long as this writes, and again after a
// restart.
//
// Used on one queue at a time (the extension host's loopback queue). Every call it makes is
// non-blocking.
class V4l2LoopbackOutput final {
public:
    static constexpr std::string_view cardLabel = "Lumivane";

    // The first loopback node labelled `cardLabel`, opened, set to YUYV at `width` × `height` and
    // 30 frames per second, its buffers mapped. None when there is no such node, or it refuses the
    // format (the module turns a format it does not know into another without an error) or its
    // buffers.
    static std::unique_ptr<V4l2LoopbackOutput> create(std::shared_ptr<SystemCalls> calls, int width, int height);
    // Whether sysfs lists a node labelled `cardLabel`, usable or not.
    static bool labelledNodeExists(SystemCalls& calls);
    ~V4l2LoopbackOutput();

    // The node written to ("/dev/video7").
    const std::string& devicePath() const { return devicePath_; }

    // Converts and queues one frame: a BGRA picture of the output's size. False when the frame is
    // not one or the device refused it; the frame is then dropped, never waited for.
    bool write(platform::PixelBuffer& frame);

private:
    struct Buffer {
        uint8_t* address = nullptr;
        size_t length = 0;
    };

    V4l2LoopbackOutput(std::shared_ptr<SystemCalls> calls, int fd, std::string devicePath, int width, int height)
        : calls_(std::move(calls)), fd_(fd), devicePath_(std::move(devicePath)), width_(width), height_(height) {}

    bool setUp();
    int control(unsigned long request, void* argument);

    const std::shared_ptr<SystemCalls> calls_;
    const int fd_;
    const std::string devicePath_;
    const int width_;
    const int height_;
    size_t bytesPerLine_ = 0;
    size_t frameSize_ = 0;
    std::vector<Buffer> buffers_;
    uint32_t next_ = 0;  // the buffer the next frame goes to
    bool streaming_ = false;
};

}  // namespace lumivane::linux_os
