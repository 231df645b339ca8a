#pragma once

#include <cstdint>
#include <optional>

namespace lumivane::framepath {

// Paces camera frames onto a grid: at most one frame per interval (30 per second, 16 per second
// while only the preview needs frames), frames up to a quarter interval early accepted so that
// camera jitter does not drop every other frame, and the grid restarted from the current time
// after a pause of two intervals. It only decides which frames go on; frames are stamped with the
// clock, not with the grid. Value type; lives on the capture queue.
struct FramePacer {
    static constexpr uint64_t normalIntervalNs = 33'333'333;
    static constexpr uint64_t previewOnlyIntervalNs = 62'500'000;

    // The host time of the last kept frame's grid slot; none before the first frame.
    std::optional<uint64_t> gridNs;

    // Whether the frame that came at `nowNs` (host time) is kept.
    bool admit(uint64_t nowNs, bool previewOnly);
};

}  // namespace lumivane::framepath
