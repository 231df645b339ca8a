#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "platform/media/pixel_buffer.h"
#include "platform/sim/test_card.h"

// Small helpers for tests that look at pixels.
namespace lumivane::testing {

using sim::Bgra;

inline std::shared_ptr<platform::PixelBuffer> makePicture(int width, int height,
                                                          platform::FourCC format = platform::pixel_format::bgra,
                                                          size_t extraBytesPerRow = 0) {
    return platform::PixelBuffer::create(
        {.width = width, .height = height, .pixelFormat = format, .extraBytesPerRow = extraBytesPerRow});
}

// Fills the rectangle [x0, x1) × [y0, y1) (from the top-left) of a 'BGRA' picture.
inline void fillRect(platform::PixelBuffer& picture, int x0, int y0, int x1, int y1, Bgra colour) {
    platform::PixelBufferLock lock(picture);
    uint8_t* base = picture.baseAddress();
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = base + picture.bytesPerRow() * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
            p[0] = colour.b;
            p[1] = colour.g;
            p[2] = colour.r;
            p[3] = colour.a;
        }
    }
}

inline void fill(platform::PixelBuffer& picture, Bgra colour) {
    fillRect(picture, 0, 0, picture.width(), picture.height(), colour);
}

inline Bgra pixelAt(platform::PixelBuffer& picture, int x, int y) {
    platform::PixelBufferLock lock(picture);
    const uint8_t* p = picture.baseAddress() + picture.bytesPerRow() * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Whether every colour channel is within `tolerance` of the expected colour, and alpha is exactly
// the expected alpha.
inline bool near(Bgra actual, Bgra expected, int tolerance) {
    return std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.r - expected.r) <= tolerance && actual.a == expected.a;
}

}  // namespace lumivane::testing

namespace lumivane::sim {
// Printed by GoogleTest when a colour check fails.
inline void PrintTo(const Bgra& c, std::ostream* os) {
    *os << "BGRA(" << int(c.b) << ", " << int(c.g) << ", " << int(c.r) << ", " << int(c.a) << ")";
}
}  // namespace lumivane::sim
