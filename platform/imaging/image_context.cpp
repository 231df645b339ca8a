#include "platform/imaging/image_context.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>

#include "platform/imaging/imaging_error.h"

namespace lumivane::platform::imaging {

namespace {

constexpr uint32_t opaqueBlack = 0xFF000000;  // bytes B, G, R, A = 0, 0, 0, 255
// Beyond these the filter tables would grow without bound for no visible use.
constexpr double smallestScale = 1.0 / 64;
constexpr double largestScale = 1024;
// Below this much work (source pixels read plus canvas pixels written) a second thread costs more
// than it saves.
constexpr int64_t workForTwoThreads = 1'500'000;

// The canvas pixels whose centres fall inside [low, high) once mapped: centre c = index + 0.5
// lies at `shift + scale * source`, so index runs from ceil(shift + scale * low - 0.5).
PixelSpan covered(double shift, double scale, int low, int high, int limit) {
    const double begin = std::ceil(shift + scale * low - 0.5);
    const double end = std::ceil(shift + scale * high - 0.5);
    PixelSpan span{static_cast<int>(std::clamp(begin, 0.0, static_cast<double>(limit))),
                   static_cast<int>(std::clamp(end, 0.0, static_cast<double>(limit)))};
    span.end = std::max(span.begin, span.end);
    return span;
}

// Opaque black around the rectangle of columns × rows.
void fillAround(uint8_t* canvas, int stride, int width, int height, PixelSpan columns, PixelSpan rows) {
    if (columns.size() == 0 || rows.size() == 0) {
        libyuv::ARGBRect(canvas, stride, 0, 0, width, height, opaqueBlack);
        return;
    }
    libyuv::ARGBRect(canvas, stride, 0, 0, width, rows.begin, opaqueBlack);
    libyuv::ARGBRect(canvas, stride, 0, rows.end, width, height - rows.end, opaqueBlack);
    libyuv::ARGBRect(canvas, stride, 0, rows.begin, columns.begin, rows.size(), opaqueBlack);
    libyuv::ARGBRect(canvas, stride, columns.end, rows.begin, width - columns.end, rows.size(), opaqueBlack);
}

}  // namespace

Status ImageContext::render(PixelBuffer& source, const ImageRequest& request, PixelBuffer& canvas) {
    if (source.pixelFormat() != pixel_format::bgra || canvas.pixelFormat() != pixel_format::bgra) {
        return imagingError(ImagingError::unsupportedPixelFormat);
    }
    const double scale = request.scale;
    if (!std::isfinite(scale) || scale < smallestScale || scale > largestScale) {
        return imagingError(ImagingError::invalidRequest);
    }
    PixelBufferLock sourceLock(source);
    PixelBufferLock canvasLock(canvas);
    const uint8_t* src = source.baseAddress();
    uint8_t* dst = canvas.baseAddress();
    if (src == nullptr || dst == nullptr) return imagingError(ImagingError::noBaseAddress);

    const int w = source.width();
    const int h = source.height();
    const int canvasWidth = canvas.width();
    const int canvasHeight = canvas.height();
    const auto srcStride = source.bytesPerRow();
    const auto dstStride = canvas.bytesPerRow();

    // The crop inside the picture, in rows counted from the top.
    const int64_t cropRight = static_cast<int64_t>(request.crop.x) + request.crop.width;
    const int64_t cropTop = static_cast<int64_t>(request.crop.y) + request.crop.height;
    const PixelSpan sourceColumns{std::clamp(request.crop.x, 0, w), static_cast<int>(std::clamp<int64_t>(cropRight, 0, w))};
    const PixelSpan sourceRows{h - static_cast<int>(std::clamp<int64_t>(cropTop, 0, h)), h - std::clamp(request.crop.y, 0, h)};

    // Top-down placement: source row r lands at canvas row shiftY + scale * r.
    const double shiftX = request.translateX;
    const double shiftY = canvasHeight - request.translateY - scale * h;
    PixelSpan columns{0, 0};
    PixelSpan rows{0, 0};
    if (sourceColumns.size() > 0 && sourceRows.size() > 0) {
        columns = covered(shiftX, scale, sourceColumns.begin, sourceColumns.end, canvasWidth);
        rows = covered(shiftY, scale, sourceRows.begin, sourceRows.end, canvasHeight);
    }
    fillAround(dst, static_cast<int>(dstStride), canvasWidth, canvasHeight, columns, rows);
    if (columns.size() == 0 || rows.size() == 0) return std::nullopt;

    if (scale == 1) {
        const int fromX = columns.begin - request.translateX;
        const int fromY = rows.begin - static_cast<int>(shiftY);
        libyuv::ARGBCopy(src + static_cast<size_t>(fromY) * srcStride + static_cast<size_t>(fromX) * 4,
                         static_cast<int>(srcStride), dst + static_cast<size_t>(rows.begin) * dstStride +
                                                          static_cast<size_t>(columns.begin) * 4,
                         static_cast<int>(dstStride), columns.size(), rows.size());
        return std::nullopt;
    }
    const LanczosResampler::Plane plane{src, srcStride};
    const int64_t work = static_cast<int64_t>(sourceColumns.size()) * sourceRows.size() +
                         static_cast<int64_t>(columns.size()) * rows.size();
    if (work >= workForTwoThreads && rows.size() >= 2) {
        const int middle = rows.begin + rows.size() / 2;
        std::future<void> lower;
        try {
            lower = std::async(std::launch::async, [&, middle] {
                lowerHalf_.resample(plane, sourceColumns, sourceRows, dst, dstStride, columns, {middle, rows.end},
                                    scale, shiftX, shiftY);
            });
        } catch (const std::system_error&) {
            // No thread to be had: this one does both halves.
        }
        if (lower.valid()) {
            resampler_.resample(plane, sourceColumns, sourceRows, dst, dstStride, columns, {rows.begin, middle},
                                scale, shiftX, shiftY);
            lower.get();
            return std::nullopt;
        }
    }
    resampler_.resample(plane, sourceColumns, sourceRows, dst, dstStride, columns, rows, scale, shiftX, shiftY);
    return std::nullopt;
}

}  // namespace lumivane::platform::imaging
