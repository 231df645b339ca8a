/*
 * Copies the active configuration out of a device's raw descriptors. The active number is parsed
 * and the device descriptor checked first; then the rest is walked one descriptor at a time, and
 * copying runs from the matching configuration header up to the next configuration.
 */
#include "platform/linux/sysfs_usb_descriptors.h"

#include <charconv>

namespace lumivane::linux_os {

namespace {

constexpr uint8_t deviceDescriptorType = 0x01;
constexpr uint8_t configurationDescriptorType = 0x02;
constexpr size_t deviceDescriptorLength = 18;
constexpr size_t configurationHeaderLength = 9;

// The attribute in its kernel form: a decimal 1 … 255 and a newline.
std::optional<uint8_t> configurationNumber(std::string_view text) {
    if (text.size() < 2 || text.back() != '\n') return std::nullopt;
    text.remove_suffix(1);
    if (text.size() > 3 || text.front() == '0') return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` stops at the first character that is no digit, so "1a" leaves `end` before the
    // end of the text and is refused.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 255) return std::nullopt;
    return static_cast<uint8_t>(value);
}

}  // namespace

std::optional<std::vector<uint8_t>> activeUsbConfiguration(std::string_view descriptors, std::string_view configurationValue) {
    const auto active = configurationNumber(configurationValue);
    if (!active) return std::nullopt;
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(descriptors[at]); };
    // The size is compared first because `byte` does not check its index.
    if (descriptors.size() < deviceDescriptorLength || byte(0) != deviceDescriptorLength || byte(1) != deviceDescriptorType) {
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> found;
    bool taking = false;
    for (size_t pos = deviceDescriptorLength; pos + 2 <= descriptors.size();) {
        const size_t length = byte(pos);
        // A length of 0 would never move `pos` on, and 1 would not even cover the type byte.
        // Whatever was copied before this point is still returned.
        if (length < 2 || pos + length > descriptors.size()) break;
        if (byte(pos + 1) == configurationDescriptorType && length >= configurationHeaderLength) {
            // A configuration starts: the first with the active value is the one.
            if (found) break;
            // Byte 5 holds bConfigurationValue; the length check above ensures it lies within this
            // descriptor.
            taking = byte(pos + 5) == *active;
            if (taking) found.emplace();
        }
        if (taking) {
            for (size_t at = pos; at < pos + length; ++at) found->push_back(byte(at));
        }
        pos += length;
    }
    return found;
}

}  // namespace lumivane::linux_os
