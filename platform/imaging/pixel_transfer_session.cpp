#include "platform/imaging/pixel_transfer_session.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

#include "platform/imaging/imaging_error.h"

namespace lumivane::platform::imaging {

namespace {

constexpr uint32_t opaqueBlack = 0xFF000000;  // bytes B, G, R, A = 0, 0, 0, 255

struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The part of the source a transfer uses: its clean aperture (centred on the picture's centre
// moved by the offsets, which count right and down), or the whole picture.
std::optional<Region> sourceRegion(const PixelBuffer& source) {
    const Region whole{0, 0, source.width(), source.height()};
    const auto aperture = source.attachments().getAs<CleanAperture>(attachment_key::cleanAperture);
    if (!aperture) return whole;
    const double left = source.width() / 2.0 + aperture->horizontalOffset - aperture->width / 2.0;
    const double top = source.height() / 2.0 + aperture->verticalOffset - aperture->height / 2.0;
    const double edges[4] = {left, top, left + aperture->width, top + aperture->height};
    for (double edge : edges) {
        if (!std::isfinite(edge) || std::abs(edge) > 1 << 20) return std::nullopt;
    }
    // Rounding the edges, not the size, keeps an aperture that touches the picture's edge inside.
    const int x0 = static_cast<int>(std::lround(edges[0]));
    const int y0 = static_cast<int>(std::lround(edges[1]));
    const Region region{x0, y0, static_cast<int>(std::lround(edges[2])) - x0, static_cast<int>(std::lround(edges[3])) - y0};
    if (region.width <= 0 || region.height <= 0 || region.x < 0 || region.y < 0 ||
        region.x + region.width > whole.width || region.y + region.height > whole.height) {
        return std::nullopt;
    }
    return region;
}

// Where a region of this size lands when fitted whole into the destination, centred.
Region letterboxPlacement(const Region& region, int width, int height) {
    const double fit = std::min(static_cast<double>(width) / region.width, static_cast<double>(height) / region.height);
    const int w = std::clamp(static_cast<int>(std::lround(region.width * fit)), 1, width);
    const int h = std::clamp(static_cast<int>(std::lround(region.height * fit)), 1, height);
    return {(width - w) / 2, (height - h) / 2, w, h};
}

void fillBars(uint8_t* dst, int stride, int width, int height, const Region& picture) {
    libyuv::ARGBRect(dst, stride, 0, 0, width, picture.y, opaqueBlack);
    libyuv::ARGBRect(dst, stride, 0, picture.y + picture.height, width, height - picture.y - picture.height,
                     opaqueBlack);
    libyuv::ARGBRect(dst, stride, 0, picture.y, picture.x, picture.height, opaqueBlack);
    libyuv::ARGBRect(dst, stride, picture.x + picture.width, picture.y, width - picture.x - picture.width,
                     picture.height, opaqueBlack);
}

}  // namespace

std::unique_ptr<PixelTransferSession> PixelTransferSession::create(ScalingMode mode) {
    return std::unique_ptr<PixelTransferSession>(new PixelTransferSession(mode));
}

Status PixelTransferSession::transferImage(PixelBuffer& source, PixelBuffer& destination) {
    if (invalidated_) return imagingError(ImagingError::sessionInvalidated);
    if (source.pixelFormat() != pixel_format::bgra || destination.pixelFormat() != pixel_format::bgra) {
        return imagingError(ImagingError::unsupportedPixelFormat);
    }
    const auto region = sourceRegion(source);
    if (!region) return imagingError(ImagingError::apertureOutsidePicture);

    PixelBufferLock sourceLock(source);
    PixelBufferLock destinationLock(destination);
    const uint8_t* src = source.baseAddress();
    uint8_t* dst = destination.baseAddress();
    if (src == nullptr || dst == nullptr) return imagingError(ImagingError::noBaseAddress);
    const int srcStride = static_cast<int>(source.bytesPerRow());
    const int dstStride = static_cast<int>(destination.bytesPerRow());
    const uint8_t* origin = src + static_cast<size_t>(region->y) * srcStride + static_cast<size_t>(region->x) * 4;

    Region placement{0, 0, destination.width(), destination.height()};
    if (mode_ == ScalingMode::letterbox) {
        placement = letterboxPlacement(*region, destination.width(), destination.height());
        fillBars(dst, dstStride, destination.width(), destination.height(), placement);
    }
    uint8_t* target = dst + static_cast<size_t>(placement.y) * dstStride + static_cast<size_t>(placement.x) * 4;
    libyuv::ARGBScale(origin, srcStride, region->width, region->height, target, dstStride, placement.width,
                      placement.height, libyuv::kFilterBox);
    return std::nullopt;
}

}  // namespace lumivane::platform::imaging
