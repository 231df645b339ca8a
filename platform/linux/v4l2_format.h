#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/capture.h"
#include "platform/linux/system_calls.h"

namespace lumivane::linux_os {

// A time per frame in seconds, as V4L2 gives it: numerator / denominator.
struct FrameInterval {
    uint32_t numerator = 0;
    uint32_t denominator = 0;

    double rate() const { return numerator == 0 ? 0 : static_cast<double>(denominator) / numerator; }
    friend bool operator==(const FrameInterval&, const FrameInterval&) = default;
};

// One picture format of a V4L2 capture node that the app can read (YUYV, NV12 or MJPEG): its
// pixel format, size and frame intervals, shortest first. Value type.
struct V4L2Format {
    uint32_t pixelFormat = 0;  // V4L2_PIX_FMT_*
    int width = 0;
    int height = 0;
    std::vector<FrameInterval> intervals;
    // A stepwise range: `intervals` holds its shortest and longest interval.
    bool stepwise = false;

    double maxFrameRate() const;
    // As the capture framework lists it: the app's four-character code, the size, and one range
    // per discrete rate (or one for a stepwise range).
    platform::capture::DeviceFormat deviceFormat() const;

    friend bool operator==(const V4L2Format&, const V4L2Format&) = default;
};

// The app's four-character code of a V4L2 pixel format it can read; none for any other.
std::optional<platform::FourCC> appPixelFormat(uint32_t v4l2PixelFormat);

// The readable formats of an open capture node, in the order the driver lists them. Every answer
// is bounded and checked: sizes outside 16 … 8192, intervals with a zero part and lists longer
// than 64 entries are left out.
std::vector<V4L2Format> enumerateFormats(SystemCalls& calls, int fd);

// The format a capture runs at: among the formats reaching 30 frames per second (or, when none
// does, those with the highest rate), the largest that fits the 1920 × 1080 canvas (or, when none
// fits, the smallest), an uncompressed one before MJPEG at the same size. None for no formats.
std::optional<V4L2Format> bestCaptureFormat(const std::vector<V4L2Format>& formats);

}  // namespace lumivane::linux_os
