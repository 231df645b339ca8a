#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/capture.h"
#include "platform/base/host_clock.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/udev_monitor.h"
#include "platform/linux/v4l2_device.h"
#include "platform/linux/v4l2_device_input.h"
#include "platform/base/observer_list.h"
#include "platform/base/serial_queue.h"

namespace lumivane::linux_os {

// The capture framework on Linux: the machine's V4L2 capture nodes as cameras, sessions that
// stream them, and udev's hot-plug events as device notifications.
//
// Listing: every /sys/class/video4linux node whose driver reports video capture with streaming
// (metadata and output-only nodes are left out, and so is any node named "Lumivane", the app's own
// virtual camera) and that offers YUYV, NV12 or MJPEG. A USB camera's ID is the app's USB form,
// built from the bus, the port chain, the vendor and the product as sysfs reports them; a second
// capture node of the same USB device, a camera on a port the form cannot hold, and a camera not
// on USB get an ID of their own from their place in sysfs ("v4l2:<device>#<index>", or
// "v4l2:virtual:<name>"). No ID is ever a /dev/videoN name, which the kernel hands out anew on
// every plug-in. What each node offers is read once per attachment and kept.
//
// Any thread: guarded by `lock`; the system calls and the observers' handlers run outside it.
class V4L2CaptureSystem final : public platform::capture::CaptureSystem,
                                public std::enable_shared_from_this<V4L2CaptureSystem> {
public:
    static constexpr std::string_view virtualCameraName = "Lumivane";

    static std::shared_ptr<V4L2CaptureSystem> create(std::shared_ptr<SystemCalls> calls,
                                                     std::shared_ptr<platform::QueueFactory> queues,
                                                     std::shared_ptr<platform::HostClock> clock);

    std::vector<std::shared_ptr<platform::capture::Device>> devices() const override;
    std::shared_ptr<platform::capture::Device> deviceWithUniqueID(const std::string& uniqueID) const override;
    std::unique_ptr<platform::capture::Observation> observeDevices(
        std::shared_ptr<platform::SerialQueue> queue,
        std::function<void(DeviceEvent, const std::shared_ptr<platform::capture::Device>&)> handler) override;
    std::shared_ptr<platform::capture::Session> makeSession() override;
    std::shared_ptr<platform::capture::VideoDataOutput> makeVideoDataOutput() override;
    std::variant<std::shared_ptr<platform::capture::DeviceInput>, platform::Error> makeDeviceInput(
        const std::shared_ptr<platform::capture::Device>& device) override;

    // The listed cameras as V4L2 devices, in node order.
    std::vector<std::shared_ptr<V4L2Device>> scan() const;

private:
    // The handlers of `observeDevices`.
    using DeviceObservers = platform::ObserverList<DeviceEvent, const std::shared_ptr<platform::capture::Device>&>;
    // What one attachment of a node offers, read when it was first seen.
    struct Probe {
        std::string key;  // the node's attachment: device number, sysfs place, USB device number
        std::optional<V4L2Device::Description> description;  // none: not a camera the app can read
    };

    V4L2CaptureSystem(std::shared_ptr<SystemCalls> calls, std::shared_ptr<platform::QueueFactory> queues,
                      std::shared_ptr<platform::HostClock> clock);
    std::optional<V4L2Device::Description> probe(const std::string& node) const;
    void handleUdevEvent(const UdevEvent& event);
    bool ownsStream(const std::string& node) const;

    const std::shared_ptr<SystemCalls> calls_;
    const std::shared_ptr<platform::QueueFactory> queues_;
    const std::shared_ptr<platform::HostClock> clock_;
    const std::shared_ptr<DeviceObservers> observers_;

    mutable std::mutex lock;
    mutable std::map<std::string, Probe> probes_;
    mutable std::map<std::string, std::shared_ptr<V4L2Device>> devicesByID_;
    std::shared_ptr<UdevMonitor> monitor_;
    std::vector<std::shared_ptr<V4L2Device>> announced_;
    std::vector<std::weak_ptr<V4L2DeviceInput>> inputs_;
};

}  // namespace lumivane::linux_os
