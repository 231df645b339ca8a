#pragma once

#include <memory>

#include "platform/media/pixel_buffer.h"

namespace lumivane::extension {

// The dark-grey picture shown when no fresh canvas frame has come: 1920 × 1080 'BGRA', every pixel
// the bytes 0x20 0x20 0x20 0xFF. None when the system gives no buffer; a buffer whose memory
// cannot be addressed is returned as the system made it, unfilled.
std::shared_ptr<platform::PixelBuffer> makePlaceholder(platform::PixelBufferAllocator& allocator);

}  // namespace lumivane::extension
