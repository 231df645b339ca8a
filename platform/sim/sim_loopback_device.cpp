#include "platform/sim/sim_loopback_device.h"

#include <algorithm>
#include <cerrno>

namespace lumivane::sim {

namespace {

constexpr uint32_t maxBuffers = 2;
constexpr uint64_t mapStride = 0x1000'0000;  // the mmap offset cookie of buffer i is i × this

// Bytes per pixel of the formats the module knows; 0 for any other.
uint32_t bytesPerPixel(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: return 2;
        case V4L2_PIX_FMT_BGR32:
        case V4L2_PIX_FMT_RGB32: return 4;
        default: return 0;
    }
}

}  // namespace

int SimLoopbackDevice::ioctl(int fd, unsigned long request, void* argument) {
    switch (request) {
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            if (format->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
            if (request == VIDIOC_S_FMT && !streaming_ && buffers_.empty()) {
                v4l2_pix_format wanted = format->fmt.pix;
                if (bytesPerPixel(wanted.pixelformat) == 0) wanted.pixelformat = V4L2_PIX_FMT_BGR32;
                wanted.width = std::clamp<uint32_t>(wanted.width, 2, 8192);
                wanted.height = std::clamp<uint32_t>(wanted.height, 2, 8192);
                wanted.field = V4L2_FIELD_NONE;
                wanted.bytesperline = wanted.width * bytesPerPixel(wanted.pixelformat);
                wanted.sizeimage = wanted.bytesperline * wanted.height;
                format_ = wanted;
            }
            format->fmt.pix = format_;
            return 0;
        }
        case VIDIOC_S_PARM:
        case VIDIOC_G_PARM: {
            auto* parameters = static_cast<v4l2_streamparm*>(argument);
            if (parameters->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
            const auto wanted = parameters->parm.output.timeperframe;
            if (request == VIDIOC_S_PARM && wanted.numerator != 0 && wanted.denominator != 0) interval_ = wanted;
            parameters->parm.output.capability = V4L2_CAP_TIMEPERFRAME;
            parameters->parm.output.timeperframe = interval_;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
            if (buffers->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || buffers->memory != V4L2_MEMORY_MMAP) return -EINVAL;
            if (producer_ >= 0 && producer_ != fd) return -EBUSY;
            if (format_.sizeimage == 0) return -EINVAL;
            buffers->count = std::min(buffers->count, maxBuffers);
            buffers_.assign(buffers->count, std::vector<uint8_t>(format_.sizeimage, 0));
            done_.clear();
            producer_ = buffers->count > 0 ? fd : -1;
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (buffer->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || fd != producer_) return -EINVAL;
            if (request == VIDIOC_DQBUF) {
                if (done_.empty()) return -EAGAIN;
                buffer->index = done_.front();
                done_.pop_front();
            } else if (buffer->index >= buffers_.size()) {
                return -EINVAL;
            }
            auto& memory = buffers_[buffer->index];
            buffer->length = static_cast<uint32_t>(memory.size());
            buffer->m.offset = static_cast<uint32_t>(buffer->index * mapStride);
            if (request == VIDIOC_QBUF) {
                // The newest frame for every reader; the buffer is the producer's again at once.
                const size_t used = buffer->bytesused == 0 ? memory.size() : std::min<size_t>(buffer->bytesused, memory.size());
                lastFrame_.assign(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(used));
                ++framesWritten_;
                done_.push_back(buffer->index);
            }
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_OUTPUT || fd != producer_) return -EINVAL;
            streaming_ = request == VIDIOC_STREAMON;
            return 0;
        }
        default: return -ENOTTY;
    }
}

uint8_t* SimLoopbackDevice::mmap(size_t length, off_t offset) {
    const uint64_t index = static_cast<uint64_t>(offset) / mapStride;
    if (static_cast<uint64_t>(offset) % mapStride != 0 || index >= buffers_.size() || length > buffers_[index].size()) {
        return nullptr;
    }
    return buffers_[index].data();
}

void SimLoopbackDevice::close(int fd) {
    if (fd != producer_) return;
    producer_ = -1;
    streaming_ = false;
    buffers_.clear();
    done_.clear();
}

}  // namespace lumivane::sim
