#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/usb/usb_host.h"

namespace lumivane::controls {

// What a USB camera's unique ID says of its USB device. Value type.
struct USBIdentity {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint32_t location = 0;

    friend bool operator==(const USBIdentity&, const USBIdentity&) = default;
};

// Reads a USB camera's unique ID: "0x" (either case, optional), the location in one to eight
// hexadecimal digits, then eight hexadecimal digits of vendor and product. None for any other ID,
// also for a location of more than eight digits that would fit in 32 bits (leading zeros).
std::optional<USBIdentity> parseUniqueID(std::string_view uniqueID);

// The first listed USB device with that vendor, product and location.
std::optional<platform::UsbDeviceEntry> findUSBService(platform::UsbHost& usb, const USBIdentity& identity);

// The USB serial number of the camera with that unique ID; none when the ID is not a USB camera's,
// the device is not on the bus, or it has no serial number. A plain synchronous look-up; any
// thread.
std::optional<std::string> usbSerialNumber(platform::UsbHost& usb, std::string_view uniqueID);

}  // namespace lumivane::controls
