/*
 * Splits a camera's unique ID into the location, vendor and product of its USB device, then uses
 * those three to find the device on the host and take its serial number. usbSerialNumber chains
 * the steps (parse, search, read) and ends with none at the first that fails. Nothing is cached,
 * so a look-up goes by the devices the host lists at that moment.
 */
#include "app/controls/usb_identity.h"

namespace lumivane::controls {

namespace {

// An unsigned 32-bit hexadecimal number of one to eight hex digits (either case); none when empty,
// when another character appears, or when there are more than eight digits, even leading zeros.
std::optional<uint32_t> readHex32(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<USBIdentity> parseUniqueID(std::string_view uniqueID) {
    if (uniqueID.size() >= 2 && uniqueID[0] == '0' && (uniqueID[1] == 'x' || uniqueID[1] == 'X')) {
        uniqueID.remove_prefix(2);
    }
    // Eight digits of vendor and product plus at least one of location; with fewer than eight, the
    // subtractions below would wrap around.
    if (uniqueID.size() < 9) return std::nullopt;
    const auto ids = readHex32(uniqueID.substr(uniqueID.size() - 8));
    const auto location = readHex32(uniqueID.substr(0, uniqueID.size() - 8));
    if (!ids || !location) return std::nullopt;
    // "0x141000001234abcd" gives location 0x14100000, vendor 0x1234 and product 0xABCD.
    return USBIdentity{static_cast<uint16_t>(*ids >> 16), static_cast<uint16_t>(*ids & 0xFFFF), *location};
}

std::optional<platform::UsbDeviceEntry> findUSBService(platform::UsbHost& usb, const USBIdentity& identity) {
    for (auto& entry : usb.devices()) {
        if (entry.vendor == identity.vendor && entry.product == identity.product && entry.location == identity.location) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

std::optional<std::string> usbSerialNumber(platform::UsbHost& usb, std::string_view uniqueID) {
    const auto identity = parseUniqueID(uniqueID);
    if (!identity) return std::nullopt;
    auto entry = findUSBService(usb, *identity);
    if (!entry) return std::nullopt;
    return std::move(entry->serialNumber);
}

}  // namespace lumivane::controls
