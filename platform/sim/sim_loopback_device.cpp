/*
 * Acts out a loopback video device in memory, answering each ioctl at once from a few flags and
 * frame positions, with errors returned as negative errno values. A writer's format call allocates
 * the buffers, its QBUF advances the shared write position, and its STREAMON opens the capture
 * side. A reader has only a position of its own, which is compared with the write position to
 * decide whether DQBUF and poll have something for it. When the last descriptor closes, the
 * buffers are freed and the write position restarts, so the next writer must set a format before
 * it can stream.
 */
#include "platform/sim/sim_loopback_device.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace lumivane::sim {

namespace {

constexpr uint32_t bufferCount = 2;  // the module's max_buffers
constexpr uint32_t maxSize = 8192;
constexpr size_t pageSize = 4096;

// Bits per pixel of the formats the module knows that the tests use; 0 for any other. The first
// of its list, BGR32, stands in for a format it does not know.
uint32_t bitsPerPixel(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: return 16;
        case V4L2_PIX_FMT_BGR32:
        case V4L2_PIX_FMT_RGB32: return 32;
        default: return 0;
    }
}

}  // namespace

uint32_t SimLoopbackDevice::deviceCaps() const {
    uint32_t caps = V4L2_CAP_STREAMING | V4L2_CAP_READWRITE | V4L2_CAP_EXT_PIX_FORMAT;
    // With exclusive caps the answer follows the writer: output only at first, capture only once
    // it streams, both when it has closed while a reader stays open.
    if (!exclusiveCaps_) return caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT;
    if (readyForCapture_) caps |= V4L2_CAP_VIDEO_CAPTURE;
    if (readyForOutput_) caps |= V4L2_CAP_VIDEO_OUTPUT;
    return caps;
}

int SimLoopbackDevice::open(int fd) {
    if (openers_.size() >= static_cast<size_t>(maxOpeners)) return -EBUSY;
    openers_[fd] = {};
    return 0;
}

void SimLoopbackDevice::close(int fd) {
    const auto found = openers_.find(fd);
    if (found == openers_.end()) return;
    // Read before the erase, which invalidates `found`.
    const bool writer = found->second.type == Opener::Type::writer;
    openers_.erase(found);
    // The write position may restart at 0 only because no opener is left with an older read
    // position. `format_` and `lastFrame_` are kept, so both can still be read after the close.
    if (openers_.empty()) {
        buffers_.clear();
        bytesUsed_.clear();
        readyForCapture_ = false;
        bufferSize_ = 0;
        writePosition_ = 0;
    }
    if (writer) readyForOutput_ = true;
}

int SimLoopbackDevice::setOutputFormat(v4l2_pix_format& wanted) {
    // Once a writer streamed, the format is the device's until everyone closed it.
    if (readyForCapture_) {
        wanted = format_;
        return 0;
    }
    if (bitsPerPixel(wanted.pixelformat) == 0) wanted.pixelformat = V4L2_PIX_FMT_BGR32;
    // The clamp lifts 0 to 1 and keeps the sizes below within 32 bits: at most 8192 × 4 × 8192 =
    // 268435456 bytes.
    wanted.width = std::clamp<uint32_t>(wanted.width, 1, maxSize);
    wanted.height = std::clamp<uint32_t>(wanted.height, 1, maxSize);
    if (wanted.field == V4L2_FIELD_ANY) wanted.field = V4L2_FIELD_NONE;
    wanted.bytesperline = wanted.width * bitsPerPixel(wanted.pixelformat) / 8;
    wanted.sizeimage = wanted.bytesperline * wanted.height;
    wanted.colorspace = V4L2_COLORSPACE_SRGB;
    // Stored before the rounding, so `format_` keeps the exact image size while the caller gets
    // the buffer size. For 640x360 YUYV the row is 1280 bytes and the image 460800, which rounds
    // up to 113 pages, 462848 bytes.
    format_ = wanted;
    bufferSize_ = (wanted.sizeimage + pageSize - 1) / pageSize * pageSize;
    wanted.sizeimage = static_cast<uint32_t>(bufferSize_);
    buffers_.assign(bufferCount, std::vector<uint8_t>(bufferSize_, 0));
    bytesUsed_.assign(bufferCount, format_.sizeimage);
    positionToIndex_.assign(bufferCount, 0);
    usedBuffers_ = bufferCount;
    return 0;
}

int SimLoopbackDevice::ioctl(int fd, unsigned long request, void* argument) {
    auto found = openers_.find(fd);
    if (found == openers_.end()) return -EBADF;
    Opener& opener = found->second;
    switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto* description = static_cast<v4l2_fmtdesc*>(argument);
            if (description->index != 0) return -EINVAL;
            if (description->type == V4L2_BUF_TYPE_VIDEO_CAPTURE && !readyForCapture_) return -EINVAL;
            description->pixelformat = readyForCapture_ ? format_.pixelformat : V4L2_PIX_FMT_BGR32;
            description->flags = 0;
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            if (format->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                // A reader cannot choose anything: once a writer streams, it gets the writer's
                // format whatever size it asked for, and a different pixel format is refused.
                if (!readyForCapture_) return request == VIDIOC_G_FMT ? -EINVAL : -EBUSY;
                if (request != VIDIOC_G_FMT && format->fmt.pix.pixelformat != format_.pixelformat) return -EINVAL;
                format->fmt.pix = format_;
                return 0;
            }
            if (format->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
            if (request == VIDIOC_G_FMT) {
                format->fmt.pix = format_;
                return 0;
            }
            return setOutputFormat(format->fmt.pix);
        }
        case VIDIOC_S_PARM:
        case VIDIOC_G_PARM: {
            auto* parameters = static_cast<v4l2_streamparm*>(argument);
            auto& perFrame = parameters->type == V4L2_BUF_TYPE_VIDEO_OUTPUT ? parameters->parm.output.timeperframe
                                                                              : parameters->parm.capture.timeperframe;
            // One interval serves both directions. A fraction with a zero part is ignored, and the
            // caller gets the current interval back.
            if (request == VIDIOC_S_PARM && perFrame.numerator != 0 && perFrame.denominator != 0) interval_ = perFrame;
            perFrame = interval_;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
            if (buffers->memory != V4L2_MEMORY_MMAP) return -EINVAL;
            // Returning here keeps `usedBuffers_` above zero; it is the divisor of the ring
            // calculations below.
            if (buffers->count < 1) return 0;
            buffers->count = std::min(buffers->count, bufferCount);
            usedBuffers_ = std::min(usedBuffers_, buffers->count);
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            const bool capture = buffer->type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (!capture && buffer->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
            uint32_t index = 0;
            if (request == VIDIOC_DQBUF) {
                if (!capture) {
                    index = lastQueued_ % usedBuffers_;
                } else {
                    if (!canRead(opener)) return -EAGAIN;
                    // A reader at position 0 when 5 frames are written jumps to position 4, takes
                    // the frame in ring slot 4 % 2 = 0 and ends at 5, with nothing more to read.
                    // With 2 frames written it does not jump and gets both in order.
                    if (writePosition_ > opener.readPosition + 2) opener.readPosition = writePosition_ - 1;
                    index = positionToIndex_[opener.readPosition % usedBuffers_];
                    ++opener.readPosition;
                }
            } else {
                if (buffer->index > bufferCount) return -EINVAL;
                index = buffer->index % usedBuffers_;
            }
            if (request == VIDIOC_QBUF && !capture) {
                // No buffers exist until an output format is set, so queuing before that fails
                // here.
                if (index >= buffers_.size()) return -EINVAL;
                bytesUsed_[index] = buffer->bytesused;
                // The ring records which buffer holds each frame, because a writer may queue its
                // buffers in any order. A reader's QBUF skips this block and changes nothing in
                // the device.
                positionToIndex_[writePosition_ % usedBuffers_] = index;
                ++writePosition_;
                lastQueued_ = index;
                // `bytesused` comes from the caller, so it is capped at the buffer's size before
                // it bounds the copy.
                const size_t used = std::min<size_t>(buffer->bytesused, buffers_[index].size());
                lastFrame_.assign(buffers_[index].begin(), buffers_[index].begin() + static_cast<std::ptrdiff_t>(used));
            }
            // The reset below wipes the whole structure, so the fields still needed are saved
            // first. QUERYBUF and QBUF give back the index the caller passed, DQBUF the one chosen
            // above.
            const uint32_t type = buffer->type;
            const uint32_t askedIndex = buffer->index;
            *buffer = {};
            buffer->type = type;
            buffer->memory = V4L2_MEMORY_MMAP;
            buffer->index = request == VIDIOC_DQBUF ? index : askedIndex;
            buffer->length = static_cast<uint32_t>(bufferSize_);
            // `mmap` divides this offset by the buffer size to find the buffer again: with
            // 462848-byte buffers, buffer 1 is at offset 462848.
            buffer->m.offset = static_cast<uint32_t>(index * bufferSize_);
            buffer->bytesused = index < bytesUsed_.size() ? bytesUsed_[index] : 0;
            buffer->field = V4L2_FIELD_NONE;
            return 0;
        }
        case VIDIOC_STREAMON: {
            const int type = *static_cast<int*>(argument);
            if (type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
                opener.type = Opener::Type::writer;
                readyForOutput_ = false;
                if (!readyForCapture_) {
                    // A size of 0 means no output format was set since the device was last fully
                    // closed.
                    if (bufferSize_ == 0) return -EINVAL;
                    readyForCapture_ = true;
                }
                return 0;
            }
            if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            // The role set by STREAMON is what `poll` goes by; a descriptor that never streamed
            // gets no events.
            opener.type = Opener::Type::reader;
            return readyForCapture_ ? 0 : -EIO;
        }
        case VIDIOC_STREAMOFF:
            return 0;
        default:
            return -ENOTTY;
    }
}

uint8_t* SimLoopbackDevice::mmap(size_t length, off_t offset) {
    // The zero test must come first, as the size is the divisor. The pointer returned leads into
    // the device's own storage, which a new output format replaces and the last close frees.
    if (bufferSize_ == 0 || static_cast<size_t>(offset) % bufferSize_ != 0) return nullptr;
    const size_t index = static_cast<size_t>(offset) / bufferSize_;
    if (index >= buffers_.size() || length > buffers_[index].size()) return nullptr;
    return buffers_[index].data();
}

short SimLoopbackDevice::poll(int fd) const {
    const auto found = openers_.find(fd);
    if (found == openers_.end()) return 0;
    switch (found->second.type) {
        // A writer is always ready, since queuing a frame never waits for readers.
        case Opener::Type::writer: return POLLOUT | POLLWRNORM;
        case Opener::Type::reader: return canRead(found->second) ? POLLIN | POLLRDNORM : 0;
        case Opener::Type::none: return 0;
    }
    return 0;
}

}  // namespace lumivane::sim
