#pragma once

#include <spa/param/video/format-utils.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

// The frames of the virtual camera bench: a canvas (1920 × 1080, 4 bytes a pixel) whose every row
// starts with a stamp — a mark, the frame's number and the moment it was handed on (the
// monotonic clock, which every process on the machine shares) — so that a reader can tell each
// frame's age, whether frames were lost, and whether one is torn (rows of different frames).
namespace lumivane::bench {

inline constexpr int frameWidth = 1920;
inline constexpr int frameHeight = 1080;
inline constexpr size_t frameStride = frameWidth * 4;
inline constexpr size_t frameBytes = frameStride * frameHeight;
inline constexpr uint64_t stampMark = 0x314843454e45564cull;

struct Stamp {
    uint64_t mark;
    uint64_t number;
    int64_t handedOnNs;
};

// The frames' format as a stream offers or asks for it: BGRx, 1920 × 1080, 30 per second.
inline const spa_pod* frameFormat(spa_pod_builder& builder) {
    spa_video_info_raw info{};
    info.format = SPA_VIDEO_FORMAT_BGRx;
    info.size = spa_rectangle{frameWidth, frameHeight};
    info.framerate = spa_fraction{30, 1};
    return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

inline int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void stampFrame(uint8_t* frame, size_t stride, uint64_t number, int64_t handedOnNs) {
    const Stamp stamp{stampMark, number, handedOnNs};
    for (int row = 0; row < frameHeight; ++row) std::memcpy(frame + stride * row, &stamp, sizeof stamp);
}

// What a reader finds in a frame: its stamp, and whether every row carries it.
struct Reading {
    Stamp stamp;
    bool whole;
};

inline std::optional<Reading> readFrame(const uint8_t* frame, size_t stride) {
    Stamp first;
    std::memcpy(&first, frame, sizeof first);
    if (first.mark != stampMark) return std::nullopt;
    for (int row = 1; row < frameHeight; ++row) {
        if (std::memcmp(frame + stride * row, &first, sizeof first) != 0) return Reading{first, false};
    }
    return Reading{first, true};
}

}  // namespace lumivane::bench
