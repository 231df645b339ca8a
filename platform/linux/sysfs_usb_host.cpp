#include "platform/linux/sysfs_usb_host.h"

#include <cerrno>

#include "platform/linux/linux_texts.h"
#include "platform/linux/sysfs_usb.h"

namespace lumivane::linux_os {

std::vector<platform::UsbDeviceEntry> SysfsUsbHost::devices() {
    std::vector<platform::UsbDeviceEntry> entries;
    for (const auto& name : calls_->listDirectory(std::string(sysfsUsbDevices))) {
        // Interfaces ("1-2:1.0") and root hubs ("usb1") are not devices of their own here.
        if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
        const auto device = readUsbDevice(*calls_, std::string(sysfsUsbDevices) + "/" + name);
        if (!device) continue;
        const auto location = usbLocationID(device->busnum, device->devpath);
        if (!location) continue;
        // The bus and the device number: a replugged device gets a new number.
        const uint64_t entryID = (static_cast<uint64_t>(device->busnum) << 32) | static_cast<uint64_t>(device->devnum);
        entries.push_back({entryID, device->vendor, device->product, *location, device->serialNumber});
    }
    return entries;
}

std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> SysfsUsbHost::open(uint64_t) {
    return platform::Error{std::string(texts::errorDomain), ENOTSUP, std::string(texts::usbRequestsUnavailable)};
}

}  // namespace lumivane::linux_os
