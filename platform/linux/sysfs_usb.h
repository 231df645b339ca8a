#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/system_calls.h"

// USB identity from sysfs, read defensively: every attribute is device or kernel text, checked
// for its exact form before it is believed. Pure functions over the system-call seam; any thread.
namespace lumivane::linux_os {

// One USB device's identity as sysfs reports it. Value type.
struct SysfsUsbDevice {
    std::string sysname;  // "1-2.3"
    uint16_t vendor = 0;
    uint16_t product = 0;
    int busnum = 0;
    int devnum = 0;        // changes on every replug
    std::string devpath;   // the port chain below the root hub: "2.3"
    std::optional<std::string> serialNumber;  // the serial string as read; none when the device has none

    friend bool operator==(const SysfsUsbDevice&, const SysfsUsbDevice&) = default;
};

inline constexpr std::string_view sysfsUsbDevices = "/sys/bus/usb/devices";

// The 32-bit location of a USB port: the bus number in the top byte, then one nibble per port
// level from the root hub down ("2.3" on bus 1 gives 0x01230000). None when the bus is outside
// 1 … 255, a port outside 1 … 15, or the chain deeper than six levels: such a port has no place in
// the form, and a truncated one could name another camera's port.
std::optional<uint32_t> usbLocationID(int busnum, std::string_view devpath);

// A USB camera's unique ID in the app's own form: "0x", the location in 8 hexadecimal digits,
// then the vendor and product IDs in 4 each, lower case.
std::string usbUniqueID(uint32_t location, uint16_t vendor, uint16_t product);

// The USB device whose sysfs directory is `directory`; none when an attribute is missing or not in
// its kernel form.
std::optional<SysfsUsbDevice> readUsbDevice(SystemCalls& calls, const std::string& directory);

// The USB device a video node belongs to ("video0"): the parent of its interface. None for a node
// that is not on USB.
std::optional<SysfsUsbDevice> usbDeviceOfVideoNode(SystemCalls& calls, std::string_view node);

}  // namespace lumivane::linux_os
