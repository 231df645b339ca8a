#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/pixel_buffer.h"

// A canvas picture that the tests recognise byte for byte: every pixel tells its own place, so a
// shifted, scaled, converted or torn copy does not pass for it. Alpha is 255 throughout. Variant 1
// is the same picture in inverted colours, for a second app-side process.
namespace lumivane::linux_test {

inline constexpr int pictureWidth = 1920;
inline constexpr int pictureHeight = 1080;

inline void knownPixel(int x, int y, uint8_t* pixel, int variant = 0) {
    const uint8_t flip = variant == 0 ? 0 : 0xFF;
    pixel[0] = static_cast<uint8_t>(x) ^ flip;
    pixel[1] = static_cast<uint8_t>(y) ^ flip;
    pixel[2] = static_cast<uint8_t>(0x80 | ((x >> 8) << 3) | (y >> 8)) ^ flip;
    pixel[3] = 0xFF;
}

inline void fillKnownPicture(platform::PixelBuffer& buffer, int variant = 0) {
    platform::PixelBufferLock lock(buffer);
    uint8_t* base = buffer.baseAddress();
    if (base == nullptr) return;
    for (int y = 0; y < buffer.height(); ++y) {
        uint8_t* row = base + buffer.bytesPerRow() * static_cast<size_t>(y);
        for (int x = 0; x < buffer.width(); ++x) knownPixel(x, y, row + x * 4, variant);
    }
}

// The known picture (both variants) and the placeholder as tightly packed BGRx frames, made once.
inline const std::vector<uint8_t>& knownFrame(int variant = 0) {
    static const auto make = [](int which) {
        std::vector<uint8_t> bytes(static_cast<size_t>(pictureWidth) * pictureHeight * 4);
        for (int y = 0; y < pictureHeight; ++y) {
            for (int x = 0; x < pictureWidth; ++x) {
                knownPixel(x, y, &bytes[(static_cast<size_t>(y) * pictureWidth + x) * 4], which);
            }
        }
        return bytes;
    };
    static const std::vector<uint8_t> frames[2] = {make(0), make(1)};
    return frames[variant == 0 ? 0 : 1];
}

inline const std::vector<uint8_t>& placeholderFrame() {
    static const std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> bytes(static_cast<size_t>(pictureWidth) * pictureHeight * 4);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = bytes[i + 1] = bytes[i + 2] = 0x20;
            bytes[i + 3] = 0xFF;
        }
        return bytes;
    }();
    return frame;
}

inline bool isKnownPicture(const uint8_t* frame) { return std::memcmp(frame, knownFrame().data(), knownFrame().size()) == 0; }
inline bool isInvertedPicture(const uint8_t* frame) {
    return std::memcmp(frame, knownFrame(1).data(), knownFrame(1).size()) == 0;
}
inline bool isPlaceholder(const uint8_t* frame) {
    return std::memcmp(frame, placeholderFrame().data(), placeholderFrame().size()) == 0;
}

}  // namespace lumivane::linux_test
