#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A USB device's descriptors as sysfs keeps them, read defensively: the `descriptors` file is
// device data (the device descriptor, then every configuration as the device sent it), and only
// whole descriptors that fit their own lengths are believed. Pure functions; any thread.
namespace lumivane::linux_os {

// The largest `descriptors` file read: the device descriptor and a few configurations of the
// largest size a configuration can have.
inline constexpr size_t usbDescriptorsLimit = 18 + 4 * 65535;

// The configuration whose bConfigurationValue is the device's active one, from the `descriptors`
// file and the `bConfigurationValue` attribute ("1\n"; "\n" while unconfigured). Its descriptors
// are walked by their bLength, so a wTotalLength that disagrees with what the kernel kept does not
// matter; the walk ends at the first descriptor that does not fit. None when the device descriptor
// is not one, the device is unconfigured, or no configuration has that value.
std::optional<std::vector<uint8_t>> activeUsbConfiguration(std::string_view descriptors, std::string_view configurationValue);

}  // namespace lumivane::linux_os
