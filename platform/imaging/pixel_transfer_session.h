#pragma once

#include <memory>

#include "platform/base/error.h"
#include "platform/imaging/bilinear_scaler.h"
#include "platform/imaging/scale_geometry.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::platform::imaging {

// Copies a 'BGRA' picture into a 'BGRA' picture of another size: enlarging with a bilinear filter
// of its own (`BilinearScaler`), shrinking with libyuv's box filter. The part of the source used is
// its clean aperture when one is attached (rounded to whole pixels; it must lie inside the
// picture), else the whole picture. The result is opaque (alpha 255 everywhere) and keeps a flat
// colour within 1 of its value: the bilinear filter's weights add up to exactly one, and where
// libyuv's column filter loses 1/128 of every value (its two weights add up to 127/128), the rows it
// scaled are made up for band by band while they are still in cache.
// - letterbox: that part is fitted into the destination whole, centred, aspect kept, and the rest
//   of the destination is made opaque black;
// - cropSourceToCleanAperture: that part fills the whole destination.
// Kept for reuse between frames; one caller at a time (the owner's queue).
class PixelTransferSession {
public:
    enum class ScalingMode { letterbox, cropSourceToCleanAperture };

    static std::unique_ptr<PixelTransferSession> create(ScalingMode mode);

    // None on success. Fails, leaving the destination as it was, when a picture is not 'BGRA', a
    // base address is absent, the aperture reaches outside the source, or after `invalidate`.
    Status transferImage(PixelBuffer& source, PixelBuffer& destination);
    // Ends the session: later transfers fail.
    void invalidate() { invalidated_ = true; }

private:
    explicit PixelTransferSession(ScalingMode mode) : mode_(mode) {}

    // Whether libyuv darkens a scale of this geometry, found once per geometry on a flat row.
    bool darkens(int sourceWidth, int sourceHeight, int width, int height);

    const ScalingMode mode_;
    bool invalidated_ = false;
    ScaleGeometry probed_;
    bool darkens_ = false;
    BilinearScaler scaler_;
};

}  // namespace lumivane::platform::imaging
