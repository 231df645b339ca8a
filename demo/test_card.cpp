/*
 * Paints a moving test picture straight into locked BGRA memory. Each pixel starts as its colour
 * bar, then the grid and finally the white block replace it, so the order of the checks decides
 * what lies on top.
 */
#include "demo/test_card.h"

#include <algorithm>
#include <cstring>

namespace lumivane::demo {

void drawTestCard(platform::PixelBuffer& picture, uint64_t frame) {
    static constexpr uint8_t bars[7][4] = {
        {0xC0, 0xC0, 0xC0, 0xFF}, {0x00, 0xC0, 0xC0, 0xFF}, {0xC0, 0xC0, 0x00, 0xFF}, {0x00, 0xC0, 0x00, 0xFF},
        {0xC0, 0x00, 0xC0, 0xFF}, {0x00, 0x00, 0xC0, 0xFF}, {0xC0, 0x00, 0x00, 0xFF},
    };
    platform::PixelBufferLock lock(picture);
    uint8_t* base = picture.baseAddress();
    if (base == nullptr) return;
    const int width = picture.width();
    const int height = picture.height();
    const int blockSize = height / 6;
    // Runs from 0 to width - blockSize over 60 frames. At 1280x720 the block is 120 wide: frame 59
    // gives 1160, the right edge, and frame 60 starts again at 0.
    const int blockX = static_cast<int>((frame % 60) * static_cast<uint64_t>(width - blockSize) / 59);
    const int blockY = (height - blockSize) / 2;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = base + picture.bytesPerRow() * static_cast<size_t>(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* colour = bars[std::min(6, x * 7 / width)];
            static constexpr uint8_t grid[4] = {0x40, 0x40, 0x40, 0xFF};
            static constexpr uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            if (x % 120 == 0 || y % 120 == 0) colour = grid;
            if (x >= blockX && x < blockX + blockSize && y >= blockY && y < blockY + blockSize) colour = white;
            std::memcpy(row + static_cast<size_t>(x) * 4, colour, 4);
        }
    }
}

}  // namespace lumivane::demo
