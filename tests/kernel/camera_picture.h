#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The kernel VM's software webcam's picture as it reaches the canvas: 8 colour bars over 8 grey
// steps (default controls), a 16-cell frame-counter strip in its top rows, fitted into the
// 1920 × 1080 canvas with black bars at zoom 100. Pure functions; any thread.
namespace lumivane::kernel_test::picture {

inline constexpr int canvasWidth = 1920;
inline constexpr int canvasHeight = 1080;

struct Yuv {
    uint8_t y, u, v;
};
// Left to right, as the camera sends them (video range).
extern const std::array<Yuv, 8> bars;
extern const std::array<Yuv, 8> steps;

struct Point {
    int x = 0;
    int y = 0;
};
// Where the point (x, y) of the camera's `width` × `height` picture lands on the canvas.
Point onCanvas(double x, double y, int width, int height);
// The middle of bar or step `index` (0 … 7) on the canvas, away from the counter, the digits and
// the moving square.
Point barCentre(int index, int width, int height);
Point stepCentre(int index, int width, int height);

// A colour in a BGRA picture.
struct Bgra {
    uint8_t b, g, r, a;
};
// How a camera colour shows after the uncompressed path (the imaging library's YUYV conversion)
// and after JPEG decoding (full-range YCbCr, as JFIF defines it).
Bgra fromYuyv(Yuv colour);
Bgra fromJpeg(Yuv colour);

// The camera's frame number read from its counter strip on a canvas-size picture, given the
// brightness (0 … 255) of a pixel: `luma(x, y)`. None when a cell is neither dark nor bright.
template <typename Luma>
std::optional<uint32_t> frameCounter(Luma luma, int width, int height) {
    const int cell = (width / 20) & ~1;
    const int strip = height / 30;
    uint32_t counter = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const Point at = onCanvas(bit * cell + cell / 2.0, strip / 2.0, width, height);
        const int value = luma(at.x, at.y);
        if (value > 80 && value < 170) return std::nullopt;
        if (value >= 170) counter |= 1u << bit;
    }
    return counter;
}

}  // namespace lumivane::kernel_test::picture
