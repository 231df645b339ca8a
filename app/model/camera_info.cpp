/*
 * Turns what a capture device and the system effects report into name/value text lines. The local
 * helpers each convert one kind of raw value, such as a mode number, a switch or a frame time, and
 * the number texts go through std::to_chars. cameraSettings puts the texts together in a fixed
 * order, and readCameraSettings first looks the device up by its ID. Nothing is kept between
 * calls.
 */
#include "app/model/camera_info.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace lumivane::model {

namespace {

template <typename Number>
std::string decimal(Number value) {
    // A 64-bit integer needs at most 20 characters with its sign, so 32 are enough.
    std::array<char, 32> text{};
    auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    // std::to_chars writes no terminating zero, so the end comes from result.ptr.
    return std::string(text.data(), result.ptr);
}

std::string modeText(int64_t mode, bool hasCustom) {
    switch (mode) {
        case 0:
            return "locked";
        case 1:
            return "auto (once)";
        case 2:
            return "continuous auto";
        case 3:
            // Mode 3 counts only where the caller allows it, as cameraSettings does for the
            // exposure; for focus and white balance it ends as "unknown".
            if (hasCustom) return "custom";
            break;
        default:
            break;
    }
    return "unknown";
}

std::string onOff(bool on) { return on ? "on" : "off"; }

// The rate of one frame time in frames per second; none when the time is invalid or not positive.
std::optional<double> rate(const platform::MediaTime& duration) {
    if (!duration.isNumeric()) return std::nullopt;
    const double seconds = duration.seconds();
    // The negated comparison refuses a NaN as well as zero and negative times.
    if (!(seconds > 0)) return std::nullopt;
    return 1 / seconds;
}

}  // namespace

std::string fourCCText(platform::FourCC code) {
    std::string text;
    // Takes the highest byte first: 0x75736220 gives u, s, b and a space, trimmed to "usb" below.
    for (int shift : {24, 16, 8, 0}) {
        const auto byte = static_cast<uint8_t>(code >> shift);
        if (byte < 32 || byte > 126) return decimal(code);
        text.push_back(static_cast<char>(byte));
    }
    const auto first = text.find_first_not_of(' ');
    // Four spaces pass the byte check but leave no text, so 0x20202020 reads "538976288".
    if (first == std::string::npos) return decimal(code);
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string numberText(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // The bound keeps the cast within int64_t. A whole number of 1e15 or more goes on to the fixed
    // form and gets two decimals.
    if (std::fabs(x) < 1e15 && x == std::round(x)) return decimal(static_cast<int64_t>(x));
    // Large enough for the longest fixed-point double (309 digits before the point).
    std::array<char, 400> text{};
    // Rounding can reach a whole number here: 29.999 reads "30.00", while an exact 30 was returned
    // above as "30".
    auto result = std::to_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed, 2);
    return std::string(text.data(), result.ptr);
}

std::string frameRateText(const platform::capture::Device& device) {
    // The shortest frame time gives the highest rate: 1/30 s is 30 fps, 1/15 s is 15 fps.
    const auto highest = rate(device.activeVideoMinFrameDuration());
    const auto lowest = rate(device.activeVideoMaxFrameDuration());
    if (!highest || !lowest) return "unknown";
    // Close rates show only the higher one: 29.97 and 30 differ by 0.03 and read "30 fps".
    if (std::fabs(*highest - *lowest) < 0.5) return numberText(*highest) + " fps";
    return numberText(*lowest) + "–" + numberText(*highest) + " fps";
}

std::vector<CameraSetting> cameraSettings(const platform::capture::Device& device,
                                          const platform::capture::SystemEffects& effects) {
    const auto format = device.activeFormat();
    std::string rates;
    // A format without ranges leaves the text empty, but its line is still listed.
    for (const auto& range : format.videoSupportedFrameRateRanges) {
        if (!rates.empty()) rates += ", ";
        rates += numberText(range.minFrameRate) + "–" + numberText(range.maxFrameRate);
    }
    return {
        {"Name", device.localizedName()},
        {"Model", device.modelID()},
        {"Unique ID", device.uniqueID()},
        {"Connection", fourCCText(device.transportType())},
        {"Format", decimal(format.width) + "×" + decimal(format.height) + " " + fourCCText(format.mediaSubtype)},
        {"Frame rate", frameRateText(device)},
        {"Frame rates supported", rates},
        {"Exposure mode", modeText(device.exposureMode(), true)},
        {"Focus mode", modeText(device.focusMode(), false)},
        {"White balance mode", modeText(device.whiteBalanceMode(), false)},
        {"Center Stage", onOff(effects.centerStageEnabled)},
        {"Portrait effect", onOff(effects.portraitEffectEnabled)},
        {"Studio Light", onOff(effects.studioLightEnabled)},
    };
}

std::vector<CameraSetting> readCameraSettings(const platform::capture::CaptureSystem& capture, const std::string& id) {
    auto device = capture.deviceWithUniqueID(id);
    if (!device) return {};
    return cameraSettings(*device, capture.systemEffects());
}

}  // namespace lumivane::model
