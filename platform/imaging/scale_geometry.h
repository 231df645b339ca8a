#pragma once

namespace lumivane::platform::imaging {

// The sizes of one scale: the source part and the destination it fills. Filters keep their
// prepared tables, and the transfer its probe, for as long as the geometry stays the same.
struct ScaleGeometry {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const ScaleGeometry&, const ScaleGeometry&) = default;
};

}  // namespace lumivane::platform::imaging
