/*
 * Reads a node's formats through nested driver enumerations, pixel format, then size, then
 * interval, and picks the one to capture at. Each enumeration asks for index 0, 1, 2 and so on
 * until the driver refuses or the limit is reached, so a failing descriptor simply yields a
 * shorter or empty list. The choice works on the finished list alone and needs no descriptor. It
 * relies on the size bounds applied while listing to keep its arithmetic small.
 */
#include "platform/linux/v4l2_format.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <tuple>

namespace lumivane::linux_os {

namespace {

// Ends each enumeration even if a driver never reports the end of its list.
constexpr uint32_t listLimit = 64;
constexpr int smallestSide = 16;
constexpr int largestSide = 8192;
constexpr int canvasWidth = 1920;
constexpr int canvasHeight = 1080;
// Slightly under 30 so that 30000/1001, about 29.97 frames per second, still qualifies.
constexpr double wantedFrameRate = 29.5;

bool plausibleSize(uint32_t width, uint32_t height) {
    // The upper bound also makes the later casts to int lossless and keeps the largest area at
    // 8192 × 8192 = 67,108,864, within a 32-bit long.
    return width >= smallestSide && width <= largestSide && height >= smallestSide && height <= largestSide;
}

std::vector<FrameInterval> intervalsOf(SystemCalls& calls, int fd, uint32_t pixelFormat, uint32_t width,
                                       uint32_t height, bool& stepwise) {
    std::vector<FrameInterval> intervals;
    stepwise = false;
    for (uint32_t index = 0; index < listLimit; ++index) {
        v4l2_frmivalenum entry{};
        entry.index = index;
        entry.pixel_format = pixelFormat;
        entry.width = width;
        entry.height = height;
        if (retryOnInterrupt([&] { return calls.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &entry); }) < 0) break;
        if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const FrameInterval interval{entry.discrete.numerator, entry.discrete.denominator};
            if (interval.numerator != 0 && interval.denominator != 0) intervals.push_back(interval);
            continue;
        }
        // A stepwise or continuous answer describes the whole range in one entry, so the loop ends
        // after it. If either end has a zero part, the range is dropped and `stepwise` stays
        // false.
        const FrameInterval shortest{entry.stepwise.min.numerator, entry.stepwise.min.denominator};
        const FrameInterval longest{entry.stepwise.max.numerator, entry.stepwise.max.denominator};
        if (shortest.numerator != 0 && shortest.denominator != 0 && longest.numerator != 0 && longest.denominator != 0) {
            intervals = {shortest, longest};
            stepwise = true;
        }
        break;
    }
    // Highest rate first means shortest interval first. A range is already in that order, and its
    // two positions have fixed meanings.
    if (!stepwise) {
        std::stable_sort(intervals.begin(), intervals.end(),
                         [](const FrameInterval& a, const FrameInterval& b) { return a.rate() > b.rate(); });
    }
    return intervals;
}

}  // namespace

double V4L2Format::maxFrameRate() const {
    // Without intervals the rate is 0, which ranks the format below any with a known rate but does
    // not exclude it.
    double highest = 0;
    for (const auto& interval : intervals) highest = std::max(highest, interval.rate());
    return highest;
}

platform::capture::DeviceFormat V4L2Format::deviceFormat() const {
    platform::capture::DeviceFormat format{appPixelFormat(pixelFormat).value_or(0), width, height, {}};
    if (stepwise && intervals.size() == 2) {
        // Rates run opposite to intervals, so the longest interval gives the lower bound: 1/30 and
        // 1/5 become the range 5 to 30.
        format.videoSupportedFrameRateRanges.push_back({intervals[1].rate(), intervals[0].rate()});
    } else {
        for (const auto& interval : intervals) {
            format.videoSupportedFrameRateRanges.push_back({interval.rate(), interval.rate()});
        }
    }
    return format;
}

std::optional<platform::FourCC> appPixelFormat(uint32_t v4l2PixelFormat) {
    switch (v4l2PixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return platform::pixel_format::yuyv;
        case V4L2_PIX_FMT_NV12:
            return platform::pixel_format::nv12;
        case V4L2_PIX_FMT_MJPEG:
            return platform::pixel_format::mjpeg;
        default:
            return std::nullopt;
    }
}

std::vector<V4L2Format> enumerateFormats(SystemCalls& calls, int fd) {
    std::vector<V4L2Format> formats;
    for (uint32_t index = 0; index < listLimit; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryOnInterrupt([&] { return calls.ioctl(fd, VIDIOC_ENUM_FMT, &description); }) < 0) break;
        // Skipped before any size is asked for; the loop goes on, since readable formats may
        // follow an unreadable one.
        if (!appPixelFormat(description.pixelformat)) continue;
        for (uint32_t sizeIndex = 0; sizeIndex < listLimit; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = description.pixelformat;
            if (retryOnInterrupt([&] { return calls.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size); }) < 0) break;
            // A stepwise or continuous range is offered at its largest size.
            const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
            const uint32_t width = discrete ? size.discrete.width : size.stepwise.max_width;
            const uint32_t height = discrete ? size.discrete.height : size.stepwise.max_height;
            if (plausibleSize(width, height)) {
                V4L2Format format{description.pixelformat, static_cast<int>(width), static_cast<int>(height), {}, false};
                // A format whose intervals cannot be read is still listed, with an empty interval
                // list.
                format.intervals = intervalsOf(calls, fd, description.pixelformat, width, height, format.stepwise);
                formats.push_back(std::move(format));
            }
            if (!discrete) break;
        }
    }
    return formats;
}

std::optional<V4L2Format> bestCaptureFormat(const std::vector<V4L2Format>& formats) {
    if (formats.empty()) return std::nullopt;
    double highest = 0;
    for (const auto& format : formats) highest = std::max(highest, format.maxFrameRate());
    // Capped at the best rate on offer, so at least one format always passes the filter below.
    // With rates of 15 and 10 the bar is 15; with 60 and 30 it is 29.5 and both pass.
    const double wanted = std::min(highest, wantedFrameRate);
    const auto rank = [](const V4L2Format& format) {
        const bool fits = format.width <= canvasWidth && format.height <= canvasHeight;
        const long area = static_cast<long>(format.width) * format.height;
        // Compared last, so it decides only between equal areas: NV12 at 1280 × 720 beats MJPEG at
        // that size, but MJPEG at 1920 × 1080 beats both.
        const bool uncompressed = format.pixelFormat != V4L2_PIX_FMT_MJPEG;
        // Larger is better while it fits; beyond the canvas, smaller is better.
        return std::make_tuple(fits, fits ? area : -area, uncompressed);
    };
    const V4L2Format* best = nullptr;
    for (const auto& format : formats) {
        if (format.maxFrameRate() < wanted) continue;
        // Strictly greater, so among equal ranks the format the driver listed first is kept, even
        // if a later one is faster.
        if (!best || rank(format) > rank(*best)) best = &format;
    }
    return *best;
}

}  // namespace lumivane::linux_os
