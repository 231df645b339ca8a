#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_extension/camera_device_interface.h"
#include "platform/sim/camera_extension_host.h"

namespace lumivane::sim {

// The device-interface side of the simulated camera system: the cameras that apps see, backed by
// the camera extension host. The loaded extension's device is listed with its two streams (the
// sink as the input stream, direction 0); other devices can be added ahead of it. Each process
// gets its own device interface, bound to its pid and signing identifier: that identity is what
// the extension's sink authorization is asked about when the process starts the sink.
//
// Failure injection covers every status the app handles: a failing device list, a refused or
// missing buffer queue, a refused start; removing the extension makes its device disappear.
// Any thread: guarded by `lock`; the host is called outside it.
class SimCameraSystem final : public std::enable_shared_from_this<SimCameraSystem> {
public:
    struct Process {
        int32_t pid = 0;
        std::optional<std::string> signingID;
    };

    static std::shared_ptr<SimCameraSystem> create(std::shared_ptr<CameraExtensionHost> host);

    std::shared_ptr<platform::cmio::DeviceInterface> deviceInterface(Process caller);
    const std::shared_ptr<CameraExtensionHost>& host() const { return host_; }

    // Another device, listed before the extension's; `uid` none for a device that has no ID.
    platform::cmio::ObjectID addDevice(std::optional<std::string> uid, std::vector<uint32_t> streamDirections);

    // Failure injection; status 0 restores normal answers.
    void setDeviceListStatus(platform::cmio::OSStatus status);
    // The answer to copying the sink's buffer queue: a non-zero status, or status 0 without a queue.
    void setBufferQueueAnswer(platform::cmio::OSStatus status, bool withQueue = true);
    void setStartStatus(platform::cmio::OSStatus status);

    // Stream stops asked for so far, by any process.
    size_t stopCount() const;
    // Object IDs of the extension's device and its streams as currently listed; none while no
    // extension is loaded.
    struct ExtensionObjects {
        platform::cmio::ObjectID device;
        platform::cmio::ObjectID outputStream;
        platform::cmio::ObjectID sinkStream;
    };
    std::optional<ExtensionObjects> extensionObjects();

private:
    class ProcessInterface;
    friend class ProcessInterface;

    struct ForeignDevice {
        platform::cmio::ObjectID id;
        std::optional<std::string> uid;
        std::vector<std::pair<platform::cmio::ObjectID, uint32_t>> streams;  // id, direction
    };

    explicit SimCameraSystem(std::shared_ptr<CameraExtensionHost> host) : host_(std::move(host)) {}

    const std::shared_ptr<CameraExtensionHost> host_;

    mutable std::mutex lock;
    std::vector<ForeignDevice> foreign;
    platform::cmio::ObjectID nextObjectID = 32;
    std::weak_ptr<platform::camext::Device> knownExtensionDevice;
    std::optional<ExtensionObjects> knownExtensionObjects;
    platform::cmio::OSStatus deviceListStatus = platform::cmio::noError;
    platform::cmio::OSStatus bufferQueueStatus = platform::cmio::noError;
    bool bufferQueueWithQueue = true;
    platform::cmio::OSStatus startStatus = platform::cmio::noError;
    size_t stops = 0;
};

}  // namespace lumivane::sim
