#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/media/pixel_buffer.h"

namespace lumivane::linux_os {

// One picture as the driver left it in a capture buffer: its pixel format, size and row length as
// the format negotiation gave them, and the bytes the driver says it filled.
struct V4L2Frame {
    uint32_t pixelFormat = 0;  // V4L2_PIX_FMT_*
    int width = 0;
    int height = 0;
    size_t bytesPerLine = 0;  // of the luma or packed plane; 0 for MJPEG
    const uint8_t* data = nullptr;
    size_t bytesUsed = 0;
};

// Turns capture buffers into 'BGRA' pictures: YUYV and NV12 through libyuv, MJPEG through
// libjpeg-turbo (which supplies the Huffman tables that cameras leave out). Of an MJPEG frame only
// what is needed is decoded: the rows and columns of a part of it (the rest of the picture is left
// as it was), at 1/2, 1/4 or 1/8 of its size (the JPEG's own DCT scaling) when the part is read at
// that scale or below. A frame shorter than its format needs, or a JPEG that is truncated or
// damaged where it is read, is refused rather than shown half drawn. Single owner, one queue at a
// time.
class V4L2FrameDecoder {
public:
    // A rectangle of a frame in its own pixels, x to the right and y down from the top-left corner.
    struct Part {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    V4L2FrameDecoder();
    ~V4L2FrameDecoder();
    V4L2FrameDecoder(const V4L2FrameDecoder&) = delete;
    V4L2FrameDecoder& operator=(const V4L2FrameDecoder&) = delete;

    // The size `frame` is decoded at when its picture is read at `scale` canvas pixels per pixel:
    // an MJPEG frame at the smallest of 1/8, 1/4, 1/2 and 1 of its size that is not below `scale`;
    // any other at its own size.
    static std::pair<int, int> decodedSize(const V4L2Frame& frame, double scale);

    // Fills `picture` ('BGRA', the frame's size or, for MJPEG, one of `decodedSize`'s): the whole
    // frame, or of an MJPEG frame `part` (in the frame's pixels) widened to the JPEG's blocks on
    // every side, with the very pixels a whole decode gives. False when the frame cannot be read.
    bool decode(const V4L2Frame& frame, platform::PixelBuffer& picture, const std::optional<Part>& part = std::nullopt);

private:
    struct Jpeg;

    bool decodeJPEG(const V4L2Frame& frame, platform::PixelBuffer& picture, const std::optional<Part>& part);

    std::unique_ptr<Jpeg> jpeg_;  // the libjpeg decompressor, made on first use
};

}  // namespace lumivane::linux_os
