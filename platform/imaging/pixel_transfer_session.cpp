#include "platform/imaging/pixel_transfer_session.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// Rows scaled per call, so that making up for the filter finds them in cache.
constexpr int bandRows = 64;

// Makes a scaled row opaque and, where the column filter darkened it, undoes the loss on a flat
// colour: the filter writes floor(v × 127 / 128), which is v − 1 for 1 … 128 and v − 2 above.
using Bytes32 = uint8_t __attribute__((vector_size(32)));

constexpr Bytes32 alphaBytes = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                                0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

template <bool MakeUp>
inline uint8_t finished(uint8_t v) {
    return MakeUp ? static_cast<uint8_t>(v + (v != 0 ? 1 : 0) + (v >= 127 ? 1 : 0)) : v;
}

// `count` bytes from `from` to `to` (which may be the same row), made opaque and, with MakeUp,
// with the filter's loss undone. A true comparison is all ones: subtracting it adds 1.
template <bool MakeUp>
__attribute__((target_clones("avx2", "default"))) void finishRow(const uint8_t* from, uint8_t* to, size_t count) {
    constexpr Bytes32 zero = {};
    const Bytes32 belowHalf = zero + uint8_t{126};
    size_t i = 0;
    for (; i + sizeof(Bytes32) <= count; i += sizeof(Bytes32)) {
        Bytes32 v;
        std::memcpy(&v, from + i, sizeof v);
        if constexpr (MakeUp) v = v - reinterpret_cast<Bytes32>(v != zero) - reinterpret_cast<Bytes32>(v > belowHalf);
        v |= alphaBytes;
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < count; ++i) to[i] = (i & 3) == 3 ? uint8_t{255} : finished<MakeUp>(from[i]);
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

bool PixelTransferSession::darkens(int sourceWidth, int sourceHeight, int width, int height) {
    const ScaleGeometry geometry{sourceWidth, sourceHeight, width, height};
    if (geometry == probed_) return darkens_;
    probed_ = geometry;
    // A white picture (every row the same row) scaled into one row of the destination.
    std::vector<uint8_t> row(static_cast<size_t>(sourceWidth) * 4 + 64, 255);
    std::vector<uint8_t> out(static_cast<size_t>(width) * 4, 0);
    const int x = width / 2;
    const int y = height / 2;
    const bool scaled = libyuv::ARGBScaleClip(row.data(), 0, sourceWidth, sourceHeight, out.data(), 0, width, height,
                                              x, y, 1, 1, libyuv::kFilterBox) == 0;
    darkens_ = scaled && out[static_cast<size_t>(x) * 4] == 253;
    return darkens_;
}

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
    const auto rowBytes = static_cast<size_t>(placement.width) * 4;
    if (region->width == placement.width && region->height == placement.height) {
        // Nothing to scale: one opaque copy.
        for (int r = 0; r < placement.height; ++r) {
            finishRow<false>(origin + static_cast<size_t>(r) * srcStride, target + static_cast<size_t>(r) * dstStride,
                             rowBytes);
        }
        return std::nullopt;
    }
    if (BilinearScaler::enlarges(region->width, region->height, placement.width, placement.height)) {
        scaler_.scale(origin, srcStride, region->width, region->height, target, dstStride, placement.width,
                      placement.height);
        return std::nullopt;
    }
    const bool makeUp = darkens(region->width, region->height, placement.width, placement.height);
    for (int y = 0; y < placement.height; y += bandRows) {
        const int rows = std::min(bandRows, placement.height - y);
        libyuv::ARGBScaleClip(origin, srcStride, region->width, region->height, target, dstStride, placement.width,
                              placement.height, 0, y, placement.width, rows, libyuv::kFilterBox);
        for (int r = y; r < y + rows; ++r) {
            uint8_t* row = target + static_cast<size_t>(r) * dstStride;
            if (makeUp) {
                finishRow<true>(row, row, rowBytes);
            } else {
                finishRow<false>(row, row, rowBytes);
            }
        }
    }
    return std::nullopt;
}

}  // namespace lumivane::platform::imaging
