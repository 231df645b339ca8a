/*
 * Pins the control table and the rule that decides when a control may be set by hand. The first
 * test feeds maps of current values to manualAllowed, the second checks properties that hold
 * across the table, and the third compares the table with a full written-out copy. The tests share
 * no state and can run in any order. A deliberate change to an entry, its position or a mode label
 * has to be repeated in the expected data here.
 */
#include "app/controls/control_catalogue.h"

#include <gtest/gtest.h>

namespace lumivane::controls {
namespace {

// The map may lack the governing control or hold it with an empty list; both are expected to leave
// manual setting allowed.
struct InterlockCase {
    const char* id;
    ControlValueMap values;
    bool allowed;
};

TEST(ManualAllowed, FollowsTheAutoModeThatGovernsTheControl) {
    // 0x108 has low byte 8, which blocks exposure-time, while 0x101 has low byte 1, which allows
    // it. An auto mode that governs another control must not block wb-temperature or brightness,
    // and ae-mode stays settable in its own automatic modes, or nobody could leave them.
    const InterlockCase cases[] = {
        {"gain", {{"ae-mode", {8}}}, false},
        {"gain", {{"ae-mode", {2}}}, false},
        {"gain", {{"ae-mode", {4}}}, true},
        {"gain", {{"ae-mode", {}}}, true},
        {"gain", {}, true},
        {"exposure-time", {{"ae-mode", {1}}}, true},
        {"exposure-time", {{"ae-mode", {0x108}}}, false},  // only the low byte counts
        {"exposure-time", {{"ae-mode", {0x101}}}, true},
        {"focus", {{"focus-auto", {1}}}, false},
        {"focus", {{"focus-auto", {0}}}, true},
        {"focus", {{"focus-auto", {}}}, true},
        {"wb-temperature", {{"wb-auto", {1}}}, false},
        {"wb-temperature", {{"wb-auto", {0}}}, true},
        {"wb-temperature", {{"focus-auto", {1}}, {"ae-mode", {2}}}, true},
        {"brightness", {{"ae-mode", {2}}, {"focus-auto", {1}}, {"wb-auto", {1}}}, true},
        {"ae-mode", {{"ae-mode", {2}}}, true},
    };
    for (const auto& c : cases) {
        // Several rows share an id, so the entry count helps to tell them apart.
        EXPECT_EQ(manualAllowed(c.id, c.values), c.allowed) << c.id << " with " << c.values.size() << " entries";
    }
}

TEST(ControlCatalogue, HasEighteenControlsWithUniqueIDsAndValueSizesThatFitTheirKind) {
    const auto& catalogue = controlCatalogue();
    ASSERT_EQ(catalogue.size(), 18u);
    for (size_t i = 0; i < catalogue.size(); ++i) {
        for (size_t j = i + 1; j < catalogue.size(); ++j) EXPECT_NE(catalogue[i].id, catalogue[j].id);
        // The bytes of a pair are split evenly among its names: pan-tilt has 8 bytes and 2 names,
        // so 4 bytes each.
        if (const auto* pair = std::get_if<UVCControlKind::Pair>(&catalogue[i].kind.value)) {
            EXPECT_EQ(catalogue[i].size % static_cast<int>(pair->names.size()), 0) << catalogue[i].id;
        }
    }
}

TEST(ControlCatalogue, EveryControlInOrderWithItsTitlePlaceAndLabels) {
    constexpr auto CT = UVCUnit::cameraTerminal;
    constexpr auto PU = UVCUnit::processingUnit;
    using K = UVCControlKind;
    const std::vector<UVCControlDef> expected{
        {"ae-mode", "Exposure mode", CT, 0x02, 1, 1, K::exposureMode()},
        {"ae-priority", "Allow frame rate to drop in low light", CT, 0x03, 2, 1, K::toggle()},
        {"exposure-time", "Exposure time", CT, 0x04, 3, 4, K::number(false)},
        {"focus-auto", "Autofocus", CT, 0x08, 17, 1, K::toggle()},
        {"focus", "Focus", CT, 0x06, 5, 2, K::number(false)},
        {"zoom", "Camera zoom", CT, 0x0B, 9, 2, K::number(false)},
        {"pan-tilt", "Camera pan / tilt", CT, 0x0D, 11, 8, K::pair({"Pan", "Tilt"})},
        {"wb-auto", "Auto white balance", PU, 0x0B, 12, 1, K::toggle()},
        {"wb-temperature", "White balance", PU, 0x0A, 6, 2, K::number(false)},
        {"brightness", "Brightness", PU, 0x02, 0, 2, K::number(true)},
        {"contrast", "Contrast", PU, 0x03, 1, 2, K::number(false)},
        {"saturation", "Saturation", PU, 0x07, 3, 2, K::number(false)},
        {"sharpness", "Sharpness", PU, 0x08, 4, 2, K::number(false)},
        {"hue", "Hue", PU, 0x06, 2, 2, K::number(true)},
        {"gamma", "Gamma", PU, 0x09, 5, 2, K::number(false)},
        {"gain", "Gain", PU, 0x04, 9, 2, K::number(false)},
        {"backlight", "Backlight compensation", PU, 0x01, 8, 2, K::number(false)},
        {"power-line", "Power-line frequency", PU, 0x05, 10, 1,
         K::choice({{0, "Off"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}})},
    };
    const auto& catalogue = controlCatalogue();
    // Has to stop the test on a mismatch, because the loop uses one index for both vectors.
    ASSERT_EQ(catalogue.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(catalogue[i].id, expected[i].id) << i;
        EXPECT_EQ(catalogue[i].title, expected[i].title) << expected[i].id;
        // Covers the remaining fields too; id and title are compared first so that a failure shows
        // which text differs.
        EXPECT_EQ(catalogue[i], expected[i]) << expected[i].id;
    }
    EXPECT_EQ(exposureModeLabels(), (std::map<int64_t, std::string>{
                                        {1, "Manual"}, {2, "Auto"}, {4, "Shutter priority"}, {8, "Auto (aperture priority)"}}));
}

}  // namespace
}  // namespace lumivane::controls
