/*
 * Tests fitting a picture into a destination of another size, in two modes. Letterbox scales the
 * whole picture, or its clean aperture if one is attached, until it fits and centres it between
 * black bars; the crop mode fills the destination with the aperture. The aperture travels as an
 * attachment on the source, so it is set before transferImage is called. Destinations start out
 * stale where a test must show that each pixel was written, or that a failure wrote none.
 */
#include "platform/imaging/pixel_transfer_session.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/imaging/imaging_error.h"
#include "tests/platform/imaging/test_pictures.h"

namespace lumivane::platform::imaging {
namespace {

using testing::Bgra;
using testing::makePicture;
using testing::pixelAt;
using Mode = PixelTransferSession::ScalingMode;

constexpr Bgra black{0, 0, 0, 255};
constexpr Bgra red{0, 0, 255, 255};
constexpr Bgra green{0, 255, 0, 255};
constexpr Bgra blue{255, 0, 0, 255};
constexpr Bgra white{255, 255, 255, 255};
constexpr Bgra stale{7, 7, 7, 7};

// A 4:3 picture in four quadrants: red top-left, green top-right, blue bottom-left, white
// bottom-right.
std::shared_ptr<PixelBuffer> quadrants(int width, int height, size_t padding = 0) {
    // Rectangles exclude their right and bottom edges, so the four meet at the middle without gap
    // or overlap, and each quadrant can be recognised by its colour.
    auto picture = makePicture(width, height, pixel_format::bgra, padding);
    testing::fillRect(*picture, 0, 0, width / 2, height / 2, red);
    testing::fillRect(*picture, width / 2, 0, width, height / 2, green);
    testing::fillRect(*picture, 0, height / 2, width / 2, height, blue);
    testing::fillRect(*picture, width / 2, height / 2, width, height, white);
    return picture;
}

TEST(PixelTransferSessionTest, LetterboxFitsTheWholePictureCentredWithBlackBars) {
    auto source = quadrants(64, 48, 8);
    auto canvas = makePicture(192, 108, pixel_format::bgra, 16);
    testing::fill(*canvas, stale);
    auto session = PixelTransferSession::create(Mode::letterbox);
    ASSERT_FALSE(session->transferImage(*source, *canvas));

    // 64 × 48 fits as 144 × 108, leaving bars of 24 on either side.
    for (int y : {0, 53, 107}) {
        EXPECT_EQ(pixelAt(*canvas, 0, y), black);
        EXPECT_EQ(pixelAt(*canvas, 23, y), black);
        EXPECT_EQ(pixelAt(*canvas, 168, y), black);
        EXPECT_EQ(pixelAt(*canvas, 191, y), black);
    }
    // The smaller of 192 / 64 = 3 and 108 / 48 = 2.25 sets the scale, so the picture covers
    // columns 24 to 167. The samples sit two pixels inside its corners, where a flipped or
    // mirrored picture would show another colour.
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 26, 2), red, 2);
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 165, 2), green, 2);
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 26, 105), blue, 2);
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 165, 105), white, 2);
}

TEST(PixelTransferSessionTest, CropFillsTheDestinationWithTheCleanAperture) {
    struct Case {
        CleanAperture aperture;
        Bgra expected;
    };
    // Offsets count right and down from the picture's centre.
    const Case cases[] = {
        {{32, 18, -16, -12}, red},
        {{32, 18, 16, -12}, green},
        {{32, 18, -16, 12}, blue},
        {{32, 18, 16, 12}, white},
    };
    // The first aperture is centred at (32 - 16, 24 - 12) = (16, 12) and spans columns 0 to 32 and
    // rows 3 to 21, all red. Its right edge touches green, so the sample at column 191 also shows
    // that the filter does not blend in pixels from outside the aperture. One session serves all
    // cases and must follow the aperture of each new source.
    auto session = PixelTransferSession::create(Mode::cropSourceToCleanAperture);
    for (const Case& c : cases) {
        auto source = quadrants(64, 48);
        source->attachments().set(attachment_key::cleanAperture, c.aperture);
        auto canvas = makePicture(192, 108);
        ASSERT_FALSE(session->transferImage(*source, *canvas));
        for (auto [x, y] : {std::pair{0, 0}, {191, 0}, {96, 54}, {0, 107}, {191, 107}}) {
            EXPECT_PRED3(testing::near, pixelAt(*canvas, x, y), c.expected, 2) << x << "," << y;
        }
    }
}

TEST(PixelTransferSessionTest, LetterboxFitsTheCleanApertureWhenOneIsAttached) {
    auto source = quadrants(64, 48);
    // Centred at (48, 36), the aperture spans columns 40 to 56 and rows 24 to 48, all white. The
    // scale is min(192 / 16, 108 / 24) = 4.5, and (192 - 72) / 2 = 60 puts the picture at columns
    // 60 to 131.
    source->attachments().set(attachment_key::cleanAperture, CleanAperture{16, 24, 16, 12});
    auto canvas = makePicture(192, 108);
    ASSERT_FALSE(PixelTransferSession::create(Mode::letterbox)->transferImage(*source, *canvas));
    // A 2:3 white aperture fits as 72 × 108, centred.
    EXPECT_EQ(pixelAt(*canvas, 59, 54), black);
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 61, 54), white, 2);
    EXPECT_PRED3(testing::near, pixelAt(*canvas, 130, 54), white, 2);
    EXPECT_EQ(pixelAt(*canvas, 132, 54), black);
}

// Every path the capture engine takes: fits at zoom 100 (enlarging 720p and 480p, shrinking a
// large camera) and crops at zooms 150 and 200.
TEST(PixelTransferSessionTest, EveryTransferIsOpaqueAndKeepsAFlatColour) {
    struct Case {
        const char* name;
        int width;
        int height;
        Mode mode;
        std::optional<CleanAperture> aperture;
    };
    // Zoom 150 on 720p asks for an aperture 853.33 wide, so fractional sizes must work. The panned
    // one is centred at (960, 180) and spans columns 640 to 1280 and rows 0 to 360, flush with the
    // picture's top-right corner, where the filter has no pixels beyond the edge.
    const Case cases[] = {
        {"720p fit", 1280, 720, Mode::letterbox, std::nullopt},
        {"480p fit", 640, 480, Mode::letterbox, std::nullopt},
        {"1080p fit", 1920, 1080, Mode::letterbox, std::nullopt},
        {"2592x1944 fit", 2592, 1944, Mode::letterbox, std::nullopt},
        {"720p zoom 150", 1280, 720, Mode::cropSourceToCleanAperture, CleanAperture{1280 / 1.5, 720 / 1.5, 0, 0}},
        {"720p zoom 200 panned", 1280, 720, Mode::cropSourceToCleanAperture, CleanAperture{640, 360, 320, -180}},
        {"1080p zoom 150", 1920, 1080, Mode::cropSourceToCleanAperture, CleanAperture{1280, 720, 0, 0}},
    };
    const Bgra colours[] = {{50, 100, 200, 255}, {0, 1, 128, 255}, {127, 254, 255, 255}};
    for (const auto& c : cases) {
        for (const Bgra colour : colours) {
            auto source = makePicture(c.width, c.height);
            testing::fill(*source, colour);
            // A source whose alpha says otherwise still gives an opaque canvas.
            testing::fillRect(*source, 0, 0, 8, 8, {colour.b, colour.g, colour.r, 0});
            if (c.aperture) source->attachments().set(attachment_key::cleanAperture, *c.aperture);
            auto canvas = makePicture(1920, 1080);
            testing::fill(*canvas, stale);
            auto session = PixelTransferSession::create(c.mode);
            ASSERT_EQ(session->transferImage(*source, *canvas), std::nullopt) << c.name;
            int opaque = 0;
            int wrong = 0;
            for (int y = 0; y < 1080; ++y) {
                for (int x = 0; x < 1920; ++x) {
                    const Bgra p = pixelAt(*canvas, x, y);
                    opaque += p.a == 255;
                    const bool bar = p.b == 0 && p.g == 0 && p.r == 0;
                    // A fit may have bars, so black pixels are passed over there, as is the corner
                    // near the transparent patch. A crop has no bars, so each of its pixels must
                    // match. None of the test colours is black, which keeps the two apart.
                    const bool nearCorner = c.aperture ? false : (x < 40 && y < 40) || bar;
                    if (!nearCorner && !testing::near(p, colour, 1)) ++wrong;
                }
            }
            EXPECT_EQ(opaque, 1920 * 1080) << c.name;
            EXPECT_EQ(wrong, 0) << c.name << " " << int(colour.r) << "," << int(colour.g) << "," << int(colour.b)
                                << " centre " << ::testing::PrintToString(pixelAt(*canvas, 960, 540));
        }
    }
}

TEST(PixelTransferSessionTest, FailsWithoutTouchingTheDestination) {
    struct Case {
        const char* what;
        std::shared_ptr<PixelBuffer> source;
        ImagingError error;
        bool invalidate = false;
    };
    auto outside = quadrants(64, 48);
    // Centred at 32 + 16 = 48 and 40 wide, this aperture reaches from column 28 to 68, past the
    // picture's 64. The next one is too wide at 80, although its height of 45 would fit.
    outside->attachments().set(attachment_key::cleanAperture, CleanAperture{40, 24, 16, 0});
    auto larger = quadrants(64, 48);
    larger->attachments().set(attachment_key::cleanAperture, CleanAperture{80, 45, 0, 0});
    const Case cases[] = {
        {"aperture past the right edge", outside, ImagingError::apertureOutsidePicture},
        {"aperture larger than the picture", larger, ImagingError::apertureOutsidePicture},
        {"YUYV source", makePicture(64, 48, pixel_format::yuyv), ImagingError::unsupportedPixelFormat},
        {"unaddressable source",
         PixelBuffer::create({.width = 64, .height = 48, .pixelFormat = pixel_format::bgra, .addressable = false}),
         ImagingError::noBaseAddress},
        {"invalidated session", quadrants(64, 48), ImagingError::sessionInvalidated, true},
    };
    for (const Case& c : cases) {
        // A new session for each case keeps the invalidated one from affecting others. Its source
        // is a plain BGRA picture, so invalidation is what the last case is refused for.
        auto session = PixelTransferSession::create(Mode::cropSourceToCleanAperture);
        if (c.invalidate) session->invalidate();
        auto canvas = makePicture(192, 108);
        testing::fill(*canvas, stale);
        const Status status = session->transferImage(*c.source, *canvas);
        ASSERT_TRUE(status) << c.what;
        EXPECT_EQ(status->code, static_cast<int64_t>(c.error)) << c.what;
        EXPECT_EQ(pixelAt(*canvas, 96, 54), stale) << c.what;
    }
}

}  // namespace
}  // namespace lumivane::platform::imaging
