/*
 * Keeps the list of plugged-in simulated cameras and carries control requests from an opened
 * device to its camera. Plugging in adds an attachment under a fresh entry ID; opening looks that
 * ID up, asks the camera for permission and wraps it in a device handle. The handle checks with
 * the bus before each request, so pulling the camera out cuts off handles that are already open.
 * Handles share ownership of the camera but refer to the bus and the scheduler weakly.
 */
#include "platform/sim/sim_usb_bus.h"

#include <algorithm>

namespace lumivane::sim {

namespace {

platform::Error gone() {
    return {"usb", SimUvcCamera::goneCode, "The USB device is no longer attached."};
}

// One open of a plugged-in camera; closing it is destroying it.
class SimUsbDevice final : public platform::UsbDevice {
public:
    SimUsbDevice(std::weak_ptr<SimUsbBus> bus, std::weak_ptr<Scheduler> scheduler, uint64_t entryID,
                 std::shared_ptr<SimUvcCamera> camera)
        : bus_(std::move(bus)), scheduler_(std::move(scheduler)), entryID_(entryID), camera_(std::move(camera)) {}
    // Balances the noteOpened call that SimUsbBus::open made before creating this handle, even
    // when the camera was pulled out in between.
    ~SimUsbDevice() override { camera_->noteClosed(); }

    std::optional<std::vector<uint8_t>> configurationDescriptor() override {
        if (!pluggedIn()) return std::nullopt;
        return camera_->configurationDescriptor();
    }

    std::variant<size_t, platform::Error> sendDeviceRequest(const platform::UsbDeviceRequest& request,
                                                            std::span<uint8_t> data,
                                                            std::chrono::milliseconds timeout) override {
        if (!pluggedIn()) return gone();
        auto outcome = camera_->handleRequest(request, data);
        const auto* error = std::get_if<platform::Error>(&outcome);
        // The camera reports a time-out at once; the waiting is added here, so the caller sees the
        // error only after the hold. Without a scheduler the error comes back immediately.
        if (error && error->code == SimUvcCamera::timedOutCode) {
            if (auto scheduler = scheduler_.lock()) scheduler->hold(timeout);
        }
        return outcome;
    }

private:
    // A bus that has been destroyed counts as unplugged. The check goes by entry ID, so plugging
    // the same camera in again does not revive an old handle.
    bool pluggedIn() const {
        auto bus = bus_.lock();
        return bus && bus->isPluggedIn(entryID_);
    }

    std::weak_ptr<SimUsbBus> bus_;
    std::weak_ptr<Scheduler> scheduler_;
    uint64_t entryID_;
    std::shared_ptr<SimUvcCamera> camera_;
};

}  // namespace

std::shared_ptr<SimUsbBus> SimUsbBus::create(std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<SimUsbBus>(new SimUsbBus(scheduler));
}

uint64_t SimUsbBus::plugIn(std::shared_ptr<SimUvcCamera> camera) {
    std::lock_guard guard(lock);
    // IDs count up and are not reused: 0x10000001 for the first plug-in, 0x10000002 for the next,
    // even for the same camera.
    const uint64_t entryID = nextEntryID_++;
    attachments_.push_back({entryID, std::move(camera)});
    return entryID;
}

void SimUsbBus::pullOut(const std::shared_ptr<SimUvcCamera>& camera) {
    std::lock_guard guard(lock);
    std::erase_if(attachments_, [&](const Attachment& attachment) { return attachment.camera == camera; });
}

bool SimUsbBus::isPluggedIn(uint64_t entryID) const {
    std::lock_guard guard(lock);
    return std::any_of(attachments_.begin(), attachments_.end(),
                       [&](const Attachment& attachment) { return attachment.entryID == entryID; });
}

std::vector<platform::UsbDeviceEntry> SimUsbBus::devices() {
    // The result is a snapshot: a listed camera can be gone by the time its entry is opened, and
    // open then returns the gone() error.
    std::vector<Attachment> attachments;
    {
        std::lock_guard guard(lock);
        attachments = attachments_;
    }
    std::vector<platform::UsbDeviceEntry> entries;
    for (const auto& attachment : attachments) {
        const auto& identity = attachment.camera->identity();
        entries.push_back({attachment.entryID, identity.vendor, identity.product, identity.location,
                           identity.serialNumber});
    }
    return entries;
}

std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> SimUsbBus::open(uint64_t entryID) {
    std::shared_ptr<SimUvcCamera> camera;
    {
        std::lock_guard guard(lock);
        const auto it = std::find_if(attachments_.begin(), attachments_.end(),
                                     [&](const Attachment& attachment) { return attachment.entryID == entryID; });
        if (it != attachments_.end()) camera = it->camera;
    }
    if (!camera) return gone();
    // A refused open creates no handle, so noteClosed is not called for it.
    if (auto refusal = camera->noteOpened()) return *refusal;
    return std::make_unique<SimUsbDevice>(weak_from_this(), scheduler_, entryID, camera);
}

}  // namespace lumivane::sim
