#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/framepath/sink_open_failure.h"
#include "platform/media/sample_buffer.h"
#include "platform/base/wall_clock.h"

namespace lumivane::framepath {

// What the model needs of the app's writer into the virtual camera.
class SinkPort {
public:
    virtual ~SinkPort() = default;
    // Why the last open attempt made by `connect` failed; none after a success.
    virtual std::optional<SinkOpenFailure> failure() const = 0;
    // When a camera frame was last put into the sink queue.
    virtual platform::Date accepted() const = 0;
    // True when a link is open afterwards.
    virtual bool connect() = 0;
    // True when the frame was put into the sink queue; never waits.
    virtual bool send(std::shared_ptr<platform::SampleBuffer> sample) = 0;
    virtual void disconnect() = 0;
    // (count, capacity) of the sink queue; none without a link.
    virtual std::optional<std::pair<int32_t, int32_t>> queueFill() = 0;
    // Replaces camera pictures in the queue by idle frames and tops it up.
    virtual void showIdle() = 0;
};

}  // namespace lumivane::framepath
