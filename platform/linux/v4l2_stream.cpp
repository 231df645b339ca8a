/*
 * Streams from one camera through V4L2's memory-mapped buffers. start() runs setUp(), which
 * settles format and rate, maps and queues the buffers and turns the stream on; the destructor
 * undoes as much of that as streaming_, requested_ and buffers_ show was reached. In between, each
 * pump() dequeues what has filled, lends the newest buffer to the sink without copying it and
 * queues it again. System calls report a failure as a negative errno, which these methods pass on
 * as a positive one, with 0 for success.
 */
#include "platform/linux/v4l2_stream.h"

#include <linux/videodev2.h>
#include <poll.h>

namespace lumivane::linux_os {

std::variant<std::unique_ptr<V4L2Stream>, int> V4L2Stream::start(std::shared_ptr<SystemCalls> calls,
                                                                 std::shared_ptr<V4L2DeviceInput> input) {
    auto stream = std::unique_ptr<V4L2Stream>(new V4L2Stream(std::move(calls), std::move(input)));
    // On an error the half-built stream is destroyed on return, and its destructor releases what
    // setUp() had already obtained.
    if (const int error = stream->setUp()) return error;
    return stream;
}

int V4L2Stream::ioctl(unsigned long request, void* argument) {
    const int fd = input_->fd();
    return retryOnInterrupt([&] { return calls_->ioctl(fd, request, argument); });
}

int V4L2Stream::setUp() {
    const V4L2Format& wanted = input_->format();
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = wanted.pixelFormat;
    format.fmt.pix.width = static_cast<uint32_t>(wanted.width);
    format.fmt.pix.height = static_cast<uint32_t>(wanted.height);
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int result = ioctl(VIDIOC_S_FMT, &format); result < 0) return -result;
    // The driver may answer with another format or size: believe only what can be read safely.
    const auto& pix = format.fmt.pix;
    const size_t width = pix.width;
    const size_t height = pix.height;
    // YUYV takes two bytes a pixel, the luma plane of NV12 one: a 640-pixel row needs at least
    // 1280 or 640 bytes. Padding is accepted up to four times that. MJPEG has no fixed row length,
    // so the check below passes it by.
    const size_t minimumLine = pix.pixelformat == V4L2_PIX_FMT_YUYV ? width * 2 : width;
    if (!appPixelFormat(pix.pixelformat) || width < 16 || width > 8192 || height < 16 || height > 8192 ||
        (pix.pixelformat != V4L2_PIX_FMT_MJPEG && (pix.bytesperline < minimumLine || pix.bytesperline > minimumLine * 4))) {
        return EPROTO;
    }
    // pump() copies this for each frame and fills in only the data pointer and the byte count.
    layout_ = {pix.pixelformat, static_cast<int>(width), static_cast<int>(height),
               pix.pixelformat == V4L2_PIX_FMT_MJPEG ? 0 : static_cast<size_t>(pix.bytesperline), nullptr, 0};

    if (!wanted.intervals.empty()) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Only the first interval listed is asked for; the driver writes the one it chose into the
        // same structure.
        parameters.parm.capture.timeperframe = {wanted.intervals.front().numerator, wanted.intervals.front().denominator};
        // A driver without frame-rate control keeps its own rate.
        if (ioctl(VIDIOC_S_PARM, &parameters) >= 0) {
            const auto& perFrame = parameters.parm.capture.timeperframe;
            // A zero in either part gives no usable rate, and the denominator later divides in
            // V4L2Session::frameDuration().
            if (perFrame.numerator != 0 && perFrame.denominator != 0) {
                interval_ = FrameInterval{perFrame.numerator, perFrame.denominator};
            }
        }
    }

    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int result = ioctl(VIDIOC_REQBUFS, &request); result < 0) return -result;
    // Set before the count is checked, so that the destructor also gives back buffers whose number
    // is refused here.
    requested_ = true;
    // The driver may grant another number than was asked for. With at least two, one can fill
    // while the other is read.
    if (request.count < 2 || request.count > 32) return ENOMEM;
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (const int result = ioctl(VIDIOC_QUERYBUF, &buffer); result < 0) return -result;
        if (buffer.length == 0) return EPROTO;
        const auto mapping = calls_->mmap(input_->fd(), buffer.length, static_cast<off_t>(buffer.m.offset));
        if (!mapping.address) return mapping.error;
        // Recorded at once, so a failure at a later index still unmaps this one. The position in
        // the vector equals the driver's buffer index, which pump() relies on.
        buffers_.push_back({mapping.address, buffer.length});
    }
    // The buffers are queued before streaming starts, so the driver has somewhere to put the first
    // frame.
    for (uint32_t index = 0; index < buffers_.size(); ++index) {
        if (const int error = requeue(index)) return error;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int result = ioctl(VIDIOC_STREAMON, &type); result < 0) return -result;
    streaming_ = true;
    return 0;
}

// The order matters: streaming stops before the memory the driver fills is unmapped, and the
// mappings go before the buffers are freed, which a driver may refuse while they are still mapped.
// The request's count stays zero, and that is what asks for the release.
V4L2Stream::~V4L2Stream() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ioctl(VIDIOC_STREAMOFF, &type);
    }
    for (const auto& buffer : buffers_) calls_->munmap(buffer.address, buffer.length);
    if (requested_) {
        // Gives the buffers back and releases the stream for other programs.
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        ioctl(VIDIOC_REQBUFS, &request);
    }
}

int V4L2Stream::requeue(uint32_t index) {
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    const int result = ioctl(VIDIOC_QBUF, &buffer);
    return result < 0 ? -result : 0;
}

V4L2Stream::Outcome V4L2Stream::pump(std::chrono::milliseconds timeout,
                                     const std::function<void(const V4L2Frame&)>& sink) {
    short revents = 0;
    const int ready = retryOnInterrupt([&] { return calls_->poll(input_->fd(), POLLIN, revents, timeout); });
    if (ready < 0) return {Outcome::Kind::failed, -ready};
    if (ready == 0) return {};
    // POLLERR alone does not end the call here: buffers that were already filled are still tried
    // first.
    if ((revents & (POLLHUP | POLLNVAL)) != 0) return {Outcome::Kind::failed, ENODEV};

    // Take every filled buffer; all but the newest go straight back to the driver.
    std::optional<v4l2_buffer> newest;
    // Bounded by the ring's size, since buffers returned inside the loop may fill again and keep
    // it going.
    for (size_t taken = 0; taken < buffers_.size(); ++taken) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        const int result = ioctl(VIDIOC_DQBUF, &buffer);
        if (result == -EAGAIN) break;
        if (result < 0) return {Outcome::Kind::failed, -result};
        // The index comes from the driver and is used as a subscript below.
        if (buffer.index >= buffers_.size()) return {Outcome::Kind::failed, EPROTO};
        // With buffers 0, 1 and 2 waiting, taking 1 returns 0 and taking 2 returns 1, so only 2
        // reaches the sink.
        if (newest) {
            if (const int error = requeue(newest->index)) return {Outcome::Kind::failed, error};
        }
        newest = buffer;
    }
    if (!newest) {
        // Readable without a buffer: the driver reports an error state (POLLERR).
        return (revents & POLLERR) != 0 ? Outcome{Outcome::Kind::failed, ENODEV} : Outcome{};
    }
    const Buffer& mapped = buffers_[newest->index];
    if ((newest->flags & V4L2_BUF_FLAG_ERROR) == 0) {
        V4L2Frame frame = layout_;
        frame.data = mapped.address;
        // Limited to the mapping, so a larger count from the driver cannot lead the reader past
        // its end.
        frame.bytesUsed = std::min<size_t>(newest->bytesused, mapped.length);
        sink(frame);
    }
    // Only after the sink has returned: once queued, the driver may overwrite the bytes the frame
    // pointed to.
    if (const int error = requeue(newest->index)) return {Outcome::Kind::failed, error};
    return {Outcome::Kind::frame, 0};
}

}  // namespace lumivane::linux_os
