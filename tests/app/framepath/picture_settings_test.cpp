/*
 * Checks the zoom and pan settings: the part of the camera picture they select for a 1920 × 1080
 * canvas, their reading from and writing to profile entries, and the texts and choices shown for
 * zoom. Settings are written as zoom, pan across, pan up and highest zoom, with zooms in percent
 * and pans from -100 to 100. Reading brings values into range, and writing omits defaults, so the
 * two must agree on what the defaults are.
 */
#include "app/framepath/picture_settings.h"

#include <gtest/gtest.h>

#include "tests/support/decimal_comma_locale.h"

namespace lumivane::framepath {
namespace {

TEST(PictureSettingsTest, WindowGeometry) {
    struct Case {
        const char* what;
        double w;
        double h;
        PictureSettings settings;
        // In the order scale, width, height, centre x, centre y. All but the scale are in camera
        // pixels, with y counted from the bottom: panning a 720-high picture to the top at zoom
        // 200 gives 360 + 180 = 540.
        PictureWindow expected;
    };
    // The scale is the smaller of 1920 / w and 1080 / h, times the zoom: for 640 × 480 at 150 that
    // is 2.25 × 1.5 = 3.375. Pan moves the centre by its share of half the slack, so at zoom 200 a
    // pan of -50 on 1280 wide gives 640 - 0.5 × 320 = 480. An axis without slack stays centred.
    const Case cases[] = {
        {"16:9 fitted", 1280, 720, {100, 0, 0, 200}, {1.5, 1280, 720, 640, 360}},
        {"16:9 fitted, pan has no slack to use", 1280, 720, {100, 100, -100, 200}, {1.5, 1280, 720, 640, 360}},
        {"4:3 fitted: bars left and right", 640, 480, {100, 0, 0, 200}, {2.25, 1920 / 2.25, 480, 320, 240}},
        {"4:3 at zoom 150", 640, 480, {150, 0, 0, 200}, {3.375, 1920 / 3.375, 320, 320, 240}},
        {"4:3 at zoom 150 panned right", 640, 480, {150, 100, 0, 200},
         {3.375, 1920 / 3.375, 320, 320 + (640 - 1920 / 3.375) / 2, 240}},
        {"4:3 at zoom 150 panned to the bottom", 640, 480, {150, 0, -100, 200}, {3.375, 1920 / 3.375, 320, 320, 160}},
        {"zoom 200 panned to the top right", 1280, 720, {200, 100, 100, 200}, {3, 640, 360, 960, 540}},
        {"zoom 200 panned half left", 1280, 720, {200, -50, 0, 200}, {3, 640, 360, 480, 360}},
        {"1080p at zoom 100 is the canvas", 1920, 1080, {100, 0, 0, 200}, {1, 1920, 1080, 960, 540}},
    };
    for (const Case& c : cases) {
        const PictureWindow window = c.settings.window(c.w, c.h);
        EXPECT_DOUBLE_EQ(window.scale, c.expected.scale) << c.what;
        EXPECT_DOUBLE_EQ(window.width, c.expected.width) << c.what;
        EXPECT_DOUBLE_EQ(window.height, c.expected.height) << c.what;
        EXPECT_DOUBLE_EQ(window.centreX, c.expected.centreX) << c.what;
        EXPECT_DOUBLE_EQ(window.centreY, c.expected.centreY) << c.what;
        // The window keeps the canvas shape even where it is wider than the picture. For 640 × 480
        // at zoom 100 it is about 853 wide, and the excess becomes the bars.
        EXPECT_NEAR(window.width / window.height, 16.0 / 9, 1e-12) << c.what;
    }
    // The worked example: 640 × 480 at zoom 150 panned right puts the centre at about 355.6.
    EXPECT_NEAR((PictureSettings{150, 100, 0, 200}.window(640, 480).centreX), 355.6, 0.05);
}

TEST(PictureSettingsTest, ReadingAProfileClampsEveryValue) {
    struct Case {
        const char* what;
        ProfileValues profile;
        PictureSettings expected;
    };
    // The highest zoom is held to 150 to 800 before it limits the zoom: 100 is raised to 150,
    // which then cuts a zoom of 300 down to 150. Zoom and highest zoom use the first value of
    // their list, but a pan without exactly two values is ignored as a whole.
    const Case cases[] = {
        {"empty profile", {}, {100, 0, 0, 200}},
        {"zoom above the default highest", {{"soft-zoom", {900}}}, {200, 0, 0, 200}},
        {"highest zoom above its limit", {{"soft-max", {1000}}}, {100, 0, 0, 800}},
        {"highest zoom below its limit", {{"soft-max", {100}}, {"soft-zoom", {300}}}, {150, 0, 0, 150}},
        {"zoom below 100", {{"soft-zoom", {-5}}}, {100, 0, 0, 200}},
        {"zoom within a raised highest", {{"soft-zoom", {450}}, {"soft-max", {600}}}, {450, 0, 0, 600}},
        {"first values only", {{"soft-zoom", {175, 999}}, {"soft-max", {300, 1}}}, {175, 0, 0, 300}},
        {"pan clamped per axis", {{"soft-pan", {150, -20}}}, {100, 100, -20, 200}},
        {"pan with three values", {{"soft-pan", {10, 20, 30}}}, {100, 0, 0, 200}},
        {"pan with one value", {{"soft-pan", {10}}}, {100, 0, 0, 200}},
        {"empty lists", {{"soft-zoom", {}}, {"soft-pan", {}}, {"soft-max", {}}}, {100, 0, 0, 200}},
        {"other controls ignored", {{"brightness", {12}}, {"soft-pan", {-100, 100}}}, {100, -100, 100, 200}},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureSettings::fromProfileEntries(c.profile), c.expected) << c.what;
}

TEST(PictureSettingsTest, ProfileEntriesHoldOnlyWhatDiffersFromTheDefaults) {
    using Entries = std::array<std::optional<std::vector<int>>, 3>;
    struct Case {
        PictureSettings settings;
        // Zoom, pan and highest zoom, in that order. An empty optional marks a value equal to its
        // default.
        Entries expected;
    };
    // A pan is saved as a pair even if one axis is 0, since reading rejects a single value. The
    // last case needs its highest zoom saved as well: without the 400, the zoom of 300 would read
    // back as 200.
    const Case cases[] = {
        {{100, 0, 0, 200}, {std::nullopt, std::nullopt, std::nullopt}},
        {{100, 0, 5, 200}, {std::nullopt, std::vector{0, 5}, std::nullopt}},
        {{150, -30, 0, 200}, {std::vector{150}, std::vector{-30, 0}, std::nullopt}},
        {{300, 0, 0, 400}, {std::vector{300}, std::nullopt, std::vector{400}}},
    };
    for (const Case& c : cases) {
        const auto entries = c.settings.profileEntries();
        EXPECT_EQ(entries[0].first, "soft-zoom");
        EXPECT_EQ(entries[1].first, "soft-pan");
        EXPECT_EQ(entries[2].first, "soft-max");
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i].second, c.expected[i]) << c.settings.zoom << " entry " << i;
        // What is saved reads back the same.
        ProfileValues profile;
        for (const auto& [key, value] : entries) {
            // Entries without a value stay out of the profile, so reading has to fill in their
            // defaults.
            if (value) profile[key] = *value;
        }
        EXPECT_EQ(PictureSettings::fromProfileEntries(profile), c.settings);
    }
}

TEST(PictureSettingsTest, ZoomLabels) {
    // Whole multiples lose their decimals and the rest keep two. 105 checks that the zero after
    // the point survives.
    const std::pair<int, const char*> cases[] = {
        {100, "1×"}, {200, "2×"}, {800, "8×"}, {150, "1.50×"}, {250, "2.50×"}, {105, "1.05×"}, {333, "3.33×"},
    };
    for (const auto& [percent, text] : cases) EXPECT_EQ(zoomLabel(percent), text) << percent;
}

// Formatting that follows the C locale would give "1,50×" here. The locale object comes first so
// that it is in force when the labels are made, and the test is skipped where no such locale
// exists.
TEST(PictureSettingsTest, ZoomLabelsKeepThePointUnderADecimalCommaLocale) {
    lumivane::testing::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    EXPECT_EQ(zoomLabel(150), "1.50×");
    EXPECT_EQ(zoomLabel(333), "3.33×");
}

// The current value is put in its sorted place among the fixed choices, as 250 between 200 and
// 300. One that is already a choice, such as 200, isn't repeated.
TEST(PictureSettingsTest, HighestZoomChoicesIncludeTheCurrentOneInOrder) {
    EXPECT_EQ(maxZoomChoices(200), (std::vector{150, 200, 300, 400, 600, 800}));
    EXPECT_EQ(maxZoomChoices(250), (std::vector{150, 200, 250, 300, 400, 600, 800}));
    EXPECT_EQ(maxZoomChoices(700), (std::vector{150, 200, 300, 400, 600, 700, 800}));
}

}  // namespace
}  // namespace lumivane::framepath
