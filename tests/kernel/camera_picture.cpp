/*
 * Holds the software webcam's expected colours and turns places and colours of its picture into
 * what a canvas-size BGRA picture should show there. A sample point is chosen as a fraction of the
 * camera's frame, then scaled and shifted by the same centred fit for bars and steps alike. A
 * colour goes one of two ways: through the imaging library's own YUYV conversion, or through the
 * JFIF formula written out here.
 */
#include "tests/kernel/camera_picture.h"

#include <algorithm>
#include <cmath>

#include "platform/imaging/pixel_conversion.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::kernel_test::picture {

namespace {

// Rounds before clamping, so 13.66 becomes 14 and 255.4 stays 255. The limits are long because
// std::clamp needs the type that std::lround returns.
uint8_t clampByte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

const std::array<Yuv, 8> bars{{{235, 128, 128},
                               {210, 16, 146},
                               {170, 166, 16},
                               {145, 54, 34},
                               {106, 202, 222},
                               {81, 90, 240},
                               {41, 240, 110},
                               {16, 128, 128}}};
const std::array<Yuv, 8> steps{{{16, 128, 128},
                                {47, 128, 128},
                                {78, 128, 128},
                                {110, 128, 128},
                                {141, 128, 128},
                                {172, 128, 128},
                                {204, 128, 128},
                                {235, 128, 128}}};

// The smaller ratio makes the whole picture fit, and what is left over is split evenly on both
// sides. For 640 × 480 the scale is min(3, 2.25) = 2.25, so the picture is 1440 wide, starts at
// 240, and x = 40 lands on 330. The casts drop the fraction.
Point onCanvas(double x, double y, int width, int height) {
    const double scale = std::min(static_cast<double>(canvasWidth) / width, static_cast<double>(canvasHeight) / height);
    const double left = (canvasWidth - width * scale) / 2;
    const double top = (canvasHeight - height * scale) / 2;
    return {static_cast<int>(left + x * scale), static_cast<int>(top + y * scale)};
}

// Bars fill the top two thirds, steps the bottom third; the counter, its digits (to 13 %) and the
// moving square (72 … 82 %) are left out.
Point barCentre(int index, int width, int height) { return onCanvas((index + 0.5) * width / 8, 0.45 * height, width, height); }

// 0.92 lies below the moving square, which ends at 82 %. Step 0 of a 1280 × 720 picture is (80,
// 662.4), on the canvas (120, 993).
Point stepCentre(int index, int width, int height) { return onCanvas((index + 0.5) * width / 8, 0.92 * height, width, height); }

Bgra fromYuyv(Yuv colour) {
    auto source = platform::PixelBuffer::create({.width = 2, .height = 2, .pixelFormat = platform::pixel_format::yuyv});
    auto target = platform::PixelBuffer::create({.width = 2, .height = 2, .pixelFormat = platform::pixel_format::bgra});
    {
        // The lock ends with this block, before the conversion gets the buffer.
        platform::PixelBufferLock locked(*source);
        for (int row = 0; row < 2; ++row) {
            uint8_t* line = source->baseAddress() + row * source->bytesPerRow();
            // Two neighbouring pixels share one U and one V, so four bytes fill a row of two.
            const uint8_t pair[4] = {colour.y, colour.u, colour.y, colour.v};
            std::copy(std::begin(pair), std::end(pair), line);
        }
    }
    platform::imaging::convertPixels(*source, *target);
    platform::PixelBufferLock locked(*target);
    // One pixel stands for the picture, as the four were given the same colour.
    const uint8_t* pixel = target->baseAddress();
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

Bgra fromJpeg(Yuv colour) {
    const double u = colour.u - 128.0;
    const double v = colour.v - 128.0;
    return {clampByte(colour.y + 1.772 * u), clampByte(colour.y - 0.344136 * u - 0.714136 * v),
            clampByte(colour.y + 1.402 * v), 255};
}

}  // namespace lumivane::kernel_test::picture
