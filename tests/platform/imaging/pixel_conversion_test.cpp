/*
 * Tests convertPixels by sending colours from BGRA into a native format and back, and by giving it
 * pairs it must refuse. The round trip runs once for each format and row padding in the parameter
 * list. Success is an empty optional; a refusal carries an ImagingError code.
 */
#include "platform/imaging/pixel_conversion.h"

#include <gtest/gtest.h>

#include "platform/imaging/imaging_error.h"
#include "tests/platform/imaging/test_pictures.h"

namespace lumivane::platform::imaging {
namespace {

using testing::Bgra;
using testing::makePicture;
using testing::pixelAt;

struct RoundTrip {
    const char* name;
    FourCC format;
    size_t padding;
};

class PixelConversionRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Colours go into the camera's native format and come back as the output delivers them. Blocks
// of 4 × 4 pixels keep chroma subsampling out of the comparison.
TEST_P(PixelConversionRoundTrip, ColoursSurviveWithinASmallTolerance) {
    const std::vector<Bgra> colours{{255, 255, 255, 255}, {0, 0, 0, 255},     {0, 0, 255, 255},   {0, 255, 0, 255},
                                    {255, 0, 0, 255},     {0, 128, 255, 255}, {128, 128, 128, 255}, {40, 200, 90, 255}};
    auto original = makePicture(32, 4, pixel_format::bgra, GetParam().padding);
    for (size_t i = 0; i < colours.size(); ++i) {
        testing::fillRect(*original, static_cast<int>(i) * 4, 0, static_cast<int>(i) * 4 + 4, 4, colours[i]);
    }
    auto native = makePicture(32, 4, GetParam().format, GetParam().padding);
    auto back = makePicture(32, 4, pixel_format::bgra, GetParam().padding);
    ASSERT_FALSE(convertPixels(*original, *native));
    ASSERT_FALSE(convertPixels(*native, *back));
    for (size_t i = 0; i < colours.size(); ++i) {
        // Sampling one pixel in from the block's top-left corner keeps clear of neighbouring
        // colours. The tolerance of 6 leaves room for rounding to 8 bits on the way into YUV and
        // back.
        EXPECT_PRED3(testing::near, pixelAt(*back, static_cast<int>(i) * 4 + 1, 1), colours[i], 6) << "colour " << i;
    }
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Formats, PixelConversionRoundTrip,
                         ::testing::Values(RoundTrip{"yuyv", pixel_format::yuyv, 0},
                                           RoundTrip{"yuyvPadded", pixel_format::yuyv, 24},
                                           RoundTrip{"nv12", pixel_format::nv12, 0},
                                           RoundTrip{"nv12Padded", pixel_format::nv12, 40},
                                           RoundTrip{"bgraPadded", pixel_format::bgra, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelConversionTest, RefusesWhatItCannotConvertAndLeavesTheDestinationAlone) {
    auto source = makePicture(8, 8, pixel_format::yuyv);
    auto other = makePicture(8, 8, pixel_format::nv12);
    // Each of these formats converts to and from BGRA in the round trip, but there is no direct
    // way from one to the other.
    EXPECT_EQ(convertPixels(*source, *other)->code, static_cast<int64_t>(ImagingError::unsupportedPixelFormat));

    auto bgra = makePicture(8, 8);
    auto smaller = makePicture(4, 8);
    testing::fill(*smaller, {1, 2, 3, 4});
    // A conversion does not scale or crop, so a destination of half the width is refused before a
    // pixel is written.
    EXPECT_EQ(convertPixels(*bgra, *smaller)->code, static_cast<int64_t>(ImagingError::sizeMismatch));
    EXPECT_EQ(pixelAt(*smaller, 0, 0), (Bgra{1, 2, 3, 4}));

    // The sizes match and YUYV to BGRA is a supported pair, which leaves the missing base address
    // as the reason to refuse.
    auto hidden = PixelBuffer::create({.width = 8, .height = 8, .pixelFormat = pixel_format::bgra, .addressable = false});
    EXPECT_EQ(convertPixels(*source, *hidden)->code, static_cast<int64_t>(ImagingError::noBaseAddress));
}

}  // namespace
}  // namespace lumivane::platform::imaging
