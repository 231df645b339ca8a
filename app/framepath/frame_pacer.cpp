/*
 * Decides frame by frame from one stored grid time.
 */
#include "app/framepath/frame_pacer.h"

namespace lumivane::framepath {

bool FramePacer::admit(uint64_t nowNs, bool previewOnly) {
    const uint64_t interval = previewOnly ? previewOnlyIntervalNs : normalIntervalNs;
    if (!gridNs) {
        gridNs = nowNs;
        return true;
    }
    const uint64_t next = *gridNs + interval;
    // At the normal interval with the grid at 0, frames before 25,000,000 ns are dropped.
    if (nowNs + interval / 4 < next) return false;
    // Stepping to the slot, not the arrival time, keeps jitter from shifting the grid.
    gridNs = nowNs < *gridNs + 2 * interval ? next : nowNs;
    return true;
}

}  // namespace lumivane::framepath
