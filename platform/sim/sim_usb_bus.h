#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/sim/scheduler.h"
#include "platform/sim/sim_uvc_camera.h"
#include "platform/usb/usb_host.h"

namespace lumivane::sim {

// The simulated USB host: cameras are plugged in and pulled out, listed in the order they were
// plugged in, and opened for control requests. Each plug-in gets a new registry entry, as on the
// real bus. A device opened before it was pulled out fails every later request. With a scheduler,
// a request that times out holds its queue for the whole time-out, in virtual time, while the other
// queues go on.
//
// Any thread: guarded by `lock`; no camera is called while it is held.
class SimUsbBus final : public platform::UsbHost, public std::enable_shared_from_this<SimUsbBus> {
public:
    static std::shared_ptr<SimUsbBus> create(std::shared_ptr<Scheduler> scheduler = nullptr);

    // Plugs the camera in and gives its registry entry.
    uint64_t plugIn(std::shared_ptr<SimUvcCamera> camera);
    // Pulls the camera out (the device missing from the bus); nothing when it is not plugged in.
    void pullOut(const std::shared_ptr<SimUvcCamera>& camera);
    bool isPluggedIn(uint64_t entryID) const;

    // platform::UsbHost
    std::vector<platform::UsbDeviceEntry> devices() override;
    std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> open(uint64_t entryID) override;

private:
    explicit SimUsbBus(std::weak_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

    struct Attachment {
        uint64_t entryID;
        std::shared_ptr<SimUvcCamera> camera;
    };

    const std::weak_ptr<Scheduler> scheduler_;
    mutable std::mutex lock;
    std::vector<Attachment> attachments_;
    uint64_t nextEntryID_ = 0x1000'0001;
};

}  // namespace lumivane::sim
