/*
 * Drives a ControlRow through its inputs and its child widgets, and checks what the user sees and
 * which values come back through the write callback. A test builds a ControlState with control(),
 * hands it to RowFixture::make, acts on a slider, picker, toggle or reset button, and reads the
 * recorded writes. The test also plays the camera's part: a write changes nothing by itself until
 * a new state is passed to setInputs. Slider positions are steps counted from the control's
 * minimum, not control values.
 */
#include "app/shell/widgets/control_row.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "app/controls/control_catalogue.h"
#include "app/shell/widgets/component_slider.h"

namespace lumivane::shell {
namespace {

using controls::ControlState;
using controls::ControlValues;

// Looks the definition up in the real catalogue, so an id used by a test must exist there, and
// takes the camera's side from the arguments. The default value comes before the resolution in
// this parameter list but after it in ControlState, so mind the order when adding arguments.
ControlState control(const std::string& id, std::optional<ControlValues> minimum, std::optional<ControlValues> maximum,
                     ControlValues current, std::optional<ControlValues> defaultValue = std::nullopt,
                     std::optional<ControlValues> resolution = std::nullopt) {
    for (const auto& def : controls::controlCatalogue()) {
        if (def.id == id) {
            return ControlState{def, true, false, std::move(minimum), std::move(maximum), std::move(resolution),
                                std::move(defaultValue), std::move(current), 0};
        }
    }
    ADD_FAILURE() << "no control " << id;
    return ControlState{controls::controlCatalogue().front()};
}

// A row with the writes it made recorded.
struct RowFixture {
    std::vector<ControlValues> writes;
    int resets = 0;
    // Declared last so that it is destroyed first: the row's callbacks point into this fixture and
    // write to the members above.
    std::unique_ptr<ControlRow> row;

    // Builds the inputs both for a new row and for later setInputs calls, so writes made after an
    // update land in the same list. The callbacks capture this, so the fixture must not be moved
    // or copied while a row holds them.
    ControlRow::Inputs inputs(ControlState state, bool enabled = true) {
        return {std::move(state), enabled, [](const ControlValues&) { return std::string(); },
                [this](ControlValues values) { writes.push_back(std::move(values)); }, [this] { ++resets; }};
    }
    // Replaces the row made before and destroys it. A reference returned by an earlier call
    // dangles from then on, while writes and resets carry over.
    ControlRow& make(ControlState state, bool enabled = true) {
        row = std::make_unique<ControlRow>(inputs(std::move(state), enabled));
        row->resize(540, row->sizeHint().height());
        return *row;
    }
};

// Drags the slider's thumb to `position` the way a user does: press, move, release.
void drag(QSlider& slider, int position) {
    // Qt treats position changes between these two calls as a drag in progress, and clearing the
    // down state emits the release signal. A plain setValue would skip the press and the release,
    // which the row's writing depends on.
    slider.setSliderDown(true);
    slider.setSliderPosition(position);
    slider.setSliderDown(false);
}

// The cast is unchecked, so the widget must already carry an opacity effect. The rows tested here
// have one even when enabled, at opacity 1.0.
double opacity(const QWidget& widget) {
    return static_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect())->opacity();
}

TEST(ControlRowTest, ADragWritesOnceWhenReleasedAndOnlyAChangedValue) {
    RowFixture f;
    // With a minimum of -64 and steps of one, position 64 stands for the current value 0, and
    // position 90 for -64 + 90 = 26.
    auto& row = f.make(control("brightness", ControlValues{-64}, ControlValues{64}, {0}, ControlValues{0}));
    QSlider& slider = *row.sliders()[0]->slider();
    slider.setSliderDown(true);
    // These positions stand for 6, 16 and 26. None of them may reach the camera while the thumb is
    // held; the release then sends the last one.
    for (int position : {70, 80, 90}) slider.setSliderPosition(position);
    EXPECT_TRUE(f.writes.empty());
    EXPECT_EQ(row.sliders()[0]->label()->text(), "26");  // the label follows the thumb
    slider.setSliderDown(false);
    EXPECT_EQ(f.writes, (std::vector<ControlValues>{{26}}));

    // Reports 26 back as the camera's value, since the fixture does not feed writes into the
    // state. The release is compared with the camera's value, so without this step 26 would still
    // differ from the old 0 and be written again.
    auto written = row.inputs().state;
    written.current = {26};
    row.setInputs(f.inputs(written));
    drag(slider, slider.value());  // released where it was picked up
    EXPECT_EQ(f.writes.size(), 1u);
}

TEST(ControlRowTest, TheSliderFollowsTheCameraOnlyWhileNotDragged) {
    RowFixture f;
    // A minimum of 0 and steps of one make position and value the same number here.
    auto state = control("contrast", ControlValues{0}, ControlValues{100}, {50});
    auto& row = f.make(state);
    ComponentSlider& slider = *row.sliders()[0];
    state.current = {60};
    row.setInputs(f.inputs(state));
    EXPECT_EQ(slider.draft(), 60);
    EXPECT_EQ(slider.slider()->value(), 60);

    slider.slider()->setSliderDown(true);
    // The camera moves to 70 in mid-drag. The row has to take the new state without pulling the
    // thumb away from the user, so the draft stays at 60.
    state.current = {70};
    row.setInputs(f.inputs(state));
    EXPECT_TRUE(slider.editing());
    EXPECT_EQ(slider.draft(), 60);
    EXPECT_EQ(slider.slider()->value(), 60);

    slider.slider()->setSliderDown(false);  // ends on 60, which now differs from the camera's 70
    EXPECT_EQ(f.writes, (std::vector<ControlValues>{{60}}));
    // A new revision re-synchronises even when the value itself is unchanged.
    slider.slider()->setValue(20);
    f.writes.clear();
    // The camera's value is 70, just as in the previous inputs, so the revision is the one
    // difference that can bring the slider back from 20.
    state.revision = 1;
    row.setInputs(f.inputs(state));
    EXPECT_EQ(slider.draft(), 70);
}

// One step of the slider must equal one resolution step of the camera. A resolution of 0 cannot
// serve as a step and counts as 1, as does a missing one where the slider has a range.
TEST(ControlRowTest, RangeAndStepFollowTheCamera) {
    struct Case {
        const char* name;
        std::optional<ControlValues> maximum;
        std::optional<ControlValues> resolution;
        bool slider;
        int64_t expectedAfterOneStep;
    };
    for (const auto& c : {Case{"no maximum", std::nullopt, std::nullopt, false, 0},
                          Case{"resolution 0", ControlValues{10}, ControlValues{0}, true, 1},
                          Case{"resolution 1", ControlValues{10}, ControlValues{1}, true, 1},
                          Case{"resolution 4", ControlValues{100}, ControlValues{4}, true, 4}}) {
        SCOPED_TRACE(c.name);
        RowFixture f;
        auto& row = f.make(control("sharpness", ControlValues{0}, c.maximum, {0}, std::nullopt, c.resolution));
        QSlider* slider = row.sliders()[0]->slider();
        // The fixture never shows the row, so isVisible would be false for its children in either
        // case. isHidden tells whether the slider itself was hidden.
        EXPECT_EQ(!slider->isHidden(), c.slider);
        EXPECT_EQ(row.sliders()[0]->label()->text(), "0");
        if (!c.slider) continue;
        // Position 1 is one step above the minimum of 0, so a resolution of 4 gives 0 + 1 × 4 = 4.
        drag(*slider, 1);
        EXPECT_EQ(f.writes, (std::vector<ControlValues>{{c.expectedAfterOneStep}}));
    }
}

TEST(ControlRowTest, APairWritesBothComponentsKeepingTheOther) {
    RowFixture f;
    // The range of 72000 in steps of 3600 gives positions 0 to 20. The label shows 3600 as 1.0°,
    // so a step is one degree. The current value names just the first component, yet the drag of
    // the second must write the pair, with pan still at 3600.
    auto& row = f.make(control("pan-tilt", ControlValues{-36000, -36000}, ControlValues{36000, 36000}, {3600},
                               std::nullopt, ControlValues{3600, 3600}));
    ASSERT_EQ(row.sliders().size(), 2u);
    EXPECT_EQ(row.sliders()[1]->slider()->accessibleName(), "Camera pan / tilt Tilt");
    EXPECT_EQ(row.sliders()[0]->label()->text(), "1.0°");
    drag(*row.sliders()[1]->slider(), 11);  // -36000 + 11 × 3600
    EXPECT_EQ(f.writes, (std::vector<ControlValues>{{3600, 3600}}));
}

// Modes 2 and 8 lock both exposure time and gain, while modes 1 and 4 leave them free. isEnabled
// works this out from the values of the whole set of controls, and the row merely shows the answer
// it is given.
TEST(ControlRowTest, AutomaticModesDisableTheControlsTheyGovern) {
    struct Case {
        int64_t aeMode;
        bool enabled;
    };
    for (const auto& c : {Case{2, false}, Case{8, false}, Case{1, true}, Case{4, true}}) {
        SCOPED_TRACE(c.aeMode);
        std::vector<ControlState> all = {control("ae-mode", std::nullopt, std::nullopt, {c.aeMode}),
                                         control("exposure-time", ControlValues{1}, ControlValues{5000}, {100},
                                                 ControlValues{156}),
                                         control("gain", ControlValues{0}, ControlValues{255}, {10}, ControlValues{0})};
        const auto values = controls::currentValues(all);
        // Starts at 1 because entry 0 is the mode control itself, which is there to supply its
        // value.
        for (size_t i = 1; i < all.size(); ++i) {
            const bool enabled = ControlRow::isEnabled(all[i], values);
            EXPECT_EQ(enabled, c.enabled);
            RowFixture f;
            auto& row = f.make(all[i], enabled);
            EXPECT_EQ(row.sliders()[0]->slider()->isEnabled(), c.enabled);
            EXPECT_EQ(row.resetButton()->isEnabled(), c.enabled);
            EXPECT_EQ(opacity(row), c.enabled ? 1.0 : 0.5);
        }
    }
    // A control that cannot be set is refused even though the empty value map holds no automatic
    // mode that could lock it.
    auto readOnly = control("brightness", ControlValues{0}, ControlValues{10}, {5});
    readOnly.canSet = false;
    EXPECT_FALSE(ControlRow::isEnabled(readOnly, {}));
}

TEST(ControlRowTest, TheResetButtonNeedsADefaultAndAnEnabledRow) {
    RowFixture f;
    auto& withDefault = f.make(control("gamma", ControlValues{100}, ControlValues{300}, {120}, ControlValues{100}));
    EXPECT_EQ(withDefault.resetButton()->toolTip(), "Put this control back to the camera's default");
    EXPECT_EQ(withDefault.resetButton()->accessibleName(), "Reset Gamma to default");
    QTest::mouseClick(withDefault.resetButton(), Qt::LeftButton);
    EXPECT_EQ(f.resets, 1);

    // This call destroys the first row, so withDefault must not be used below. The row is enabled
    // here, which leaves the missing default as the reason for the disabled button.
    auto& withoutDefault = f.make(control("gamma", ControlValues{100}, ControlValues{300}, {120}));
    EXPECT_FALSE(withoutDefault.resetButton()->isEnabled());
}

TEST(ControlRowTest, PickersOfferTheCamerasOptionsAndWriteTheChosenOne) {
    RowFixture f;
    // The resolution of this control is a bit mask of supported modes: 9 = 1 + 8 offers Manual and
    // aperture priority. The current mode 2 is not in the mask but is listed too, so the picker
    // can show what the camera is set to.
    auto& modes = f.make(control("ae-mode", std::nullopt, std::nullopt, {2}, std::nullopt, ControlValues{9}));
    QComboBox* picker = modes.picker();
    ASSERT_NE(picker, nullptr);
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    EXPECT_EQ(texts, (QStringList{"Manual", "Auto (aperture priority)", "Auto"}));
    EXPECT_EQ(picker->currentText(), "Auto");
    EXPECT_EQ(picker->accessibleName(), "Exposure mode");
    picker->setCurrentIndex(0);
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the test has to send
    // the signal itself.
    emit picker->activated(0);
    EXPECT_EQ(f.writes, (std::vector<ControlValues>{{1}}));

    RowFixture g;
    // Without a mask the entries come from the range: 0 to 2 gives three choices, and the value 1
    // is the second.
    auto& powerLine = g.make(control("power-line", ControlValues{0}, ControlValues{2}, {1}));
    QStringList choices;
    for (int i = 0; i < powerLine.picker()->count(); ++i) choices << powerLine.picker()->itemText(i);
    EXPECT_EQ(choices, (QStringList{"Off", "50 Hz", "60 Hz"}));
    EXPECT_EQ(powerLine.picker()->currentText(), "50 Hz");
    powerLine.setInputs(g.inputs(control("power-line", ControlValues{0}, ControlValues{2}, {1}), false));
    EXPECT_FALSE(powerLine.picker()->isEnabled());
}

TEST(ControlRowTest, ASwitchShowsAndWritesOnOrOff) {
    RowFixture f;
    auto& row = f.make(control("wb-auto", std::nullopt, std::nullopt, {1}, ControlValues{1}));
    QCheckBox* toggle = row.toggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    // The caption is left off the box itself, so the accessible name is what identifies the switch
    // to a screen reader.
    EXPECT_TRUE(toggle->text().isEmpty());
    EXPECT_EQ(toggle->accessibleName(), "Auto white balance");
    toggle->click();
    EXPECT_EQ(f.writes, (std::vector<ControlValues>{{0}}));
    row.setInputs(f.inputs(control("wb-auto", std::nullopt, std::nullopt, {})));
    EXPECT_FALSE(toggle->isChecked());
}

// Exposure time counts tenths of a millisecond, so 156 reads as 15.6 ms, while colour temperature
// is shown undivided.
TEST(ControlRowTest, ValueLabelsUseTheControlsUnits) {
    RowFixture f;
    auto& exposure = f.make(control("exposure-time", ControlValues{1}, ControlValues{5000}, {156}));
    EXPECT_EQ(exposure.sliders()[0]->label()->text(), "15.6 ms");
    auto& whiteBalance = f.make(control("wb-temperature", ControlValues{2800}, ControlValues{6500}, {4600}));
    EXPECT_EQ(whiteBalance.sliders()[0]->label()->text(), "4600 K");
    EXPECT_EQ(whiteBalance.titleLabel()->text(), "White balance");
}

}  // namespace
}  // namespace lumivane::shell
