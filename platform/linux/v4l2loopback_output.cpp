#include "platform/linux/v4l2loopback_output.h"

#include <fcntl.h>
#include <libyuv/convert_from_argb.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

namespace lumivane::linux_os {

namespace {

constexpr const char* videoClass = "/sys/class/video4linux";
constexpr uint32_t bufferCount = 2;

bool isNodeName(const std::string& name) {
    return name.size() > 5 && name.size() <= 9 && name.rfind("video", 0) == 0 &&
           std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The nodes whose label sysfs gives as `cardLabel`, in number order: read there first, so that no
// other camera is opened to ask.
std::vector<std::string> labelledNodes(SystemCalls& calls) {
    auto names = calls.listDirectory(videoClass);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<std::string> labelled;
    for (const auto& name : names) {
        if (!isNodeName(name)) continue;
        const auto label = calls.readFile(std::string(videoClass) + "/" + name + "/name", 64);
        if (label && *label == std::string(V4l2LoopbackOutput::cardLabel) + "\n") labelled.push_back(name);
    }
    return labelled;
}

}  // namespace

bool V4l2LoopbackOutput::labelledNodeExists(SystemCalls& calls) { return !labelledNodes(calls).empty(); }

std::unique_ptr<V4l2LoopbackOutput> V4l2LoopbackOutput::create(std::shared_ptr<SystemCalls> calls, int width, int height) {
    if (width <= 0 || height <= 0 || width % 2 != 0) return nullptr;
    for (const auto& name : labelledNodes(*calls)) {
        const std::string path = "/dev/" + name;
        const int fd = retryOnInterrupt([&] { return calls->open(path, O_RDWR | O_NONBLOCK); });
        if (fd < 0) continue;
        v4l2_capability capability{};
        const bool isLoopback = retryOnInterrupt([&] { return calls->ioctl(fd, VIDIOC_QUERYCAP, &capability); }) == 0 &&
                                std::strncmp(reinterpret_cast<const char*>(capability.driver), "v4l2 loopback",
                                             sizeof capability.driver) == 0 &&
                                std::strncmp(reinterpret_cast<const char*>(capability.card), cardLabel.data(),
                                             sizeof capability.card) == 0;
        if (!isLoopback) {
            calls->close(fd);
            continue;
        }
        std::unique_ptr<V4l2LoopbackOutput> output(new V4l2LoopbackOutput(calls, fd, path, width, height));
        if (output->setUp()) return output;
        return nullptr;
    }
    return nullptr;
}

int V4l2LoopbackOutput::control(unsigned long request, void* argument) {
    return retryOnInterrupt([&] { return calls_->ioctl(fd_, request, argument); });
}

bool V4l2LoopbackOutput::setUp() {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = static_cast<uint32_t>(width_);
    format.fmt.pix.height = static_cast<uint32_t>(height_);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = static_cast<uint32_t>(width_) * 2;
    format.fmt.pix.sizeimage = format.fmt.pix.bytesperline * static_cast<uint32_t>(height_);
    // The module answers with what it took, which may be another format without an error.
    if (control(VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV ||
        format.fmt.pix.width != static_cast<uint32_t>(width_) || format.fmt.pix.height != static_cast<uint32_t>(height_) ||
        format.fmt.pix.bytesperline < static_cast<uint32_t>(width_) * 2 ||
        format.fmt.pix.sizeimage < format.fmt.pix.bytesperline * static_cast<uint32_t>(height_)) {
        return false;
    }
    // The module rounds its image size up to whole pages; a frame is the picture's bytes alone, so
    // that readers checking a frame's size against the format take it.
    bytesPerLine_ = format.fmt.pix.bytesperline;
    frameSize_ = bytesPerLine_ * static_cast<size_t>(height_);

    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parameters.parm.output.timeperframe = {1, 30};
    control(VIDIOC_S_PARM, &parameters);  // only what the device tells readers; frames come when they come

    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    if (control(VIDIOC_REQBUFS, &request) < 0 || request.count == 0) return false;
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (control(VIDIOC_QUERYBUF, &buffer) < 0 || buffer.length < frameSize_) return false;
        const auto mapping = calls_->mmap(fd_, buffer.length, static_cast<off_t>(buffer.m.offset));
        if (!mapping.address) return false;
        buffers_.push_back({mapping.address, buffer.length});
    }
    return true;
}

V4l2LoopbackOutput::~V4l2LoopbackOutput() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        control(VIDIOC_STREAMOFF, &type);
    }
    for (const auto& buffer : buffers_) calls_->munmap(buffer.address, buffer.length);
    calls_->close(fd_);
}

bool V4l2LoopbackOutput::write(platform::PixelBuffer& frame) {
    if (frame.width() != width_ || frame.height() != height_ || frame.pixelFormat() != platform::pixel_format::bgra) return false;
    // The module takes a queued buffer as the newest frame and never holds it back (a DQBUF hands
    // back the one queued last), so the buffers simply take turns: a reader still reading the
    // previous frame has it to itself for one more frame.
    const uint32_t index = next_;
    next_ = (next_ + 1) % static_cast<uint32_t>(buffers_.size());
    {
        platform::PixelBufferLock locked(frame);
        const uint8_t* pixels = frame.baseAddress();
        if (!pixels) return false;
        // libyuv's "ARGB" is B, G, R, A in memory: the canvas's BGRA.
        if (libyuv::ARGBToYUY2(pixels, static_cast<int>(frame.bytesPerRow()), buffers_[index].address,
                               static_cast<int>(bytesPerLine_), width_, height_) != 0) {
            return false;
        }
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    buffer.bytesused = static_cast<uint32_t>(frameSize_);
    buffer.field = V4L2_FIELD_NONE;
    if (control(VIDIOC_QBUF, &buffer) < 0) return false;
    if (!streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        streaming_ = control(VIDIOC_STREAMON, &type) == 0;
    }
    return true;
}

}  // namespace lumivane::linux_os
