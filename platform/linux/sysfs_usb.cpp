/*
 * Reads a USB device's identity from sysfs text and packs its port chain into a location number. A
 * video node is resolved to its interface directory and from there to the parent device directory,
 * whose attributes are read through `SystemCalls` and parsed by strict helpers. A required
 * attribute that is missing or malformed gives none, not a half-filled device. No state is kept
 * between calls.
 */
#include "platform/linux/sysfs_usb.h"

#include <cstdio>

namespace lumivane::linux_os {

namespace {

constexpr size_t attributeLimit = 256;
constexpr int maximumPortLevels = 6;

// A sysfs attribute: the text without the one newline the kernel ends it with.
std::optional<std::string> attribute(SystemCalls& calls, const std::string& directory, const char* name) {
    auto content = calls.readFile(directory + "/" + name, attributeLimit);
    // A read that fills the limit may have been cut short, so it counts as unreadable.
    if (!content || content->size() >= attributeLimit) return std::nullopt;
    if (!content->empty() && content->back() == '\n') content->pop_back();
    return content;
}

// Takes exactly four lower-case digits: "1a2b" gives 0x1a2b, while "1A2B" or "a2b" gives none.
std::optional<uint16_t> hex16(const std::optional<std::string>& text) {
    if (!text || text->size() != 4) return std::nullopt;
    uint16_t value = 0;
    for (const char c : *text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return value;
}

std::optional<int> decimal(std::string_view text, int maximum) {
    // Four digits at most keep the value below 10000, so the sum cannot overflow before it is
    // compared with `maximum`.
    if (text.empty() || text.size() > 4) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > maximum) return std::nullopt;
    return value;
}

// A serial string the kernel read from the device: printable text only, else none.
std::optional<std::string> serialText(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    for (const unsigned char c : *text) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    return text;
}

// Empty when the path has no slash or sits directly below the root.
std::string parentDirectory(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// "video" and one to four digits. Nothing else passes, so a node name cannot bring a slash or ".."
// into the sysfs path built from it.
bool validNodeName(std::string_view node) {
    if (node.substr(0, 5) != "video" || node.size() == 5 || node.size() > 9) return false;
    for (const char c : node.substr(5)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<uint32_t> usbLocationID(int busnum, std::string_view devpath) {
    if (busnum < 1 || busnum > 255 || devpath.empty()) return std::nullopt;
    uint32_t location = static_cast<uint32_t>(busnum) << 24;
    int level = 0;
    size_t start = 0;
    // `<=` lets a trailing dot count: "2." leaves an empty last part, which `decimal` refuses.
    while (start <= devpath.size()) {
        const size_t dot = devpath.find('.', start);
        const auto part = devpath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const auto port = decimal(part, 15);
        if (!port || *port == 0 || level == maximumPortLevels) return std::nullopt;
        // The first port goes into bits 20 to 23 and each further level four bits lower: "2.3"
        // sets 2 << 20, then 3 << 16. The sixth level shifts by 0, so a seventh would have no
        // nibble and is refused above.
        location |= static_cast<uint32_t>(*port) << (20 - 4 * level);
        ++level;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return location;
}

std::string usbUniqueID(uint32_t location, uint16_t vendor, uint16_t product) {
    // The text is 2 + 8 + 4 + 4 = 18 characters and a terminator, which fits.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08x%04x%04x", location, vendor, product);
    return text;
}

std::optional<SysfsUsbDevice> readUsbDevice(SystemCalls& calls, const std::string& directory) {
    const auto slash = directory.rfind('/');
    SysfsUsbDevice device;
    device.sysname = slash == std::string::npos ? directory : directory.substr(slash + 1);
    const auto vendor = hex16(attribute(calls, directory, "idVendor"));
    const auto product = hex16(attribute(calls, directory, "idProduct"));
    const auto busnum = attribute(calls, directory, "busnum");
    const auto devnum = attribute(calls, directory, "devnum");
    const auto devpath = attribute(calls, directory, "devpath");
    if (!vendor || !product || !busnum || !devnum || !devpath) return std::nullopt;
    const auto bus = decimal(*busnum, 255);
    const auto number = decimal(*devnum, 9999);
    if (!bus || !number) return std::nullopt;
    // The directory is named after the bus and port chain; a device that says otherwise is not
    // believed.
    if (device.sysname != std::to_string(*bus) + "-" + *devpath || !usbLocationID(*bus, *devpath)) return std::nullopt;
    device.vendor = *vendor;
    device.product = *product;
    device.busnum = *bus;
    device.devnum = *number;
    device.devpath = *devpath;
    // The serial number is optional: an unreadable or unprintable one leaves the field empty and
    // the device still counts.
    device.serialNumber = serialText(attribute(calls, directory, "serial"));
    return device;
}

std::optional<SysfsUsbDevice> usbDeviceOfVideoNode(SystemCalls& calls, std::string_view node) {
    if (!validNodeName(node)) return std::nullopt;
    const auto interface = calls.realPath("/sys/class/video4linux/" + std::string(node) + "/device");
    if (!interface) return std::nullopt;
    // The node hangs off the camera's VideoControl interface ("1-2.3:1.0"), whose parent is the
    // USB device ("1-2.3").
    const auto parent = parentDirectory(*interface);
    const auto interfaceName = interface->substr(parent.size() + 1);
    // Without a slash `rfind` gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    const auto deviceName = parent.substr(parent.rfind('/') + 1);
    // The colon is part of the prefix, so "1-2.3:1.0" matches the parent "1-2.3" but not "1-2". A
    // node whose parent is not named this way is not on USB.
    if (parent.empty() || interfaceName.rfind(deviceName + ":", 0) != 0) return std::nullopt;
    return readUsbDevice(calls, parent);
}

}  // namespace lumivane::linux_os
