#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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
// libjpeg-turbo (which supplies the Huffman tables that cameras leave out). A frame shorter than
// its format needs, or a JPEG that is truncated or damaged, is refused rather than shown half
// drawn. Single owner, one queue at a time.
class V4L2FrameDecoder {
public:
    V4L2FrameDecoder();
    ~V4L2FrameDecoder();
    V4L2FrameDecoder(const V4L2FrameDecoder&) = delete;
    V4L2FrameDecoder& operator=(const V4L2FrameDecoder&) = delete;

    // Fills `picture` ('BGRA', the frame's size); false when the frame cannot be read whole.
    bool decode(const V4L2Frame& frame, platform::PixelBuffer& picture);

private:
    bool decodeJPEG(const V4L2Frame& frame, platform::PixelBuffer& picture);

    void* jpeg_ = nullptr;  // the libjpeg-turbo decompressor, made on first use
};

}  // namespace lumivane::linux_os
