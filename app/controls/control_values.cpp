/*
 * Converts between a control's raw bytes and its integers, in both directions. Both functions take
 * the number of components from the kind and the width from the size, so they agree on where each
 * component lies.
 */
#include "app/controls/control_values.h"

namespace lumivane::controls {

namespace {

// Components of the control's value: one per name for a pair, one for every other kind.
size_t componentCount(const UVCControlDef& def) {
    if (const auto* pair = std::get_if<UVCControlKind::Pair>(&def.kind.value)) return pair->names.size();
    return 1;
}

bool isTwosComplement(const UVCControlDef& def) {
    if (std::holds_alternative<UVCControlKind::Pair>(def.kind.value)) return true;
    const auto* number = std::get_if<UVCControlKind::Number>(&def.kind.value);
    return number && number->isSigned;
}

// An 8-byte pair has components 4 bytes wide. Width 0 covers an unusable size or count, avoids
// dividing by zero, and makes each component decode as 0 and encode to no bytes.
size_t componentWidth(const UVCControlDef& def, size_t count) {
    return count == 0 || def.size <= 0 ? 0 : static_cast<size_t>(def.size) / count;
}

}  // namespace

ControlValues decodeValues(std::span<const uint8_t> bytes, const UVCControlDef& def) {
    const size_t count = componentCount(def);
    const size_t width = componentWidth(def, count);
    const bool signedValues = isTwosComplement(def);
    ControlValues values;
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Only the low eight bytes of a wider component fit an integer; the rest are dropped.
        uint64_t raw = 0;
        for (size_t b = 0; b < width && b < 8; ++b) {
            const size_t at = i * width + b;
            if (at < bytes.size()) raw |= uint64_t{bytes[at]} << (8 * b);
        }
        // Extends the sign: bytes FE FF give 0xFFFE, whose bit 15 is set, so the upper 48 bits are
        // filled and the result is -2. At 8 bytes the sign is already in place, and a shift by 64
        // would be undefined.
        if (signedValues && width > 0 && width <= 7 && ((raw >> (8 * width - 1)) & 1)) {
            raw |= ~uint64_t{0} << (8 * width);
        }
        values.push_back(static_cast<int64_t>(raw));
    }
    return values;
}

std::vector<uint8_t> encodeValues(const ControlValues& values, const UVCControlDef& def) {
    const size_t count = componentCount(def);
    const size_t width = componentWidth(def, count);
    std::vector<uint8_t> bytes(count * width, 0);
    for (size_t i = 0; i < count; ++i) {
        const int64_t value = i < values.size() ? values[i] : 0;
        const auto raw = static_cast<uint64_t>(value);
        for (size_t b = 0; b < width; ++b) {
            // Bytes past the eighth repeat the sign, since shifting a 64-bit value that far is
            // undefined.
            bytes[i * width + b] = b < 8 ? static_cast<uint8_t>(raw >> (8 * b)) : (value < 0 ? 0xFF : 0x00);
        }
    }
    return bytes;
}

}  // namespace lumivane::controls
