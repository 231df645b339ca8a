#include "platform/linux/v4l2_frame_decoder.h"

#include <libyuv.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace lumivane::linux_os {

namespace {

constexpr size_t largestJPEG = 64 * 1024 * 1024;
constexpr int scaleDenominators[] = {8, 4, 2, 1};
// Rows handed to the library per call: as many as its largest block of output.
constexpr int rowsPerRead = 16;

struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg reports an error by calling this, which must not return.
[[noreturn]] void onError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

// A warning (a truncated frame, corrupt data it skipped) refuses the frame as an error does; trace
// messages are ignored.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

int ceilDivide(int value, int divisor) { return (value + divisor - 1) / divisor; }

// The rows and columns of the output to make: the part in the scaled picture, rounded outward.
struct Window {
    unsigned x0, y0, x1, y1;
};

}  // namespace

struct V4L2FrameDecoder::Jpeg {
    jpeg_decompress_struct info{};
    ErrorManager errors{};

    Jpeg() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = onError;
        errors.manager.emit_message = onMessage;
        jpeg_create_decompress(&info);
    }
    ~Jpeg() { jpeg_destroy_decompress(&info); }

    // Decodes into `base` (rows `stride` bytes apart) the window of the frame scaled by
    // 1/`denominator`. Only plain values live here: a failure jumps back into this function.
    bool decode(const uint8_t* data, size_t size, int width, int height, int denominator, Window window, uint8_t* base,
                size_t stride) {
        if (setjmp(errors.jump) != 0) {
            jpeg_abort_decompress(&info);
            return false;
        }
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != static_cast<unsigned>(width) ||
            info.image_height != static_cast<unsigned>(height)) {
            jpeg_abort_decompress(&info);
            return false;
        }
        info.scale_num = 1;
        info.scale_denom = static_cast<unsigned>(denominator);
        info.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&info);
        if (info.output_width != static_cast<unsigned>(ceilDivide(width, denominator)) ||
            info.output_height != static_cast<unsigned>(ceilDivide(height, denominator))) {
            jpeg_abort_decompress(&info);
            return false;
        }
        // Whole blocks of the largest component on every side, so that the edge pixels are upsampled
        // from their true neighbours, as in a whole decode.
        const unsigned blockWidth = static_cast<unsigned>(info.max_h_samp_factor * info.min_DCT_scaled_size);
        const unsigned blockHeight = static_cast<unsigned>(info.max_v_samp_factor * info.min_DCT_scaled_size);
        const unsigned right = std::min(info.output_width, (window.x1 + blockWidth - 1) / blockWidth * blockWidth);
        const unsigned top = window.y0 / blockHeight * blockHeight;
        const unsigned bottom = std::min(info.output_height, (window.y1 + blockHeight - 1) / blockHeight * blockHeight);
        JDIMENSION left = window.x0;
        JDIMENSION columns = right - window.x0;
        if (columns < info.output_width) jpeg_crop_scanline(&info, &left, &columns);
        if (top > 0) jpeg_skip_scanlines(&info, top);
        JSAMPROW rows[rowsPerRead];
        while (info.output_scanline < bottom) {
            const unsigned count = std::min<unsigned>(rowsPerRead, bottom - info.output_scanline);
            for (unsigned i = 0; i < count; ++i) rows[i] = base + (info.output_scanline + i) * stride + left * 4;
            if (jpeg_read_scanlines(&info, rows, count) == 0) {
                jpeg_abort_decompress(&info);
                return false;
            }
        }
        // What lies below the window is never looked at.
        if (info.output_scanline < info.output_height) {
            jpeg_abort_decompress(&info);
        } else {
            jpeg_finish_decompress(&info);
        }
        return true;
    }
};

V4L2FrameDecoder::V4L2FrameDecoder() = default;

V4L2FrameDecoder::~V4L2FrameDecoder() = default;

std::pair<int, int> V4L2FrameDecoder::decodedSize(const V4L2Frame& frame, double scale) {
    if (frame.pixelFormat != V4L2_PIX_FMT_MJPEG) return {frame.width, frame.height};
    for (int denominator : scaleDenominators) {
        if (1.0 / denominator >= scale) return {ceilDivide(frame.width, denominator), ceilDivide(frame.height, denominator)};
    }
    return {frame.width, frame.height};
}

bool V4L2FrameDecoder::decode(const V4L2Frame& frame, platform::PixelBuffer& picture, const std::optional<Part>& part) {
    if (!frame.data || frame.width <= 0 || frame.height <= 0 || picture.pixelFormat() != platform::pixel_format::bgra) {
        return false;
    }
    if (frame.pixelFormat == V4L2_PIX_FMT_MJPEG) return decodeJPEG(frame, picture, part);
    if (picture.width() != frame.width || picture.height() != frame.height) return false;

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

bool V4L2FrameDecoder::decodeJPEG(const V4L2Frame& frame, platform::PixelBuffer& picture, const std::optional<Part>& part) {
    if (frame.bytesUsed < 4 || frame.bytesUsed > largestJPEG) return false;
    int denominator = 0;
    for (int candidate : scaleDenominators) {
        if (picture.width() == ceilDivide(frame.width, candidate) && picture.height() == ceilDivide(frame.height, candidate)) {
            denominator = candidate;
        }
    }
    if (denominator == 0) return false;
    const Part whole{0, 0, frame.width, frame.height};
    Part wanted = part.value_or(whole);
    const int x0 = std::clamp(wanted.x, 0, frame.width);
    const int y0 = std::clamp(wanted.y, 0, frame.height);
    const int x1 = std::clamp(wanted.x + wanted.width, x0, frame.width);
    const int y1 = std::clamp(wanted.y + wanted.height, y0, frame.height);
    if (x1 == x0 || y1 == y0) return false;
    const Window window{static_cast<unsigned>(x0 / denominator), static_cast<unsigned>(y0 / denominator),
                        static_cast<unsigned>(ceilDivide(x1, denominator)), static_cast<unsigned>(ceilDivide(y1, denominator))};

    if (!jpeg_) jpeg_ = std::make_unique<Jpeg>();
    platform::PixelBufferLock locked(picture);
    uint8_t* destination = picture.baseAddress();
    if (!destination) return false;
    return jpeg_->decode(frame.data, frame.bytesUsed, frame.width, frame.height, denominator, window, destination,
                         picture.bytesPerRow());
}

}  // namespace lumivane::linux_os
