#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/media/pixel_buffer.h"

namespace lumivane::sim {

// The picture settings a synthetic camera applies to what it films, as a UVC camera's own
// controls would. Neutral values leave the test card as drawn. Units:
// - brightness: −1 … 1, added to every channel as a fraction of half the range;
// - contrast, saturation, gain: factors (1 neutral; contrast works about mid-grey);
// - hue: degrees the colours turn;
// - whiteBalanceKelvin: the light the camera corrects for; below the scene's 6500 K the picture
//   turns bluer, above it warmer;
// - zoom: the camera's optical zoom factor, ≥ 1; pan and tilt in degrees of its 60° × 34° view
//   (positive pan looks right, positive tilt looks up).
struct PictureAdjustments {
    double brightness = 0;
    double contrast = 1;
    double saturation = 1;
    double hue = 0;
    double gain = 1;
    double whiteBalanceKelvin = 6500;
    double zoom = 1;
    double panDegrees = 0;
    double tiltDegrees = 0;

    friend bool operator==(const PictureAdjustments&, const PictureAdjustments&) = default;
};

// A colour as bytes in memory order B, G, R, A.
struct Bgra {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
    uint8_t a = 255;

    friend bool operator==(const Bgra&, const Bgra&) = default;
};

// The moving test card the synthetic cameras film: a 16:9 card with eight colour bars (white,
// yellow, cyan, green, magenta, red, blue, black), a dark grid of 16 × 9 square cells, five
// black-rimmed square markers of their own colours (one at the centre, four towards the corners,
// inside the part a 4:3 camera sees)
// and a white square that crosses its lower part every four seconds, on a grey background. A camera
// of another aspect sees more or less of the card rather than a stretched one, so zoom, pan and
// aspect are all visible in a snapshot. Marker positions are fractions of the card's width and
// height from its top-left corner. Stateless; drawing is thread-safe.
class TestCard {
public:
    struct Marker {
        std::string_view name;
        double x;  // centre, fraction of the width
        double y;  // centre, fraction of the height
        Bgra colour;
    };

    static constexpr int barCount = 8;
    static constexpr int gridColumns = 16;
    static constexpr int gridRows = 9;
    static constexpr double markerSize = 1.0 / 12;  // side, fraction of the height
    static constexpr double fieldOfViewDegrees[2] = {60, 34};

    static const std::array<Bgra, barCount>& barColours();
    static const std::array<Marker, 5>& markers();
    static constexpr Bgra background{48, 48, 48, 255};

    // Where a marker's centre lies in a camera picture of this size at neutral adjustments, in
    // pixels from the top-left corner (a pixel's centre is its index + 0.5).
    static std::array<double, 2> markerCentre(const Marker& marker, int width, int height);

    // Draws the card as the camera sees it at `seconds` into a 'BGRA' picture of any size, with
    // the adjustments applied. Does nothing to a picture that is not 'BGRA' or cannot be written.
    static void draw(platform::PixelBuffer& picture, const PictureAdjustments& adjustments, double seconds);
};

}  // namespace lumivane::sim
