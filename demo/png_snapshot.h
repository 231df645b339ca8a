#pragma once

#include <string>

#include "platform/media/pixel_buffer.h"

namespace lumivane::demo {

// Writes a 'BGRA' picture to a PNG file. False when the picture cannot be read or the file
// cannot be written.
bool writePng(platform::PixelBuffer& picture, const std::string& path);

}  // namespace lumivane::demo
