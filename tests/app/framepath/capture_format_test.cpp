/*
 * Checks how a device format is reduced to a size with one frame rate, and the sentence that
 * reports what the camera is read at. A fake camera supplies the list of formats and the minimum
 * frame duration, while the current size is passed in separately. The report takes its fps from
 * the duration and its largest picture from the list, so either can be bad or absent without
 * touching the other.
 */
#include "app/framepath/capture_format.h"

#include <gtest/gtest.h>

namespace lumivane::framepath {
namespace {

using platform::MediaTime;
using platform::capture::DeviceFormat;

class FakeCamera final : public platform::capture::Device {
public:
    FakeCamera(std::vector<DeviceFormat> formats, MediaTime minFrameDuration)
        : formats_(std::move(formats)), minFrameDuration_(minFrameDuration) {}
    const std::string& uniqueID() const override { return id_; }
    const std::string& localizedName() const override { return id_; }
    std::vector<DeviceFormat> formats() const override { return formats_; }
    // The first listed format counts as the active one. The empty check matters because front() on
    // an empty vector is undefined, and one test below builds a camera with no formats.
    DeviceFormat activeFormat() const override { return formats_.empty() ? DeviceFormat{} : formats_.front(); }
    MediaTime activeVideoMinFrameDuration() const override { return minFrameDuration_; }

private:
    // Serves as both ID and name. The getters return references, so the string has to live as long
    // as the camera.
    std::string id_ = "camera";
    std::vector<DeviceFormat> formats_;
    MediaTime minFrameDuration_;
};

// The default range tops out at 30 fps, whatever frame duration the camera is given.
DeviceFormat format(int width, int height, std::vector<platform::capture::FrameRateRange> ranges = {{1, 30}}) {
    return {platform::pixel_format::yuyv, width, height, std::move(ranges)};
}

TEST(CaptureFormatTest, TakesTheSizeAndTheLargestMaximumFrameRate) {
    // The winning maximum, 60, is in the middle, so taking the first or the last range would fail.
    // With no ranges the rate is 0.
    EXPECT_EQ(CaptureFormat::from(format(1280, 720, {{5, 30}, {60, 60}, {1, 15}})), (CaptureFormat{1280, 720, 60}));
    EXPECT_EQ(CaptureFormat::from(format(640, 480, {})), (CaptureFormat{640, 480, 0}));
}

TEST(CaptureFormatTest, FormatReportTexts) {
    const FakeCamera webcam({format(640, 480), format(1920, 1080), format(1280, 720)}, MediaTime::make(1, 30));
    // All three pictures have 1,440,000 pixels, so the first listed wins. 30000 / 1001 is about
    // 29.97 fps, which is reported as 30.
    const FakeCamera tie({format(1600, 900), format(1200, 1200), format(1440, 1000)}, MediaTime::make(1001, 30000));
    // The format's range still ends at 30, so the expected 60 can only come from the duration.
    const FakeCamera fast({format(1280, 720)}, MediaTime::make(1, 60));
    const FakeCamera halves({format(320, 240)}, MediaTime::make(2, 25));  // 12.5 fps rounds away from zero
    const FakeCamera noFormats({}, MediaTime::make(1, 30));
    const FakeCamera noDuration({format(1280, 720)}, MediaTime::invalidTime());
    const FakeCamera zeroDuration({format(1280, 720)}, MediaTime::make(0, 30));
    const FakeCamera negativeDuration({format(1280, 720)}, MediaTime::make(-1, 30));

    EXPECT_EQ(formatReport(&webcam, 1280, 720),
              "Reading the camera at 1280×720, up to 30 fps. Its largest picture is 1920×1080.");
    EXPECT_EQ(formatReport(&tie, 1600, 900),
              "Reading the camera at 1600×900, up to 30 fps. Its largest picture is 1600×900.");
    EXPECT_EQ(formatReport(&fast, 1280, 720),
              "Reading the camera at 1280×720, up to 60 fps. Its largest picture is 1280×720.");
    EXPECT_EQ(formatReport(&halves, 320, 240),
              "Reading the camera at 320×240, up to 13 fps. Its largest picture is 320×240.");
    // Without formats the sentence about the largest picture is left out, while the size passed in
    // and the rate are still reported.
    EXPECT_EQ(formatReport(&noFormats, 640, 480), "Reading the camera at 640×480, up to 30 fps.");
    EXPECT_EQ(formatReport(&noDuration, 1280, 720),
              "Reading the camera at 1280×720, up to 0 fps. Its largest picture is 1280×720.");
    EXPECT_EQ(formatReport(&zeroDuration, 1280, 720),
              "Reading the camera at 1280×720, up to 0 fps. Its largest picture is 1280×720.");
    EXPECT_EQ(formatReport(&negativeDuration, 1280, 720),
              "Reading the camera at 1280×720, up to 0 fps. Its largest picture is 1280×720.");
    // A null camera is allowed: the rate becomes 0 and no largest picture is named.
    EXPECT_EQ(formatReport(nullptr, 1920, 1080), "Reading the camera at 1920×1080, up to 0 fps.");
}

}  // namespace
}  // namespace lumivane::framepath
