/*
 * Turns the bytes of a configuration descriptor into the catalogue controls that a camera
 * declares. walkConfiguration steps from one descriptor to the next by their length bytes and
 * keeps the control bitmaps of the two units it looks for. declaredControls takes those two
 * optional units and tests the bit of each catalogue entry in the bitmap of its unit. The
 * functions share no state beyond their arguments.
 */
#include "app/controls/configuration_walk.h"

#include "app/controls/control_catalogue.h"

namespace lumivane::controls {

namespace {

// Constants of the USB and USB Video Class standards.
constexpr uint8_t INTERFACE = 0x04;
constexpr uint8_t CS_INTERFACE = 0x24;
constexpr uint8_t CC_VIDEO = 0x0E;
constexpr uint8_t SC_VIDEOCONTROL = 0x01;
constexpr uint8_t VC_INPUT_TERMINAL = 0x02;
constexpr uint8_t VC_PROCESSING_UNIT = 0x05;

// The unit with its bitmap of `size` bytes at `bitmap`, when the bitmap ends within the
// descriptor ending at `end`.
std::optional<DescribedUnit> unitWithin(std::span<const uint8_t> bytes, size_t pos, size_t bitmap, size_t size,
                                        size_t end) {
    // A bitmap of 3 bytes at offset 8 needs a descriptor of at least 11 bytes. The callers have
    // checked a length of 8 or 15, which also covers the id read at offset 3.
    if (pos + bitmap + size > end) return std::nullopt;
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(pos + bitmap);
    return DescribedUnit{bytes[pos + 3], std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(size))};
}

}  // namespace

ConfigurationWalk walkConfiguration(std::span<const uint8_t> bytes) {
    ConfigurationWalk walk;
    const size_t n = bytes.size();
    bool insideVideoControl = false;
    size_t pos = 0;
    while (pos + 2 <= n) {
        const size_t length = bytes[pos];
        // A zero length would leave pos where it is and the loop would never end.
        if (length == 0) break;
        const size_t end = pos + length;
        if (end > n) break;
        const uint8_t type = bytes[pos + 1];
        if (length >= 9 && type == INTERFACE) {
            if (bytes[pos + 5] == CC_VIDEO && bytes[pos + 6] == SC_VIDEOCONTROL) {
                // Only the first VideoControl interface descriptor counts: an alternate setting or a
                // second such interface ends the walk.
                if (walk.interfaceNumber) break;
                walk.interfaceNumber = bytes[pos + 2];
                insideVideoControl = true;
            } else {
                insideVideoControl = false;
            }
        } else if (insideVideoControl && length >= 4 && type == CS_INTERFACE) {
            const uint8_t subtype = bytes[pos + 2];
            if (subtype == VC_PROCESSING_UNIT && length >= 8) {
                // A later unit that fits replaces an earlier one; one that does not fit leaves the
                // earlier one in place.
                if (auto unit = unitWithin(bytes, pos, 8, bytes[pos + 7], end)) walk.processingUnit = std::move(unit);
            } else if (subtype == VC_INPUT_TERMINAL && length >= 15 && bytes[pos + 4] == 0x01 && bytes[pos + 5] == 0x02) {
                if (auto unit = unitWithin(bytes, pos, 15, bytes[pos + 14], end)) walk.cameraTerminal = std::move(unit);
            }
        }
        pos = end;
    }
    return walk;
}

std::vector<UVCControlDef> declaredControls(const std::optional<DescribedUnit>& cameraTerminal,
                                            const std::optional<DescribedUnit>& processingUnit) {
    std::vector<UVCControlDef> supported;
    for (const auto& def : controlCatalogue()) {
        const auto& unit = def.unit == UVCUnit::cameraTerminal ? cameraTerminal : processingUnit;
        if (!unit || def.bit < 0) continue;
        // Bit 17 lies in byte 2 as its bit 1. A bitmap too short to hold the byte counts as not
        // declaring the control.
        const auto byte = static_cast<size_t>(def.bit / 8);
        if (byte < unit->controls.size() && (unit->controls[byte] >> (def.bit % 8)) & 1) supported.push_back(def);
    }
    return supported;
}

}  // namespace lumivane::controls
