#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/four_cc.h"
#include "platform/base/media_time.h"

namespace lumivane::extension {

// The judgement on one buffer taken from the sink. Value type.
struct FrameVerdict {
    struct NotCanvas {
        int width;
        int height;
        platform::FourCC pixelFormat;
        friend bool operator==(const NotCanvas&, const NotCanvas&) = default;
    };
    struct Stale {
        int64_t ageMs;
        friend bool operator==(const Stale&, const Stale&) = default;
    };
    struct Ahead {
        int64_t aheadMs;
        friend bool operator==(const Ahead&, const Ahead&) = default;
    };
    struct Accepted {
        friend bool operator==(const Accepted&, const Accepted&) = default;
    };
    struct NoImage {
        friend bool operator==(const NoImage&, const NoImage&) = default;
    };
    struct NoTime {
        friend bool operator==(const NoTime&, const NoTime&) = default;
    };

    std::variant<NotCanvas, Stale, Ahead, Accepted, NoImage, NoTime> value;

    static FrameVerdict notCanvas(int width, int height, platform::FourCC format) {
        return {NotCanvas{width, height, format}};
    }
    static FrameVerdict stale(int64_t ageMs) { return {Stale{ageMs}}; }
    static FrameVerdict ahead(int64_t aheadMs) { return {Ahead{aheadMs}}; }
    static FrameVerdict accepted() { return {Accepted{}}; }
    static FrameVerdict noImage() { return {NoImage{}}; }
    static FrameVerdict noTime() { return {NoTime{}}; }

    bool isAccepted() const { return std::holds_alternative<Accepted>(value); }

    // The short word for the case ("wrong format", "stale", …).
    std::string kindText() const;
    // The text of the verdict with its payload ("1280x720, format 0x42475241", "734 ms old", …).
    std::string description() const;

    friend bool operator==(const FrameVerdict&, const FrameVerdict&) = default;
};

// What `judge` needs of a buffer's picture.
struct PictureFacts {
    int width;
    int height;
    platform::FourCC pixelFormat;
};

// The largest distance between a frame's presentation time and now that is still accepted.
inline constexpr uint64_t ageLimitNs = 500'000'000;

// Judges a buffer: no picture, then the canvas size and format, then the time. `picture` none
// marks a buffer without a picture; `pts` none a buffer without a usable presentation time.
FrameVerdict judge(std::optional<uint64_t> pts, const std::optional<PictureFacts>& picture, uint64_t now);

// A presentation time as host nanoseconds: none when it is not a finite number, is negative, or
// comes to 2^64 ns or more.
std::optional<uint64_t> nanosecondsOrNil(const platform::MediaTime& time);

}  // namespace lumivane::extension
