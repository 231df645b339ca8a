#pragma once

#include <memory>

#include "platform/linux/system_calls.h"
#include "platform/linux/sysfs_usb_host.h"
#include "platform/usb/usb_host.h"

namespace lumivane::linux_os {

// The machine's USB host as the app's camera controls reach it on Linux: the devices as sysfs
// lists them, each opened as a `UvcV4l2Device` on the capture node the kernel's camera driver gave
// it, with its active configuration read from sysfs's copy of its descriptors (no device I/O).
// Any thread.
class UvcV4l2Transport final : public platform::UsbHost {
public:
    explicit UvcV4l2Transport(std::shared_ptr<SystemCalls> calls) : calls_(calls), sysfs_(std::move(calls)) {}

    std::vector<platform::UsbDeviceEntry> devices() override { return sysfs_.devices(); }
    // Fails with the system's reason when the node cannot be opened (no permission, gone), and
    // when the driver offers no capture node for the device.
    std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> open(uint64_t entryID) override;

private:
    const std::shared_ptr<SystemCalls> calls_;
    SysfsUsbHost sysfs_;
};

}  // namespace lumivane::linux_os
