// MJPEG decoded in part: only the rows and columns asked for, and at a fraction of the frame's
// size when that is all the canvas needs; the pixels that are made are those of a whole decode.

#include "platform/linux/v4l2_frame_decoder.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/framepath/camera_capture.h"
#include "platform/sim/test_card.h"

namespace lumivane::linux_os {
namespace {

using Part = V4L2FrameDecoder::Part;

std::vector<uint8_t> jpegOfTestCard(int width, int height, int subsampling) {
    auto card = platform::PixelBuffer::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra});
    sim::TestCard::draw(*card, {}, 1.5);
    platform::PixelBufferLock locked(*card);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, card->baseAddress(), width, static_cast<int>(card->bytesPerRow()), height, TJPF_BGRA, &jpeg,
                &size, subsampling, 90, 0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

V4L2Frame frameOf(const std::vector<uint8_t>& jpeg, int width, int height) {
    return {V4L2_PIX_FMT_MJPEG, width, height, 0, jpeg.data(), jpeg.size()};
}

// A picture every byte of which is 0x5A: what a decode leaves alone stays so.
std::shared_ptr<platform::PixelBuffer> marked(int width, int height) {
    auto picture = platform::PixelBuffer::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra});
    platform::PixelBufferLock locked(*picture);
    for (int y = 0; y < height; ++y) std::memset(picture->baseAddress() + y * picture->bytesPerRow(), 0x5A, width * 4);
    return picture;
}

const uint8_t* pixel(platform::PixelBuffer& picture, int x, int y) {
    return picture.baseAddress() + y * picture.bytesPerRow() + x * 4;
}

TEST(V4L2FrameDecoderTest, APartIsDecodedWithTheWholeFramesPixelsAndNothingFarOutsideItIsTouched) {
    struct Case {
        const char* name;
        int subsampling;
        Part part;
    };
    const Case cases[] = {
        {"zoom 150, centred, 4:2:2", TJSAMP_422, {316, 176, 1288, 728}},
        {"zoom 200, top left, 4:2:2", TJSAMP_422, {0, 0, 964, 544}},
        {"zoom 200, bottom right, odd edges, 4:2:0", TJSAMP_420, {955, 535, 965, 545}},
        {"one row and column", TJSAMP_420, {1001, 700, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = jpegOfTestCard(1920, 1080, c.subsampling);
        const auto frame = frameOf(jpeg, 1920, 1080);
        V4L2FrameDecoder decoder;
        auto whole = marked(1920, 1080);
        ASSERT_TRUE(decoder.decode(frame, *whole));
        auto part = marked(1920, 1080);
        ASSERT_TRUE(decoder.decode(frame, *part, c.part));

        platform::PixelBufferLock lockWhole(*whole);
        platform::PixelBufferLock lockPart(*part);
        for (int y = c.part.y; y < c.part.y + c.part.height; ++y) {
            ASSERT_EQ(std::memcmp(pixel(*part, c.part.x, y), pixel(*whole, c.part.x, y), c.part.width * 4), 0) << "row " << y;
        }
        // Beyond the blocks the part lies in (16 pixels at most on each side), nothing was written.
        const uint8_t untouched[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        const int right = c.part.x + c.part.width + 16;
        const int below = c.part.y + c.part.height + 16;
        const int above = c.part.y - 17;
        if (right < 1920) {
            EXPECT_EQ(std::memcmp(pixel(*part, right, c.part.y), untouched, 4), 0);
        }
        if (below < 1080) {
            EXPECT_EQ(std::memcmp(pixel(*part, c.part.x, below), untouched, 4), 0);
        }
        if (above >= 0) {
            EXPECT_EQ(std::memcmp(pixel(*part, c.part.x, above), untouched, 4), 0);
        }
    }
}

TEST(V4L2FrameDecoderTest, AFrameLargerThanNeededIsDecodedSmallerByTheJpegsOwnScaling) {
    struct Case {
        int width, height;
        double scale;
        int decodedWidth, decodedHeight;
    };
    const Case cases[] = {
        {3840, 2160, 0.5, 1920, 1080},  // 4K at zoom 100: half size is the canvas
        {3840, 2160, 0.75, 3840, 2160},  // 4K at zoom 150: nothing smaller gives the detail
        {1920, 1080, 1.0, 1920, 1080},
        {1280, 720, 0.2, 320, 180},
        {1281, 721, 0.5, 641, 361},  // rounded up, as the library does
        {640, 480, 0.01, 80, 60},     // never below 1/8
    };
    for (const auto& c : cases) {
        const V4L2Frame frame{V4L2_PIX_FMT_MJPEG, c.width, c.height, 0, nullptr, 0};
        EXPECT_EQ(V4L2FrameDecoder::decodedSize(frame, c.scale), (std::pair{c.decodedWidth, c.decodedHeight}));
    }
    const V4L2Frame yuyv{V4L2_PIX_FMT_YUYV, 3840, 2160, 7680, nullptr, 0};
    EXPECT_EQ(V4L2FrameDecoder::decodedSize(yuyv, 0.5), (std::pair{3840, 2160}));

    // Half-size decoding of a 4K frame is close to the whole frame averaged down.
    const auto jpeg = jpegOfTestCard(3840, 2160, TJSAMP_422);
    V4L2FrameDecoder decoder;
    auto whole = marked(3840, 2160);
    ASSERT_TRUE(decoder.decode(frameOf(jpeg, 3840, 2160), *whole));
    auto half = marked(1920, 1080);
    ASSERT_TRUE(decoder.decode(frameOf(jpeg, 3840, 2160), *half));
    platform::PixelBufferLock lockWhole(*whole);
    platform::PixelBufferLock lockHalf(*half);
    long total = 0;
    for (int y = 0; y < 1080; y += 2) {
        for (int x = 0; x < 1920; x += 2) {
            for (int channel = 0; channel < 3; ++channel) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) sum += pixel(*whole, 2 * x + dx, 2 * y + dy)[channel];
                }
                total += std::abs(pixel(*half, x, y)[channel] - sum / 4);
            }
            EXPECT_EQ(pixel(*half, x, y)[3], 255);
        }
    }
    EXPECT_LT(static_cast<double>(total) / (540.0 * 960 * 3), 3.0);
    // A picture of neither size is refused.
    auto odd = marked(1000, 1000);
    EXPECT_FALSE(decoder.decode(frameOf(jpeg, 3840, 2160), *odd));
}

// A frame cut short is refused where it is read; a part above the cut is whole and is shown.
TEST(V4L2FrameDecoderTest, ATruncatedFrameIsRefusedOnlyWhereItIsRead) {
    const auto jpeg = jpegOfTestCard(1920, 1080, TJSAMP_422);
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    const auto frame = frameOf(cut, 1920, 1080);
    V4L2FrameDecoder decoder;
    auto picture = marked(1920, 1080);
    EXPECT_FALSE(decoder.decode(frame, *picture));
    EXPECT_FALSE(decoder.decode(frame, *picture, Part{0, 800, 1920, 280}));
    EXPECT_TRUE(decoder.decode(frame, *picture, Part{0, 0, 1920, 100}));
    // The decoder is whole again after a refusal.
    EXPECT_TRUE(decoder.decode(frameOf(jpeg, 1920, 1080), *picture));
}

// What the engine asks of a camera picture: the window and its margin (y counted from the top),
// the window's scale, and the settings it was asked with.
TEST(V4L2FrameDecoderTest, TheEnginesNeedCoversItsWindowWithTheMarginAndCarriesItsSettings) {
    using framepath::CameraCapture;
    using framepath::PictureSettings;
    const auto whole = CameraCapture::pictureNeed(PictureSettings{}, 3840, 2160);
    EXPECT_EQ((std::vector<int>{whole.x, whole.y, whole.width, whole.height}), (std::vector<int>{0, 0, 3840, 2160}));
    EXPECT_DOUBLE_EQ(whole.scale, 0.5);

    // Zoom 200 panned fully right and up: the top-right quarter and 4 pixels of margin inside.
    const auto corner = CameraCapture::pictureNeed(PictureSettings{200, 100, 100, 200}, 1920, 1080);
    EXPECT_EQ((std::vector<int>{corner.x, corner.y, corner.width, corner.height}),
              (std::vector<int>{956, 0, 964, 544}));
    EXPECT_DOUBLE_EQ(corner.scale, 2.0);
    ASSERT_EQ(corner.attachments.size(), 4u);
    EXPECT_EQ(std::get<int64_t>(corner.attachments[0].second), 200);
    EXPECT_EQ(std::get<int64_t>(corner.attachments[1].second), 100);
}

}  // namespace
}  // namespace lumivane::linux_os
