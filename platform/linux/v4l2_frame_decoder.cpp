#include "platform/linux/v4l2_frame_decoder.h"

#include <libyuv.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

namespace lumivane::linux_os {

V4L2FrameDecoder::V4L2FrameDecoder() = default;

V4L2FrameDecoder::~V4L2FrameDecoder() {
    if (jpeg_) tjDestroy(jpeg_);
}

bool V4L2FrameDecoder::decode(const V4L2Frame& frame, platform::PixelBuffer& picture) {
    if (!frame.data || frame.width <= 0 || frame.height <= 0 || picture.width() != frame.width ||
        picture.height() != frame.height || picture.pixelFormat() != platform::pixel_format::bgra) {
        return false;
    }
    if (frame.pixelFormat == V4L2_PIX_FMT_MJPEG) return decodeJPEG(frame, picture);

    const size_t width = static_cast<size_t>(frame.width);
    const size_t height = static_cast<size_t>(frame.height);
    platform::PixelBufferLock locked(picture);
    uint8_t* destination = picture.baseAddress();
    if (!destination) return false;
    const int destinationStride = static_cast<int>(picture.bytesPerRow());
    const int stride = static_cast<int>(frame.bytesPerLine);
    switch (frame.pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            if (frame.bytesPerLine < width * 2 || frame.bytesUsed < frame.bytesPerLine * (height - 1) + width * 2) {
                return false;
            }
            return libyuv::YUY2ToARGB(frame.data, stride, destination, destinationStride, frame.width, frame.height) == 0;
        case V4L2_PIX_FMT_NV12: {
            // The interleaved chroma plane follows the luma plane, with the same row length.
            const size_t chromaRows = (height + 1) / 2;
            const size_t lumaSize = frame.bytesPerLine * height;
            if (frame.bytesPerLine < width || frame.bytesUsed < lumaSize + frame.bytesPerLine * (chromaRows - 1) + (width + 1) / 2 * 2) {
                return false;
            }
            return libyuv::NV12ToARGB(frame.data, stride, frame.data + lumaSize, stride, destination, destinationStride,
                                      frame.width, frame.height) == 0;
        }
        default:
            return false;
    }
}

bool V4L2FrameDecoder::decodeJPEG(const V4L2Frame& frame, platform::PixelBuffer& picture) {
    if (!jpeg_ && !(jpeg_ = tjInitDecompress())) return false;
    if (frame.bytesUsed < 4 || frame.bytesUsed > 64 * 1024 * 1024) return false;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    auto* data = const_cast<unsigned char*>(frame.data);
    const auto size = static_cast<unsigned long>(frame.bytesUsed);
    if (tjDecompressHeader3(jpeg_, data, size, &width, &height, &subsampling, &colourspace) != 0) return false;
    if (width != frame.width || height != frame.height) return false;
    platform::PixelBufferLock locked(picture);
    uint8_t* destination = picture.baseAddress();
    if (!destination) return false;
    // A truncated frame is only a warning to libjpeg-turbo; stopping on warnings refuses it.
    return tjDecompress2(jpeg_, data, size, destination, width, static_cast<int>(picture.bytesPerRow()), height,
                         TJPF_BGRA, TJFLAG_STOPONWARNING) == 0;
}

}  // namespace lumivane::linux_os
