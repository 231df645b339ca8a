/*
 * Copies or converts a whole picture between two buffers of equal size, with BGRA on at least one
 * side. Sizes and the format pair are checked before either buffer is locked, so a refused request
 * touches no pixels. The pair then selects one libyuv routine.
 */
#include "platform/imaging/pixel_conversion.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include "platform/imaging/imaging_error.h"

namespace lumivane::platform::imaging {

namespace {

int stride(const PixelBuffer& buffer, size_t plane) { return static_cast<int>(buffer.bytesPerRow(plane)); }

}  // namespace

Status convertPixels(PixelBuffer& source, PixelBuffer& destination) {
    if (source.width() != destination.width() || source.height() != destination.height()) {
        return imagingError(ImagingError::sizeMismatch);
    }
    const FourCC from = source.pixelFormat();
    const FourCC to = destination.pixelFormat();
    // BGRA to BGRA counts here as a plain copy; YUYV to NV12 fits neither flag and is refused.
    const bool toBGRA = to == pixel_format::bgra &&
                        (from == pixel_format::bgra || from == pixel_format::yuyv || from == pixel_format::nv12);
    const bool fromBGRA = from == pixel_format::bgra && (to == pixel_format::yuyv || to == pixel_format::nv12);
    if (!toBGRA && !fromBGRA) return imagingError(ImagingError::unsupportedPixelFormat);

    // Both locks come before the base addresses are asked for and stay in scope until the libyuv
    // call has returned.
    PixelBufferLock sourceLock(source);
    PixelBufferLock destinationLock(destination);
    const uint8_t* src = source.baseAddress(0);
    uint8_t* dst = destination.baseAddress(0);
    if (src == nullptr || dst == nullptr) return imagingError(ImagingError::noBaseAddress);
    const int w = source.width();
    const int h = source.height();

    if (to == pixel_format::bgra) {
        switch (from) {
            case pixel_format::bgra:
                // libyuv names ARGB by the little-endian word, so its bytes in memory run B, G, R,
                // A, matching this format.
                libyuv::ARGBCopy(src, stride(source, 0), dst, stride(destination, 0), w, h);
                break;
            case pixel_format::yuyv:
                libyuv::YUY2ToARGB(src, stride(source, 0), dst, stride(destination, 0), w, h);
                break;
            // Only NV12 can arrive here, given the check above; its interleaved chroma is plane 1,
            // with its own stride.
            default:
                libyuv::NV12ToARGB(src, stride(source, 0), source.baseAddress(1), stride(source, 1), dst,
                                   stride(destination, 0), w, h);
                break;
        }
    } else if (to == pixel_format::yuyv) {
        libyuv::ARGBToYUY2(src, stride(source, 0), dst, stride(destination, 0), w, h);
    } else {
        libyuv::ARGBToNV12(src, stride(source, 0), dst, stride(destination, 0), destination.baseAddress(1),
                           stride(destination, 1), w, h);
    }
    return std::nullopt;
}

}  // namespace lumivane::platform::imaging
