/*
 * Reduces a tally to a key without counts, so a steady state is logged once however its numbers
 * move.
 */
#include "extension/frame_tally.h"

namespace lumivane::extension {

std::string FrameTally::stateKey() const {
    if (!lastRefusal) return accepted > 0 || refused > 0 ? "accepted" : "no frames";
    // 12 accepted and 18 refused as stale give "some refused: stale"; a later 20 and 10 give the
    // same key, so no new line.
    return std::string(accepted > 0 ? "some" : "all") + " refused: " + lastRefusal->kindText();
}

std::string FrameTally::description() const {
    std::string text = "accepted " + std::to_string(accepted) + ", refused " + std::to_string(refused);
    if (lastRefusal) text += " (last refusal: " + lastRefusal->kindText() + ", " + lastRefusal->description() + ")";
    return text;
}

bool FrameLogState::update(const FrameTally& tally) {
    std::string key = tally.stateKey();
    if (last == key) return false;
    last = std::move(key);
    return true;
}

}  // namespace lumivane::extension
