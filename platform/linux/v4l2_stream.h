#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "platform/linux/system_calls.h"
#include "platform/linux/v4l2_device_input.h"
#include "platform/linux/v4l2_frame_decoder.h"

namespace lumivane::linux_os {

// Memory-mapped streaming on one opened camera: a small ring of driver buffers, mapped once,
// queued to the driver, dequeued as they fill and queued again at once. When several frames wait,
// only the newest is handed on, so a slow reader never falls behind the camera. Stops streaming
// and gives the buffers back when destroyed. Single owner: the session's queue.
class V4L2Stream {
public:
    static constexpr uint32_t bufferCount = 4;

    // Sets the input's format and frame interval and starts streaming; fails with the errno of
    // the step that failed (EBUSY when another program owns the camera's stream).
    static std::variant<std::unique_ptr<V4L2Stream>, int> start(std::shared_ptr<SystemCalls> calls,
                                                                 std::shared_ptr<V4L2DeviceInput> input);
    ~V4L2Stream();
    V4L2Stream(const V4L2Stream&) = delete;
    V4L2Stream& operator=(const V4L2Stream&) = delete;

    struct Outcome {
        enum class Kind { frame, idle, failed } kind = Kind::idle;
        int error = 0;  // for `failed`: the errno (ENODEV when the camera is gone)
    };
    // Waits up to `timeout` for a filled buffer and hands the newest one to `sink` (`frame`, also
    // when the driver flagged it damaged and it was not handed on); `idle` when none came.
    Outcome pump(std::chrono::milliseconds timeout, const std::function<void(const V4L2Frame&)>& sink);

    const std::shared_ptr<V4L2DeviceInput>& input() const { return input_; }
    // The time per frame the driver settled on; none when it did not say.
    const std::optional<FrameInterval>& interval() const { return interval_; }
    const V4L2Frame& layout() const { return layout_; }

private:
    struct Buffer {
        uint8_t* address = nullptr;
        size_t length = 0;
    };

    V4L2Stream(std::shared_ptr<SystemCalls> calls, std::shared_ptr<V4L2DeviceInput> input)
        : calls_(std::move(calls)), input_(std::move(input)) {}
    int setUp();
    int ioctl(unsigned long request, void* argument);
    int requeue(uint32_t index);

    const std::shared_ptr<SystemCalls> calls_;
    const std::shared_ptr<V4L2DeviceInput> input_;
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    bool requested_ = false;
    std::optional<FrameInterval> interval_;
    V4L2Frame layout_;  // the negotiated format; `data` and `bytesUsed` unset
};

}  // namespace lumivane::linux_os
