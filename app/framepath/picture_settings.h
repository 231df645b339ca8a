#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::framepath {

// A camera's saved profile: control id → list of integers.
using ProfileValues = std::map<std::string, std::vector<int>>;

// The window of a camera picture that covers the canvas: the scale from camera pixels to canvas
// pixels, the window's size in camera pixels (always 16:9) and its centre, with y counted upward
// from the bottom of the picture. Value type.
struct PictureWindow {
    double scale = 0;
    double width = 0;
    double height = 0;
    double centreX = 0;
    double centreY = 0;
};

// The digital zoom and pan that work with any camera: `zoom` in percent of the fitted picture
// (100 … `maxZoom`), `panX` and `panY` in percent of the slack (−100 … 100; positive moves the
// window right and up), and the highest zoom the user allows (150 … 800). Saved in a camera's
// profile under "soft-zoom", "soft-pan" and "soft-max". Value type.
struct PictureSettings {
    static constexpr int defaultMaxZoom = 200;
    static constexpr int lowestMaxZoom = 150;
    static constexpr int highestMaxZoom = 800;
    static constexpr int panLimit = 100;

    int zoom = 100;
    int panX = 0;
    int panY = 0;
    int maxZoom = defaultMaxZoom;

    // The three profile entries in the order soft-zoom, soft-pan, soft-max; an entry at its
    // default value is none (it is removed from the profile when saved).
    std::array<std::pair<std::string, std::optional<std::vector<int>>>, 3> profileEntries() const;
    // The settings a profile holds, clamped to their limits; missing or malformed entries give
    // the defaults.
    static PictureSettings fromProfileEntries(const ProfileValues& profile);

    // The window on a camera picture of width × height pixels that these settings show.
    PictureWindow window(double width, double height) const;

    friend bool operator==(const PictureSettings&, const PictureSettings&) = default;
};

// A zoom percentage as a factor: "2×" for 200, "1.50×" for 150.
std::string zoomLabel(int percent);

// The highest-zoom choices offered: 150, 200, 300, 400, 600 and 800, with `current` added in
// order when it is none of them.
std::vector<int> maxZoomChoices(int current);

}  // namespace lumivane::framepath
