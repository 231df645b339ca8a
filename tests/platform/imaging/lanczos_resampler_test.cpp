#include "platform/imaging/lanczos_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace lumivane::platform::imaging {
namespace {

// Random pictures (alpha included) resampled, compared with the same filter computed directly in
// floating point from the axes' weights: across, clamped to the channel's range, then down. The
// source part is the picture's bottom-right corner and the picture ends with its last pixel, so a
// read past the part is caught under AddressSanitizer. Every output pixel is opaque and within 1.
TEST(LanczosResamplerTest, MatchesTheFilterComputedDirectly) {
    struct Case {
        int sourceWidth;  // of the part used
        int sourceHeight;
        double scale;
    };
    const Case cases[] = {
        {1, 4, 3.0},     // one column
        {2, 3, 2.5},     // one pair
        {3, 3, 0.7},     // shrinking to a pixel or two
        {5, 9, 1.5},     // a part of a group of four left over
        {7, 5, 1.7},     // three left over
        {11, 6, 0.55},
        {17, 11, 0.45},  // wide taps
        {33, 7, 0.8},
        {61, 13, 2.2},
        {64, 8, 0.6},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        const int margin = 3;
        const int width = c.sourceWidth + margin;
        const int height = c.sourceHeight + margin;
        const size_t stride = static_cast<size_t>(width) * 4 + 8;
        std::vector<uint8_t> picture(stride * (height - 1) + static_cast<size_t>(width) * 4);
        for (uint8_t& byte : picture) byte = static_cast<uint8_t>(random());
        const PixelSpan sourceColumns{margin, width};
        const PixelSpan sourceRows{margin, height};
        const int outWidth = std::max(1, static_cast<int>(c.sourceWidth * c.scale));
        const int outHeight = std::max(1, static_cast<int>(c.sourceHeight * c.scale));
        // The part's top-left corner lands on output (1, 2), which the columns and rows start at.
        const double shiftX = 1 - margin * c.scale;
        const double shiftY = 2 - margin * c.scale;
        const PixelSpan columns{1, 1 + outWidth};
        const PixelSpan rows{2, 2 + outHeight};
        const size_t outStride = static_cast<size_t>(outWidth + 3) * 4;
        std::vector<uint8_t> out(outStride * (outHeight + 3), 7);

        LanczosResampler resampler;
        resampler.resample({picture.data(), stride}, sourceColumns, sourceRows, out.data(), outStride, columns, rows,
                           c.scale, shiftX, shiftY);

        const LanczosAxis across = LanczosAxis::make(outWidth, c.scale, (columns.begin - shiftX) / c.scale, sourceColumns);
        const LanczosAxis down = LanczosAxis::make(outHeight, c.scale, (rows.begin - shiftY) / c.scale, sourceRows);
        const double one = 1 << LanczosAxis::fractionBits;
        int far = 0;
        for (int y = 0; y < outHeight; ++y) {
            for (int x = 0; x < outWidth; ++x) {
                const uint8_t* p = out.data() + (rows.begin + y) * outStride + (columns.begin + x) * 4;
                EXPECT_EQ(p[3], 255) << x << "," << y;
                for (int channel = 0; channel < 3; ++channel) {
                    double value = 0;
                    for (int t = 0; t < down.taps; ++t) {
                        const int row = down.first[static_cast<size_t>(y)] + t;
                        double filtered = 0;
                        for (int s = 0; s < across.taps; ++s) {
                            const int column = across.first[static_cast<size_t>(x)] + s;
                            filtered += across.weights[static_cast<size_t>(x) * across.taps + s] / one *
                                        picture[static_cast<size_t>(row) * stride + static_cast<size_t>(column) * 4 +
                                                channel];
                        }
                        value += down.weights[static_cast<size_t>(y) * down.taps + t] / one *
                                 std::clamp(filtered, 0.0, 255.0);
                    }
                    value = std::clamp(value, 0.0, 255.0);
                    if (std::abs(p[channel] - value) > 1 && ++far <= 3) {
                        ADD_FAILURE() << c.sourceWidth << "×" << c.sourceHeight << " at " << c.scale << ": " << x << ","
                                      << y << " channel " << channel << " is " << int(p[channel]) << ", expected "
                                      << value;
                    }
                }
            }
        }
        // Nothing outside the columns and rows asked for is written.
        EXPECT_EQ(out[(rows.begin * outStride)], 7) << c.sourceWidth;
        EXPECT_EQ(out[(rows.end * outStride) + columns.begin * 4], 7) << c.sourceWidth;
    }
}

}  // namespace
}  // namespace lumivane::platform::imaging
