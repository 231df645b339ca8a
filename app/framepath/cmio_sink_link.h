#pragma once

#include <memory>

#include "app/framepath/sink_link.h"

namespace lumivane::framepath {

// A link opened through the camera device interface. Fixed at creation; any thread.
class CMIOSinkLink final : public SinkLink {
public:
    CMIOSinkLink(SinkQueue queue, platform::cmio::ObjectID deviceID, platform::cmio::ObjectID streamID,
                 std::shared_ptr<platform::cmio::DeviceInterface> system)
        : queue_(std::move(queue)), deviceID_(deviceID), streamID_(streamID), system_(std::move(system)) {}

    const SinkQueue& queue() const override { return queue_; }
    platform::cmio::ObjectID deviceID() const override { return deviceID_; }
    platform::cmio::ObjectID streamID() const override { return streamID_; }
    bool isPresent() const override;
    void stop() const override;

private:
    const SinkQueue queue_;
    const platform::cmio::ObjectID deviceID_;
    const platform::cmio::ObjectID streamID_;
    const std::shared_ptr<platform::cmio::DeviceInterface> system_;
};

// The system's device list; empty when the read fails.
std::vector<platform::cmio::ObjectID> readDeviceList(platform::cmio::DeviceInterface& system);

}  // namespace lumivane::framepath
