/*
 * Checks how a control's raw values become text, which options are offered for it, how values are
 * clamped and which ones are accepted. Most tests take a state from the local helper and then fill
 * in just the limits they are about, so an unset limit is itself one of the tested situations.
 * Labels come from the real catalogue, so a change there shows up here as well.
 */
#include "app/controls/control_state.h"

#include <gtest/gtest.h>

#include "controls_fixture.h"
#include "tests/support/decimal_comma_locale.h"

namespace lumivane::controls {
namespace {

using testing::def;

// Leaves the limits and the default value at their initial state. An unknown id makes def() record
// a failure and return the first catalogue entry, so the test runs on with another control but is
// still reported as failed.
ControlState state(const std::string& id, ControlValues current = {}) {
    return ControlState{.def = def(id), .canSet = true, .current = std::move(current)};
}

// Refers into the catalogue entry itself. std::get throws if power-line ever stops being a choice.
const std::map<int64_t, std::string>& powerLineLabels() {
    return std::get<UVCControlKind::Choice>(def("power-line").kind.value).labels;
}

TEST(ComponentText, ShowsEachControlInItsUnit) {
    // Exposure time counts tenths of a millisecond, so 156 gives 15.6. Pan and tilt count 1/3600
    // of a degree, so -5400 gives -1.5. Whole results keep their one decimal.
    EXPECT_EQ(componentText(156, "exposure-time"), "15.6 ms");
    EXPECT_EQ(componentText(0, "exposure-time"), "0.0 ms");
    EXPECT_EQ(componentText(4600, "wb-temperature"), "4600 K");
    EXPECT_EQ(componentText(36000, "pan-tilt"), "10.0°");
    EXPECT_EQ(componentText(-5400, "pan-tilt"), "-1.5°");
    EXPECT_EQ(componentText(-3600, "pan-tilt"), "-1.0°");
    EXPECT_EQ(componentText(-64, "brightness"), "-64");
}

TEST(ComponentText, KeepsThePointUnderADecimalCommaLocale) {
    // Locale-aware formatting would print 15,6 here, and in a pair the comma already separates the
    // two components.
    lumivane::testing::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    EXPECT_EQ(componentText(156, "exposure-time"), "15.6 ms");
    EXPECT_EQ(componentText(-5400, "pan-tilt"), "-1.5°");
    EXPECT_EQ(valueText({36000, -5400}, state("pan-tilt")), "10.0°, -1.5°");
}

struct TextCase {
    const char* id;
    ControlValues values;
    const char* text;
};

TEST(ValueText, ShowsTheValueByItsKind) {
    // An empty list reads as 0 for a number, toggle or choice, but gives no text for a pair. A
    // toggle holding 2 still shows as on, and a value without a label, such as 5 or 16, appears as
    // its number.
    const TextCase cases[] = {
        {"brightness", {}, "0"},
        {"exposure-time", {200}, "20.0 ms"},
        {"pan-tilt", {36000, -5400}, "10.0°, -1.5°"},
        {"pan-tilt", {}, ""},
        {"focus-auto", {}, "off"},
        {"focus-auto", {0}, "off"},
        {"focus-auto", {2}, "on"},
        {"power-line", {}, "Off"},
        {"power-line", {1}, "50 Hz"},
        {"power-line", {5}, "5"},
        {"ae-mode", {8}, "Auto (aperture priority)"},
        {"ae-mode", {16}, "16"},
    };
    for (const auto& c : cases) EXPECT_EQ(valueText(c.values, state(c.id)), c.text) << c.id;
}

TEST(ChoiceOptions, OfferTheLabelsWithinTheCamerasRangeAndTheCurrentValue) {
    auto powerLine = state("power-line", {0});
    // With no maximum, label 3 is left out here; the next two steps bring it in through a maximum
    // of 3 and then through a default of 3.
    powerLine.defaultValue = ControlValues{0};
    EXPECT_EQ(choiceOptions(powerLineLabels(), powerLine), (std::vector<int64_t>{0, 1, 2}));

    powerLine.maximum = ControlValues{3};
    EXPECT_EQ(choiceOptions(powerLineLabels(), powerLine), (std::vector<int64_t>{0, 1, 2, 3}));

    // The maximum has to go first, or it would admit label 3 by itself and hide the effect of the
    // default.
    powerLine.maximum.reset();
    powerLine.defaultValue = ControlValues{3};
    EXPECT_EQ(choiceOptions(powerLineLabels(), powerLine), (std::vector<int64_t>{0, 1, 2, 3}));

    // The range 1 to 2 drops labels 0 and 3, yet the current value 7 is offered although it is out
    // of range and has no label.
    auto narrow = state("power-line", {7});
    narrow.minimum = ControlValues{1};
    narrow.maximum = ControlValues{2};
    EXPECT_EQ(choiceOptions(powerLineLabels(), narrow), (std::vector<int64_t>{1, 2, 7}));
    EXPECT_EQ(choiceOptions({}, state("power-line")), (std::vector<int64_t>{0}));
    EXPECT_EQ(choiceOptionText(powerLineLabels(), 3), "Auto");
    EXPECT_EQ(choiceOptionText(powerLineLabels(), 7), "7");
}

TEST(ExposureModeOptions, OfferTheSupportedModesThenTheCurrentOne) {
    auto mode = state("ae-mode", {16});
    // The resolution acts as a bit mask of supported modes: 9 is 8 + 1, so modes 1 and 8 are
    // offered. The current mode 16 is not in the mask and is added at the end.
    mode.resolution = ControlValues{9};
    EXPECT_EQ(exposureModeOptions(mode), (std::vector<int64_t>{1, 8, 16}));
    EXPECT_EQ(exposureModeOptionText(1), "Manual");
    EXPECT_EQ(exposureModeOptionText(8), "Auto (aperture priority)");
    EXPECT_EQ(exposureModeOptionText(16), "Mode 16");

    EXPECT_EQ(exposureModeOptions(state("ae-mode", {2})), (std::vector<int64_t>{2}));
    // A current mode that is already in the mask must not be listed twice.
    mode.current = {8};
    EXPECT_EQ(exposureModeOptions(mode), (std::vector<int64_t>{1, 8}));
}

TEST(ClampToRange, RaisesToTheMinimumThenLowersToTheMaximumPerComponent) {
    auto panTilt = state("pan-tilt");
    // The minimum has one component only, so the second has no lower limit and -200 stays, while
    // 200 comes down to 100.
    panTilt.minimum = ControlValues{-100};
    panTilt.maximum = ControlValues{100, 100};
    EXPECT_EQ(clampToRange({200, -200}, panTilt), (ControlValues{100, -200}));

    // A minimum above the maximum reveals the order of the steps: 0 is raised to 50, then lowered
    // to 10. The other order would give 50.
    auto reversed = state("brightness");
    reversed.minimum = ControlValues{50};
    reversed.maximum = ControlValues{10};
    EXPECT_EQ(clampToRange({0}, reversed), (ControlValues{10}));
    EXPECT_EQ(clampToRange({30}, state("brightness")), (ControlValues{30}));

    // Choices are not clamped: 3 stays 3 although the maximum is 2.
    auto powerLine = state("power-line");
    powerLine.maximum = ControlValues{2};
    EXPECT_EQ(clampToRange({3}, powerLine), (ControlValues{3}));
}

TEST(IsOffered, AcceptsOnlyValuesTheControlCanTake) {
    auto powerLine = state("power-line", {0});
    powerLine.maximum = ControlValues{2};
    powerLine.defaultValue = ControlValues{0};
    auto mode = state("ae-mode", {1});
    // 6 is 4 + 2, so mode 4 is accepted while 8 and 0 are refused.
    mode.resolution = ControlValues{6};
    auto emptyResolution = state("ae-mode", {1});
    // An empty list must count as no mask at all, not as a mask that refuses every mode.
    emptyResolution.resolution = ControlValues{};

    EXPECT_FALSE(isOffered({2}, state("focus-auto")));
    EXPECT_TRUE(isOffered({1}, state("focus-auto")));
    EXPECT_TRUE(isOffered({3}, powerLine));  // a label key, though above the maximum
    EXPECT_FALSE(isOffered({7}, powerLine));
    EXPECT_FALSE(isOffered({8}, mode));
    EXPECT_FALSE(isOffered({0}, mode));
    EXPECT_TRUE(isOffered({4}, mode));
    EXPECT_TRUE(isOffered({16}, state("ae-mode")));
    EXPECT_TRUE(isOffered({16}, emptyResolution));
    EXPECT_TRUE(isOffered({-5}, state("brightness")));
    // The number of values has to match the control: one for brightness, two for pan-tilt.
    EXPECT_FALSE(isOffered({1, 2}, state("brightness")));
    EXPECT_FALSE(isOffered({}, state("brightness")));
    EXPECT_TRUE(isOffered({1, 2}, state("pan-tilt")));
    EXPECT_FALSE(isOffered({1}, state("pan-tilt")));
}

TEST(CurrentValues, MapsEachControlToItsCurrentValue) {
    // A control without a current value keeps its place in the map with an empty list.
    EXPECT_EQ(currentValues({state("brightness", {5}), state("pan-tilt", {1, 2}), state("wb-auto")}),
              (ControlValueMap{{"brightness", {5}}, {"pan-tilt", {1, 2}}, {"wb-auto", {}}}));
}

}  // namespace
}  // namespace lumivane::controls
