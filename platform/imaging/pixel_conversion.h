#pragma once

#include "platform/base/error.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::platform::imaging {

// Converts a whole picture into another of the same size, with libyuv. Supported: 'yuvs' (YUYV),
// '420v' (NV12, video range) and 'BGRA' into 'BGRA', and 'BGRA' into 'yuvs' or '420v'. The YUV
// side uses the BT.601 video-range matrix both ways, so a colour survives the round trip up to
// chroma subsampling. Rows may be padded. Fails without touching the destination when the sizes
// differ, a format pair is not supported or a base address is absent. Any thread; the caller
// owns both buffers for the call.
Status convertPixels(PixelBuffer& source, PixelBuffer& destination);

}  // namespace lumivane::platform::imaging
