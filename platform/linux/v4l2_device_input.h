#pragma once

#include <memory>

#include "platform/media/capture.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/v4l2_device.h"
#include "platform/linux/v4l2_format.h"

namespace lumivane::linux_os {

// A camera opened as a session's source: the open node and the format it is to stream at. Owns
// the descriptor, which is closed when the input is destroyed (releasing the stream to other
// programs). Any thread; the descriptor is used by one session's queue at a time.
class V4L2DeviceInput final : public platform::capture::DeviceInput {
public:
    V4L2DeviceInput(std::shared_ptr<SystemCalls> calls, std::shared_ptr<V4L2Device> device, int fd, V4L2Format format)
        : calls_(std::move(calls)), device_(std::move(device)), fd_(fd), format_(std::move(format)) {}
    ~V4L2DeviceInput() override { calls_->close(fd_); }
    V4L2DeviceInput(const V4L2DeviceInput&) = delete;
    V4L2DeviceInput& operator=(const V4L2DeviceInput&) = delete;

    std::shared_ptr<platform::capture::Device> device() const override { return device_; }
    const std::shared_ptr<V4L2Device>& v4l2Device() const { return device_; }
    int fd() const { return fd_; }
    const V4L2Format& format() const { return format_; }

private:
    const std::shared_ptr<SystemCalls> calls_;
    const std::shared_ptr<V4L2Device> device_;
    const int fd_;
    const V4L2Format format_;
};

}  // namespace lumivane::linux_os
