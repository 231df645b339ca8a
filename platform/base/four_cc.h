#pragma once

#include <cstdint>
#include <string_view>

namespace lumivane::platform {

using FourCC = uint32_t;

// The four-character code of a text such as "BGRA" (first character in the highest byte).
constexpr FourCC fourCC(std::string_view code) {
    FourCC value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<uint8_t>(i < code.size() ? code[i] : ' ');
    }
    return value;
}

namespace pixel_format {
inline constexpr FourCC bgra = fourCC("BGRA");  // 32-bit B, G, R, A in memory order
inline constexpr FourCC yuyv = fourCC("yuvs");  // 4:2:2 packed Y0 U Y1 V
inline constexpr FourCC nv12 = fourCC("420v");  // 4:2:0 bi-planar, video range
// Motion JPEG: a camera's compressed format, decoded by whoever captures it; no pixel buffer holds it.
inline constexpr FourCC mjpeg = fourCC("MJPG");
}  // namespace pixel_format

}  // namespace lumivane::platform
