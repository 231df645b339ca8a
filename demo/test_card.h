#pragma once

#include <cstdint>

#include "platform/pixel_buffer.h"

namespace lumivane::demo {

// Draws frame number `frame` of a moving test card into a 'BGRA' picture: colour bars, a grid,
// and a white block that crosses the picture once every two seconds at 30 frames per second.
void drawTestCard(platform::PixelBuffer& picture, uint64_t frame);

}  // namespace lumivane::demo
