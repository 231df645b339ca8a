#include "platform/imaging/bilinear_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace lumivane::platform::imaging {
namespace {

// A straightforward bilinear enlargement in floating point: pixel centres on pixel centres, the
// edges held. The channel value at (x, y) of the destination, from a 'BGRA' source.
double referenceAt(const std::vector<uint8_t>& source, int stride, int sourceWidth, int sourceHeight, int width,
                   int height, int x, int y, int channel) {
    const auto position = [](int i, int count, int sourceCount) {
        return std::clamp((i + 0.5) * sourceCount / count - 0.5, 0.0, sourceCount - 1.0);
    };
    const double sx = position(x, width, sourceWidth);
    const double sy = position(y, height, sourceHeight);
    const int x0 = static_cast<int>(sx);
    const int y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, sourceWidth - 1);
    const int y1 = std::min(y0 + 1, sourceHeight - 1);
    const auto at = [&](int px, int py) {
        return static_cast<double>(source[static_cast<size_t>(py) * stride + static_cast<size_t>(px) * 4 + channel]);
    };
    const double fx = sx - x0;
    const double fy = sy - y0;
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Random pictures (alpha included) through one scaler, geometry after geometry, each scaled twice
// with different content: every pixel is opaque and within 2 of the reference (the filter weighs
// columns in 128ths). The source ends exactly where the picture ends, so a read past its last
// pixel is caught under AddressSanitizer; the destination rows are padded.
TEST(BilinearScalerTest, EnlargesLikeAReferenceFilterAndMakesEveryPixelOpaque) {
    struct Case {
        int sourceWidth;
        int sourceHeight;
        int width;
        int height;
    };
    const Case cases[] = {
        {1, 1, 5, 3},       // one pixel
        {1, 7, 9, 13},      // one column
        {7, 1, 20, 3},      // one row
        {2, 2, 3, 3},       // the smallest pair
        {3, 5, 3, 11},      // taller only
        {5, 3, 17, 3},      // wider only
        {17, 9, 17, 9},     // the same size
        {13, 7, 61, 29},    // odd sizes, a part of a step left over
        {33, 19, 64, 36},   // nearly twice
        {64, 36, 192, 108}, // three times
        {96, 54, 144, 81},  // one and a half times
    };
    std::mt19937 random(7);
    BilinearScaler scaler;
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            // The part scaled is the bottom-right corner of a larger picture.
            const int stride = (c.sourceWidth + 3) * 4;
            const int margin = 2;
            std::vector<uint8_t> picture(static_cast<size_t>(stride) * (c.sourceHeight + margin));
            for (uint8_t& byte : picture) byte = static_cast<uint8_t>(random());
            const size_t originOffset = static_cast<size_t>(stride) * margin + 3 * 4;
            // Only the bytes up to the part's last pixel exist.
            picture.resize(originOffset + static_cast<size_t>(stride) * (c.sourceHeight - 1) + c.sourceWidth * 4);
            picture.shrink_to_fit();
            const std::vector<uint8_t> part = [&] {
                std::vector<uint8_t> copy(static_cast<size_t>(stride) * c.sourceHeight);
                std::copy(picture.begin() + static_cast<ptrdiff_t>(originOffset), picture.end(), copy.begin());
                return copy;
            }();
            const int destinationStride = c.width * 4 + 12;
            std::vector<uint8_t> destination(static_cast<size_t>(destinationStride) * c.height, 7);

            scaler.scale(picture.data() + originOffset, stride, c.sourceWidth, c.sourceHeight, destination.data(),
                         destinationStride, c.width, c.height);

            int opaque = 0;
            int far = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const uint8_t* p = destination.data() + static_cast<size_t>(y) * destinationStride + x * 4;
                    opaque += p[3] == 255;
                    for (int channel = 0; channel < 3; ++channel) {
                        const double expected = referenceAt(part, stride, c.sourceWidth, c.sourceHeight, c.width,
                                                            c.height, x, y, channel);
                        if (std::abs(p[channel] - expected) > 2) {
                            ADD_FAILURE() << c.sourceWidth << "×" << c.sourceHeight << " → " << c.width << "×"
                                          << c.height << " at " << x << "," << y << " channel " << channel << ": "
                                          << int(p[channel]) << ", expected " << expected;
                            ++far;
                        }
                    }
                    if (far > 3) return;
                }
            }
            EXPECT_EQ(opaque, c.width * c.height) << c.sourceWidth << "×" << c.sourceHeight;
            // The padding after each row is left alone.
            EXPECT_EQ(destination[static_cast<size_t>(c.width) * 4], 7);
        }
    }
}

}  // namespace
}  // namespace lumivane::platform::imaging
