#pragma once

#include <memory>

#include "platform/linux/system_calls.h"
#include "platform/usb/usb_host.h"

namespace lumivane::linux_os {

// The machine's USB devices as sysfs lists them, each at the location the app's unique IDs carry;
// what camera discovery reads serial numbers from. Control requests to a device go through the
// kernel's camera driver instead, which this host does not offer: `open` reports so. Any thread.
class SysfsUsbHost final : public platform::UsbHost {
public:
    explicit SysfsUsbHost(std::shared_ptr<SystemCalls> calls) : calls_(std::move(calls)) {}

    // Devices whose identity sysfs reports in full, in sysfs's order; a device on a port the
    // location form cannot hold is left out.
    std::vector<platform::UsbDeviceEntry> devices() override;
    std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> open(uint64_t entryID) override;

private:
    const std::shared_ptr<SystemCalls> calls_;
};

}  // namespace lumivane::linux_os
