/*
 * Gathers what a camera offers into plain format values and words the report from them, the active
 * frame duration and the size passed in.
 */
#include "app/framepath/capture_format.h"

#include <cmath>
#include <cstdint>

namespace lumivane::framepath {

CaptureFormat CaptureFormat::from(const platform::capture::DeviceFormat& format) {
    CaptureFormat result{format.width, format.height, 0};
    // The maximum starts at 0 and only a larger rate replaces it, so a format without ranges keeps
    // 0.
    for (const auto& range : format.videoSupportedFrameRateRanges) {
        if (range.maxFrameRate > result.maxFrameRate) result.maxFrameRate = range.maxFrameRate;
    }
    return result;
}

std::string formatReport(const platform::capture::Device* camera, int width, int height) {
    int64_t frameRate = 0;
    std::vector<CaptureFormat> formats;
    if (camera != nullptr) {
        const double seconds = camera->activeVideoMinFrameDuration().seconds();
        // A zero, negative or non-finite duration leaves the rate at 0 instead of dividing by it;
        // 1/30 s gives 30.
        if (seconds > 0 && std::isfinite(seconds)) frameRate = std::llround(1 / seconds);
        for (const auto& format : camera->formats()) formats.push_back(CaptureFormat::from(format));
    }
    std::string report = "Reading the camera at " + std::to_string(width) + "×" + std::to_string(height) +
                         ", up to " + std::to_string(frameRate) + " fps.";
    if (!formats.empty()) {
        const CaptureFormat* largest = &formats.front();
        for (const auto& format : formats) {
            // The product is taken in 64 bits so that large dimensions cannot overflow int, and
            // the strict comparison keeps the earlier of two equal areas.
            if (static_cast<int64_t>(format.width) * format.height >
                static_cast<int64_t>(largest->width) * largest->height) {
                largest = &format;
            }
        }
        report += " Its largest picture is " + std::to_string(largest->width) + "×" + std::to_string(largest->height) +
                  ".";
    }
    return report;
}

}  // namespace lumivane::framepath
