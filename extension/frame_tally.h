#pragma once

#include <optional>
#include <string>

#include "extension/frame_verdict.h"

namespace lumivane::extension {

// The counts of sink buffers judged since the last once-a-second look. Value type.
struct FrameTally {
    int64_t accepted = 0;
    int64_t refused = 0;
    std::optional<FrameVerdict> lastRefusal;

    void reset() { *this = FrameTally{}; }
    // The short text that decides whether a log line is due ("accepted", "some refused: stale", …).
    std::string stateKey() const;
    // The text logged ("accepted 12, refused 18 (last refusal: stale, 734 ms old)").
    std::string description() const;
};

// The state key of the last tally logged. Value type.
struct FrameLogState {
    std::optional<std::string> last;

    // True when the tally's key differs from the last one logged, which it then becomes.
    bool update(const FrameTally& tally);
};

}  // namespace lumivane::extension
