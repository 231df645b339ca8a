/*
 * Converts zoom and pan between the saved profile and the settings value, and works out which part
 * of a picture they show. Loading clamps what it reads, while the window calculation uses the
 * fields as they are. The label and choice helpers at the end depend only on their arguments.
 */
#include "app/framepath/picture_settings.h"

#include <algorithm>

#include "app/framepath/canvas.h"
#include "platform/base/number_text.h"

namespace lumivane::framepath {

namespace {

constexpr const char* zoomKey = "soft-zoom";
constexpr const char* panKey = "soft-pan";
constexpr const char* maxKey = "soft-max";

// The result points into the profile, so it is valid only while that entry exists.
const std::vector<int>* entry(const ProfileValues& profile, const char* key) {
    auto found = profile.find(key);
    return found == profile.end() ? nullptr : &found->second;
}

}  // namespace

std::array<std::pair<std::string, std::optional<std::vector<int>>>, 3> PictureSettings::profileEntries() const {
    return {{
        {zoomKey, zoom != 100 ? std::optional(std::vector<int>{zoom}) : std::nullopt},
        {panKey, panX != 0 || panY != 0 ? std::optional(std::vector<int>{panX, panY}) : std::nullopt},
        {maxKey, maxZoom != defaultMaxZoom ? std::optional(std::vector<int>{maxZoom}) : std::nullopt},
    }};
}

PictureSettings PictureSettings::fromProfileEntries(const ProfileValues& profile) {
    PictureSettings settings;
    // The highest zoom is read first because the zoom below is limited by it: a saved zoom of 500
    // with no saved maximum becomes 200.
    if (const auto* max = entry(profile, maxKey); max != nullptr && !max->empty()) {
        settings.maxZoom = std::clamp(max->front(), lowestMaxZoom, highestMaxZoom);
    }
    if (const auto* zoom = entry(profile, zoomKey); zoom != nullptr && !zoom->empty()) {
        const int value = zoom->front();
        settings.zoom = value <= 100 ? 100 : value > settings.maxZoom ? settings.maxZoom : value;
    }
    // A list that does not hold exactly two values is ignored whole, leaving both pans at 0.
    if (const auto* pan = entry(profile, panKey); pan != nullptr && pan->size() == 2) {
        settings.panX = std::clamp((*pan)[0], -panLimit, panLimit);
        settings.panY = std::clamp((*pan)[1], -panLimit, panLimit);
    }
    return settings;
}

PictureWindow PictureSettings::window(double width, double height) const {
    // Both sizes must be above zero, since they are divisors. For 1280 × 720 at zoom 200, fit is
    // 1.5 and scale 3, so the window is 640 × 360.
    const double fit = std::min(canvas::width / width, canvas::height / height);
    const double scale = fit * zoom / 100;
    const double windowWidth = canvas::width / scale;
    const double windowHeight = canvas::height / scale;
    // A window wider than the picture, as with 640 × 480 at zoom 100, gives no slack, so panning
    // cannot move it off centre.
    const double slackX = std::max(0.0, width - windowWidth);
    // With 1280 × 720 at zoom 200 the horizontal slack is 640; panX 100 puts the centre at 640 +
    // 320 = 960, and the window's right edge meets the picture's at 1280.
    const double slackY = std::max(0.0, height - windowHeight);
    return {scale, windowWidth, windowHeight, width / 2 + panX / 100.0 * slackX / 2,
            height / 2 + panY / 100.0 * slackY / 2};
}

std::string zoomLabel(int percent) {
    if (percent % 100 == 0) return std::to_string(percent / 100) + "×";
    return platform::fixedText(percent / 100.0, 2) + "×";
}

std::vector<int> maxZoomChoices(int current) {
    std::vector<int> choices{150, 200, 300, 400, 600, 800};
    if (std::find(choices.begin(), choices.end(), current) == choices.end()) {
        // The list is already sorted, so inserting at the upper bound keeps it so: 250 lands
        // between 200 and 300.
        choices.insert(std::upper_bound(choices.begin(), choices.end(), current), current);
    }
    return choices;
}

}  // namespace lumivane::framepath
