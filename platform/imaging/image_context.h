#pragma once

#include <memory>

#include "platform/base/error.h"
#include "platform/imaging/lanczos_resampler.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::platform::imaging {

// A rectangle of whole pixels with the origin at the picture's bottom-left corner and y counted
// upward, as the image-filter frameworks count.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What the image path draws into a canvas: a part of the source, scaled about the source's origin,
// moved, laid over opaque black. Coordinates count upward from the bottom, as in `PixelRect`.
struct ImageRequest {
    PixelRect crop;       // the part of the source used; clipped to the picture
    double scale = 1;     // source pixels to canvas pixels; exactly 1 copies without resampling
    int translateX = 0;   // where the source's origin lands on the canvas, after scaling
    int translateY = 0;
};

// The image path's render context: crops, scales with Lanczos-3 (the resampler's tables and rows
// are kept between frames), translates, composites over black and renders into a 'BGRA' canvas.
// A large picture is resampled in two halves at once, the lower on a helper thread for the call's
// duration, so that the worst case uses both cores. Costly to build and to keep; its owner drops
// it when it is not needed for a while. One caller at a time (the owner's queue).
class ImageContext {
public:
    static std::unique_ptr<ImageContext> create() { return std::unique_ptr<ImageContext>(new ImageContext()); }

    // Renders the request into the whole canvas: the scaled part of the source where it lands,
    // opaque black everywhere else. The source is taken as opaque. Fails, leaving the canvas as it
    // was, when a picture is not 'BGRA', a base address is absent, or the scale is not a usable
    // positive number.
    Status render(PixelBuffer& source, const ImageRequest& request, PixelBuffer& canvas);

private:
    ImageContext() = default;

    LanczosResampler resampler_;
    LanczosResampler lowerHalf_;
};

}  // namespace lumivane::platform::imaging
