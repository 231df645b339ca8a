#pragma once

#include <cstdint>
#include <memory>

#include "platform/camera_extension/camera_device_interface.h"
#include "platform/media/simple_queue.h"

namespace lumivane::framepath {

// Owns the sink stream's buffer queue. Its elements are sample buffers; whoever takes one out
// owns it from then on.
struct SinkQueue {
    std::shared_ptr<platform::SimpleQueue> queue;
};

// What the sender needs of an open link into the virtual camera's sink. Any thread.
class SinkLink {
public:
    virtual ~SinkLink() = default;
    virtual const SinkQueue& queue() const = 0;
    virtual platform::cmio::ObjectID deviceID() const = 0;
    virtual platform::cmio::ObjectID streamID() const = 0;
    // Whether the device is still among the system's devices. Blocks while the system answers.
    virtual bool isPresent() const = 0;
    // Stops the sink stream; the status is not looked at. Blocks while the system answers.
    virtual void stop() const = 0;
};

}  // namespace lumivane::framepath
