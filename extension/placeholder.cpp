/*
 * Allocates one canvas-sized picture and fills it with a single repeated pixel.
 */
#include "extension/placeholder.h"

#include "extension/identity.h"

namespace lumivane::extension {

std::shared_ptr<platform::PixelBuffer> makePlaceholder(platform::PixelBufferAllocator& allocator) {
    auto buffer = allocator.create({.width = canvasWidth, .height = canvasHeight, .pixelFormat = canvasPixelFormat});
    if (!buffer) return nullptr;
    // In BGRA order: equal blue, green and red give grey, and the last byte is full alpha.
    static constexpr uint8_t darkGrey[4] = {0x20, 0x20, 0x20, 0xFF};
    platform::fillRows(*buffer, darkGrey);
    return buffer;
}

}  // namespace lumivane::extension
