/*
 * Tests rendering a crop of a picture onto a canvas at a given scale and translation, and the
 * Lanczos weights behind it. Crops and translations count upward from the bottom-left, while
 * pixelAt and fillRect count rows from the top, so the tests convert between the two. Each render
 * returns an optional error, and a successful one must also turn the uncovered canvas black.
 * Expected pixels come from geometry worked out by hand or from a separate LanczosResampler run.
 */
#include "platform/imaging/image_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/imaging/imaging_error.h"
#include "tests/platform/imaging/test_pictures.h"

namespace lumivane::platform::imaging {
namespace {

using testing::Bgra;
using testing::makePicture;
using testing::pixelAt;

constexpr Bgra black{0, 0, 0, 255};
constexpr Bgra teal{160, 120, 20, 255};
constexpr Bgra orange{0, 128, 255, 255};
// Differs from black and from the picture colours, alpha included, so a pixel that render left
// alone can be told from one it cleared.
constexpr Bgra stale{7, 7, 7, 7};

TEST(LanczosAxisTest, WeightsSumToOneAndTapsStayInsideTheSource) {
    for (double scale : {0.3, 0.75, 1.0, 1.5, 2.475, 18.0}) {
        const PixelSpan source{5, 45};
        const int count = static_cast<int>(source.size() * scale);
        const LanczosAxis axis = LanczosAxis::make(count, scale, source.begin, source);
        ASSERT_GT(axis.taps, 0);
        for (int i = 0; i < count; ++i) {
            // Weights lie in one flat array, taps of them for each output pixel, so output i
            // starts at i × taps. They are integers that must sum to exactly 1 << fractionBits, or
            // a flat colour would drift. Since first + taps may not pass source.end, reading that
            // many pixels from first stays inside 5 to 45.
            const auto* w = axis.weights.data() + static_cast<size_t>(i) * axis.taps;
            EXPECT_EQ(std::accumulate(w, w + axis.taps, 0), 1 << LanczosAxis::fractionBits) << scale << " " << i;
            EXPECT_GE(axis.first[static_cast<size_t>(i)], source.begin);
            EXPECT_LE(axis.first[static_cast<size_t>(i)] + axis.taps, source.end);
        }
    }
}

// A flat picture stays flat at any scale, and only the scaled crop is covered: its pixels show the
// colour, every other pixel is black.
TEST(ImageContextTest, ScaledCropKeepsItsColourAndEverythingElseIsBlack) {
    struct Case {
        double scale;
        PixelRect crop;
        int translateX;
        int translateY;
    };
    // A crop edge lands at edge × scale + translation. In the last case columns 4 to 24 become 4 ×
    // 3 - 12 = 0 to 60, and heights 4 to 16 become 0 to 36 from the bottom, which are rows 72 to
    // 107 from the top.
    const Case cases[] = {
        {2.475, {0, 0, 40, 30}, 47, -3},   // enlarged, bars left and right
        {0.6, {10, 5, 60, 40}, 20, 30},    // shrunk, inside the canvas
        {3.0, {4, 4, 20, 12}, -12, -12},   // crop of the middle, touching the canvas's corner
    };
    for (const Case& c : cases) {
        auto source = makePicture(80, 50, pixel_format::bgra, 20);
        testing::fill(*source, teal);
        auto canvas = makePicture(192, 108, pixel_format::bgra, 8);
        testing::fill(*canvas, stale);
        ASSERT_FALSE(ImageContext::create()->render(*source, {c.crop, c.scale, c.translateX, c.translateY}, *canvas));
        // Canvas pixel (X, R from the top) shows the image where its centre maps inside the crop.
        for (int r = 0; r < 108; ++r) {
            for (int x = 0; x < 192; ++x) {
                const double u = (x + 0.5 - c.translateX) / c.scale;
                const double v = (108 - r - 0.5 - c.translateY) / c.scale;  // upward
                const bool inside = u >= c.crop.x && u < c.crop.x + c.crop.width && v >= c.crop.y &&
                                    v < c.crop.y + c.crop.height;
                // The comparison is exact even for enlarged and shrunk crops: weights with an
                // exact sum leave a flat colour unchanged, and the crop's edge must not fade into
                // the black.
                ASSERT_EQ(pixelAt(*canvas, x, r), inside ? teal : black)
                    << "scale " << c.scale << " at " << x << "," << r;
            }
        }
    }
}

TEST(ImageContextTest, AMarkerLandsWhereScaleAndTranslationPutIt) {
    auto source = makePicture(40, 30);
    testing::fill(*source, teal);
    testing::fillRect(*source, 10, 6, 16, 12, orange);  // centre (13, 9) from the top-left
    auto canvas = makePicture(192, 108);
    const double scale = 3;
    const int tx = 30;
    const int ty = -20;
    ASSERT_FALSE(ImageContext::create()->render(*source, {{0, 0, 40, 30}, scale, tx, ty}, *canvas));
    // Upward, the marker's centre is at y = 30 - 9 = 21, so on the canvas at 3 × 21 - 20 = 43 from
    // the bottom, row 108 - 43 = 65 from the top; x = 3 × 13 + 30 = 69.
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 69, 65), orange, 1);
    // Beyond the filter's three lobes (nine canvas pixels) from the marker's edge, the background.
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 69 + 21, 65), teal, 1);
    // The marker's columns 10 to 16 cover canvas columns 60 to 78, so with nine pixels of filter
    // reach its influence ends at 51 and 87. The samples at 48 and 90 lie outside that.
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 69 - 21, 65), teal, 1);
    EXPECT_EQ(pixelAt(*canvas, 29, 65), black);
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 31, 65), teal, 1);
}

TEST(ImageContextTest, UnitScaleCopiesPixelsExactly) {
    auto source = makePicture(20, 10);
    for (int x = 0; x < 20; ++x) {
        testing::fillRect(*source, x, 0, x + 1, 10, {static_cast<uint8_t>(x * 10), 50, 200, 255});
    }
    auto canvas = makePicture(64, 36);
    ASSERT_FALSE(ImageContext::create()->render(*source, {{0, 0, 20, 10}, 1, 5, 7}, *canvas));
    // Bottom row of the source lands 7 rows above the canvas's bottom: rows 19 … 28 from the top.
    EXPECT_EQ(pixelAt(*canvas, 5, 19), (Bgra{0, 50, 200, 255}));
    // The last source column, 19, holds 19 × 10 = 190 and lands at 5 + 19 = 24. The black samples
    // below lie just left of, above and diagonally past the copied area.
    EXPECT_EQ(pixelAt(*canvas, 24, 28), (Bgra{190, 50, 200, 255}));
    EXPECT_EQ(pixelAt(*canvas, 4, 19), black);
    EXPECT_EQ(pixelAt(*canvas, 5, 18), black);
    EXPECT_EQ(pixelAt(*canvas, 25, 29), black);
}

TEST(ImageContextTest, ALargePictureRenderedInTwoHalvesMatchesOneResamplerPass) {
    struct Case {
        int width;
        int height;
        double scale;
    };
    for (const Case c : {Case{1280, 720, 1.5}, Case{2592, 1944, 0.6}}) {
        auto source = makePicture(c.width, c.height);
        sim::TestCard::draw(*source, {}, 0.75);
        auto canvas = makePicture(1920, 1080);
        auto context = ImageContext::create();
        // Subtracting a half before rounding up counts the pixels whose centre lies inside the
        // picture: 2592 × 0.6 = 1555.2 gives 1555.
        const int outWidth = std::min(1920, static_cast<int>(std::ceil(c.width * c.scale - 0.5)));
        const int outHeight = std::min(1080, static_cast<int>(std::lround(c.height * c.scale)));
        // The second case is too tall for the canvas: 1944 × 0.6 is about 1166, cut to 1080. That
        // needs 1080 / 0.6 = 1800 source rows, so the top 144 are left out. The crop says so by
        // its height of 1800 from the bottom, the reference by starting at row 144.
        const int fromRow = c.height - static_cast<int>(std::floor(outHeight / c.scale));
        ASSERT_EQ(context->render(*source, {{0, 0, c.width, c.height - fromRow}, c.scale, 0, 1080 - outHeight}, *canvas),
                  std::nullopt);

        auto reference = makePicture(1920, 1080);
        LanczosResampler alone;
        {
            PixelBufferLock lock(*source);
            PixelBufferLock referenceLock(*reference);
            // The last argument shifts the output so that the picture's bottom meets the bottom of
            // the output: 1080 - 1166.4 = -86.4 puts source row 144 at 144 × 0.6 - 86.4 = 0.
            alone.resample({source->baseAddress(), source->bytesPerRow()}, {0, c.width}, {fromRow, c.height},
                           reference->baseAddress(), reference->bytesPerRow(), {0, outWidth}, {0, outHeight}, c.scale,
                           0, outHeight - c.scale * c.height);
        }
        int different = 0;
        for (int y = 0; y < outHeight; y += 3) {
            for (int x = 0; x < outWidth; x += 3) {
                different += !testing::near(pixelAt(*canvas, x, y), pixelAt(*reference, x, y), 1);
            }
        }
        EXPECT_EQ(different, 0) << c.width;
    }
}

TEST(ImageContextTest, RefusesUnusableRequestsWithoutTouchingTheCanvas) {
    struct Case {
        const char* what;
        FourCC sourceFormat;
        double scale;
        ImagingError error;
    };
    const Case cases[] = {
        {"zero scale", pixel_format::bgra, 0, ImagingError::invalidRequest},
        {"negative scale", pixel_format::bgra, -2, ImagingError::invalidRequest},
        {"not a number", pixel_format::bgra, std::nan(""), ImagingError::invalidRequest},
        {"NV12 source", pixel_format::nv12, 2, ImagingError::unsupportedPixelFormat},
    };
    for (const Case& c : cases) {
        auto source = makePicture(40, 30, c.sourceFormat);
        auto canvas = makePicture(64, 36);
        testing::fill(*canvas, stale);
        const Status status = ImageContext::create()->render(*source, {{0, 0, 40, 30}, c.scale, 0, 0}, *canvas);
        ASSERT_TRUE(status) << c.what;
        EXPECT_EQ(status->code, static_cast<int64_t>(c.error)) << c.what;
        // At scale 2 the picture would cover the whole canvas, so the centre pixel shows whether
        // the NV12 request drew or cleared anything before it was refused.
        EXPECT_EQ(pixelAt(*canvas, 32, 18), stale) << c.what;
    }
}

}  // namespace
}  // namespace lumivane::platform::imaging
