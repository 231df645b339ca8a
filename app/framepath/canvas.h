#pragma once

#include "platform/base/four_cc.h"

// The one picture the virtual camera accepts: every canvas frame the app sends has this size and
// pixel format.
namespace lumivane::framepath::canvas {

inline constexpr int width = 1920;
inline constexpr int height = 1080;
inline constexpr platform::FourCC pixelFormat = platform::pixel_format::bgra;

}  // namespace lumivane::framepath::canvas
