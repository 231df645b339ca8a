/*
 * Drives the main window from both sides. A test fills a `WindowState`, passes it to `render` and
 * reads the widgets back; clicks, keys and wheel turns go the other way, through the
 * `WindowActions` callbacks, which record them in locals. Callbacks are set before `make` builds
 * the view, as their presence decides which buttons are offered. `render` is called repeatedly on
 * the same view, so many tests check that a new state updates widgets without being taken for a
 * person's input and without disturbing what they are doing.
 */
#include "app/shell/widgets/content_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "app/controls/control_catalogue.h"
#include "app/shell/widgets/app_actions.h"
#include "app/shell/widgets/component_slider.h"
#include "app/shell/widgets/control_row.h"
#include "app/shell/widgets/controls_view.h"
#include "app/shell/widgets/info_view.h"
#include "app/shell/widgets/picture_section.h"
#include "app/shell/widgets/preview_widget.h"

namespace lumivane::shell {
namespace {

using State = ExtensionInstaller::State;

QStringList items(const QComboBox& box) {
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
    return texts;
}

// Builds the state of a catalogue control with a given current value, surrounded by the fixed
// values 0, 255 and 128.
controls::ControlState control(const std::string& id, controls::ControlValues current) {
    for (const auto& def : controls::controlCatalogue()) {
        if (def.id == id) {
            return controls::ControlState{def, true, false, controls::ControlValues{0}, controls::ControlValues{255},
                                          std::nullopt, controls::ControlValues{128}, std::move(current), 0};
        }
    }
    // An id that isn't in the catalogue gives the first entry without the values above, so a
    // misspelt id shows up as a different control, not as an error here.
    return controls::ControlState{controls::controlCatalogue().front()};
}

// One notch of the mouse wheel, downwards, over the middle of `target`, as the window system
// delivers it: a spontaneous event, which goes on to the parents while they ignore it.
void wheelDown(QWidget& target) {
    const QPointF local = QRectF(target.rect()).center();
    // The vertical delta is negative, which means downwards. The pixel delta stays empty, as with
    // a plain notched wheel.
    QWheelEvent event(local, target.mapToGlobal(local), QPoint(), QPoint(0, -QWheelEvent::DefaultDeltasPerStep),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // `QEvent` has no public setter for this flag; the Qt Test helper class reaches it.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Direct delivery means that the event has been handled, by the target or a parent, when this
    // returns.
    QApplication::instance()->notify(&target, &event);
}

// Shared set-up: a test fills `actions`, then calls `make` for a visible window built with them.
class ContentViewTest : public ::testing::Test {
protected:
    ContentView& make(bool compact = false) {
        WindowTexts texts;
        texts.openLoginItemsSettings = [this] { ++openedSettings; };
        // A second `make` destroys the previous view, so references from the earlier call, and to
        // its child widgets, must not be used afterwards.
        view = std::make_unique<ContentView>(actions, texts, compact);
        view->show();
        return *view;
    }

    // Declared before `view` so that it is destroyed after it: the window goes before the
    // callbacks it was built with.
    WindowActions actions;
    std::unique_ptr<ContentView> view;
    int openedSettings = 0;
};

TEST_F(ContentViewTest, TheCameraPickerListsNoneTheCamerasAndAMissingSelection) {
    std::vector<std::string> chosen;
    actions.selectCamera = [&](const std::string& id) { chosen.push_back(id); };
    auto& v = make();
    // Before the first `render` the picker already offers "None".
    EXPECT_EQ(items(*v.cameraPicker()), (QStringList{"None"}));

    WindowState state;
    state.cameras = {{"cam-1", "FaceTime HD", std::nullopt, std::nullopt}, {"cam-2", "Desk webcam", std::nullopt, std::nullopt}};
    // This id matches no listed camera, so the picker has to add an entry for it; otherwise it
    // would show a camera that isn't the selected one.
    state.selectedID = "cam-9";
    v.render(state);
    EXPECT_EQ(items(*v.cameraPicker()), (QStringList{"None", "FaceTime HD", "Desk webcam", "Selected camera (not connected)"}));
    EXPECT_EQ(v.cameraPicker()->currentText(), "Selected camera (not connected)");

    state.selectedID = "cam-2";
    v.render(state);
    EXPECT_EQ(v.cameraPicker()->currentText(), "Desk webcam");
    // `activated` is the signal Qt sends for a person's choice. Index 1 is the first camera, as
    // "None" takes index 0 and is reported as an empty id.
    emit v.cameraPicker()->activated(1);
    emit v.cameraPicker()->activated(0);
    // Two entries in total: the `render` calls above also moved the current index, and they must
    // not have been reported as choices.
    EXPECT_EQ(chosen, (std::vector<std::string>{"cam-1", ""}));
}

TEST_F(ContentViewTest, ThePreviewBoxShowsOnlyWithShowPreviewAndItsMessageOnlyWhileNotCapturing) {
    auto& v = make();
    WindowState state;
    state.previewMessage = "Waiting for the camera…";
    v.render(state);
    // `showPreview` wasn't set in this state, so the box is shown by default.
    EXPECT_TRUE(v.previewBox()->isVisible());
    EXPECT_EQ(v.previewBox()->height(), 190);
    EXPECT_EQ(v.preview()->message(), "Waiting for the camera…");
    EXPECT_TRUE(v.mirrorPreview()->isEnabled());

    state.isCapturing = true;
    state.mirrorPreview = true;
    v.render(state);
    // The state still carries the waiting message; capturing is what blanks it.
    EXPECT_EQ(v.preview()->message(), "");
    EXPECT_TRUE(v.preview()->surface()->mirrored());

    state.showPreview = false;
    v.render(state);
    EXPECT_FALSE(v.previewBox()->isVisible());
    // With no preview there is nothing to mirror, so the mirror switch is disabled, not merely
    // unchecked.
    EXPECT_FALSE(v.mirrorPreview()->isEnabled());
    EXPECT_FALSE(v.showPreview()->isChecked());
}

TEST_F(ContentViewTest, CompactLayoutShrinksThePreviewAndTheTabs) {
    auto& full = make(false);
    EXPECT_EQ(full.tabs()->height(), 400);
    EXPECT_EQ(full.width(), 580);
    // This replaces the first window, so `full` is no longer valid from here on. The compact
    // preview is 110 high instead of 190, and the tabs 300 instead of 400.
    auto& compact = make(true);
    EXPECT_EQ(compact.previewBox()->height(), 110);
    EXPECT_EQ(compact.tabs()->height(), 300);
    EXPECT_EQ(compact.tabs()->tabText(0), "Controls");
    EXPECT_EQ(compact.tabs()->tabText(1), "Camera info");
}

TEST_F(ContentViewTest, TheInstallerRowFollowsTheInstallersState) {
    // An empty function is enough: its presence is what lets the "install" button appear.
    actions.installVirtualCamera = [] {};
    auto& v = make();
    struct Case {
        State state;
        bool openSettings;
        bool install;
    };
    // Each case names the state and the one button it may offer. Approval is given in the system
    // settings, so that state swaps the install button for the one opening them, while `installed`
    // and `working` offer neither.
    for (const auto& c : {Case{State::idle, false, true}, Case{State::failed, false, true},
                          Case{State::removed, false, true}, Case{State::needsApproval, true, false},
                          Case{State::installed, false, false}, Case{State::working, false, false}}) {
        WindowState state;
        state.installerState = c.state;
        state.installerStatus = "Installed";
        v.render(state);
        EXPECT_EQ(v.openSystemSettings()->isVisible(), c.openSettings);
        EXPECT_EQ(v.install()->isVisible(), c.install);
        EXPECT_FALSE(v.installApp()->isVisible());
        EXPECT_TRUE(v.uninstall()->isVisible());
        EXPECT_EQ(v.installerStatus()->text(), "Installed");
    }
}

TEST_F(ContentViewTest, ACopyThatCannotInstallTheVirtualCameraOffersToInstallTheAppInstead) {
    int offers = 0;
    // `installVirtualCamera` stays unset, which is how this copy says that it can't install the
    // camera itself.
    actions.installApp = [&] { ++offers; };
    auto& v = make();
    for (const auto state : {State::idle, State::failed, State::removed}) {
        WindowState shown;
        shown.installerState = state;
        v.render(shown);
        EXPECT_FALSE(v.install()->isVisible());
        EXPECT_TRUE(v.installApp()->isVisible());
    }
    QTest::mouseClick(v.installApp(), Qt::LeftButton);
    EXPECT_EQ(offers, 1);

    // A copy with nothing to install (a plain build) offers neither.
    actions.installApp = nullptr;
    // A new window is built so that it starts without the callback just cleared. The state is the
    // same `failed` one that offered a button above.
    auto& plain = make();
    WindowState failed;
    failed.installerState = State::failed;
    plain.render(failed);
    EXPECT_FALSE(plain.install()->isVisible());
    EXPECT_FALSE(plain.installApp()->isVisible());
}

TEST_F(ContentViewTest, WhileNoV4l2DeviceShowsLumivaneTheWindowSaysSoAndOffersToMakeIt) {
    int clicks = 0;
    actions.makeVisibleToAllApps = [&] { ++clicks; };
    auto& v = make();
    EXPECT_FALSE(v.visibilityRow()->isVisible());  // not known yet
    EXPECT_FALSE(v.visibilityMessage()->isVisible());

    WindowState missing;
    missing.deviceMissing = true;
    v.render(missing);
    ASSERT_TRUE(v.visibilityRow()->isVisible());
    EXPECT_EQ(v.notVisible()->text(), "Browsers and call apps that read V4L2 devices don’t see Lumivane yet.");
    EXPECT_EQ(v.makeVisible()->text(), "Make Lumivane visible to all apps…");
    EXPECT_TRUE(v.makeVisible()->isVisible());
    QTest::mouseClick(v.makeVisible(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The window's last stop for Tab: going back from its first control reaches it, as a person
    // with the keyboard does.
    QApplication::setActiveWindow(&v);
    // Focus takes effect in the active window, hence the activation just before. Going back from
    // the first control wraps round to the end of the tab order.
    v.cameraPicker()->setFocus();
    QTest::keyClick(v.cameraPicker(), Qt::Key_Backtab);
    EXPECT_TRUE(v.makeVisible()->hasFocus());
    // Space presses the focused button, which takes the count from 1 to 2 and shows that the
    // keyboard works as well as the mouse.
    QTest::keyClick(v.makeVisible(), Qt::Key_Space);
    EXPECT_EQ(clicks, 2);

    missing.makingVisible = true;
    missing.visibilityMessage = "Waiting for the administrator’s permission…";
    v.render(missing);
    // Disabled while the request is under way, so that it can't be started twice.
    EXPECT_FALSE(v.makeVisible()->isEnabled());
    EXPECT_EQ(v.visibilityMessage()->text(), "Waiting for the administrator’s permission…");
    EXPECT_TRUE(v.visibilityMessage()->isVisible());

    // Made: the line goes, what came of it stays.
    WindowState made;
    // `deviceMissing` is left at its default here, which hides the row; the message depends on its
    // own text.
    made.visibilityMessage = "Lumivane is visible to all apps now.";
    v.render(made);
    EXPECT_FALSE(v.visibilityRow()->isVisible());
    EXPECT_TRUE(v.visibilityMessage()->isVisible());

    // Without a helper the line stands alone.
    actions.makeVisibleToAllApps = nullptr;
    auto& alone = make();
    // The same `missing` state as before, so the missing callback is what hides the button.
    alone.render(missing);
    EXPECT_TRUE(alone.visibilityRow()->isVisible());
    EXPECT_FALSE(alone.makeVisible()->isVisible());
}

TEST_F(ContentViewTest, KeysChooseWhatTheOpenListShowsWhileTheModelKeepsRendering) {
    std::vector<std::string> chosen;
    actions.selectCamera = [&](const std::string& id) { chosen.push_back(id); };
    auto& v = make();
    WindowState state;
    state.cameras = {{"desk", "Desk Webcam", std::nullopt, std::nullopt},
                     {"other", "Other Webcam", std::nullopt, std::nullopt},
                     {"builtin", "Built-in Camera", std::nullopt, std::nullopt}};
    // The list reads None, Desk, Other, Built-in, and "desk" starts at index 1. Two presses of
    // Down lead to index 3.
    state.selectedID = "desk";
    v.render(state);
    QComboBox& picker = *v.cameraPicker();
    picker.setFocus();
    QTest::keyClick(&picker, Qt::Key_Space);  // opens the list
    ASSERT_TRUE(picker.view()->isVisible());
    // The model renders about once a second while a camera runs, between the person's keys.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down}) {
        state.cameraStatus = "Streaming Desk Webcam to “Lumivane”. " + std::to_string(chosen.size());
        // Rendered before and after the key. If either call refilled the list or put the current
        // index back to the selected camera, the highlight would be lost and Return would pick the
        // wrong entry.
        v.render(state);
        QTest::keyClick(picker.view(), key);
        v.render(state);
    }
    QTest::keyClick(picker.view(), Qt::Key_Return);
    // One choice, made by Return: moving the highlight with Down must not switch cameras on the
    // way.
    EXPECT_EQ(chosen, std::vector<std::string>{"builtin"});
}

TEST_F(ContentViewTest, TheWheelScrollsTheControlsAndMovesOnlyAControlGivenTheFocus) {
    std::vector<std::pair<std::string, controls::ControlValues>> written;
    actions.setControl = [&](const std::string& id, controls::ControlValues values) { written.emplace_back(id, values); };
    auto& v = make();
    WindowState state;
    state.selectedID = "desk";
    // Enough rows to make the list taller than its viewport, so that there is something to scroll.
    for (const char* id : {"brightness", "contrast", "saturation", "sharpness", "hue", "gamma", "gain", "backlight",
                           "focus", "zoom"}) {
        state.controls.push_back(control(id, {50}));
    }
    v.render(state);
    // The new rows show and are laid out.
    QApplication::processEvents();
    QApplication::processEvents();
    // Rows follow the order of `state.controls`, so index 1 is "contrast".
    ControlRow* contrast = v.controlsView()->rows()[1];
    QSlider& slider = *contrast->sliders()[0]->slider();
    auto* scroll = v.controlsView()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A precondition for what follows: with no room to scroll, a wheel turn could not show where
    // it went.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);

    // Three notches down over Contrast while scrolling the list.
    for (int notch = 0; notch < 3; ++notch) wheelDown(slider);
    // The slider doesn't have the focus, so it must leave the notches to the scroll area around
    // it. Neither a write to the camera nor a change of the slider's draft may result.
    EXPECT_TRUE(written.empty());
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(contrast->sliders()[0]->draft(), 50);

    // Over the "Highest zoom" picker, likewise.
    scroll->verticalScrollBar()->setValue(0);
    QComboBox& highestZoom = *v.controlsView()->pictureSection()->findChild<QComboBox*>();
    const QString zoomShown = highestZoom.currentText();
    // The bar was put back to 0 just before, so a value above 0 afterwards comes from this notch.
    wheelDown(highestZoom);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(highestZoom.currentText(), zoomShown);

    // Once the person has put the focus on it, the wheel moves it.
    slider.setFocus(Qt::MouseFocusReason);
    wheelDown(slider);
    // One notch gives one write. The step size is left open; the value just has to drop below 50.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, "contrast");
    EXPECT_LT(written[0].second.at(0), 50);
}

TEST_F(ContentViewTest, TheWheelOverTheSourcePickerNeverSwitchesCameras) {
    std::vector<std::string> chosen;
    actions.selectCamera = [&](const std::string& id) { chosen.push_back(id); };
    auto& v = make();
    WindowState state;
    state.cameras = {{"desk", "Desk Webcam", std::nullopt, std::nullopt},
                     {"builtin", "Built-in Camera", std::nullopt, std::nullopt}};
    state.selectedID = "desk";
    v.render(state);
    // A stock combo box can step to the next entry on a notch, which here would switch to
    // "Built-in Camera" by accident.
    wheelDown(*v.cameraPicker());
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(v.cameraPicker()->currentText(), "Desk Webcam");
}

TEST_F(ContentViewTest, EditCopyCopiesTheTextSelectedInASelectableLabel) {
    AppActions commands;
    auto& v = make();
    v.activateWindow();
    // Copying works on the focused widget, and focus needs an active window, so the test waits for
    // the window system to activate it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    WindowState state;
    state.installerStatus = "Virtual camera request failed: PipeWire is not running.";
    state.settings = {{"Model ID", "UVC Camera VendorID_1133 ProductID_2085"}};
    v.render(state);
    // Emptied first so that text left from earlier can't satisfy the comparison.
    QGuiApplication::clipboard()->clear();

    // Two labels from different parts of the window, the status row and the info tab, as one copy
    // command has to serve both.
    for (QLabel* label : {v.installerStatus(), v.infoView()->findChildren<QLabel*>().last()}) {
        // As a person selects with the mouse: a click gives the label the focus, then a selection.
        label->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(label->hasFocus());
        // Seven characters are selected, "Virtual" in the status label, so the clipboard must hold
        // the selection and not the whole text.
        label->setSelection(0, 7);
        commands.copy->trigger();  // Edit ▸ Copy
        EXPECT_EQ(QGuiApplication::clipboard()->text(), label->text().left(7));
    }
}

TEST_F(ContentViewTest, ThePrivacyButtonNeedsDeniedAccessAndAPaneToOpen) {
    // `make` leaves `openCameraPrivacySettings` unset, so denied access alone must not bring up a
    // button that has nothing to open.
    auto& v = make();
    WindowState state;
    state.cameraAccessDenied = true;
    v.render(state);
    EXPECT_FALSE(v.privacyButton()->isVisible());  // no such pane on this desktop

    WindowTexts texts;
    texts.openCameraPrivacySettings = [] {};
    // Built directly because `make` has no way to pass other texts. The fixture's own window stays
    // alive beside it.
    ContentView withPane(actions, texts, false);
    withPane.show();
    withPane.render(state);
    EXPECT_TRUE(withPane.privacyButton()->isVisible());
    state.cameraAccessDenied = false;
    withPane.render(state);
    EXPECT_FALSE(withPane.privacyButton()->isVisible());
}

TEST_F(ContentViewTest, TheZoomSectionDimsWithoutASelectionAndPanNeedsZoom) {
    std::vector<framepath::PictureSettings> live;
    int saves = 0;
    // Two separate callbacks: `setPicture` receives values while the slider moves, `savePicture`
    // marks the moment to store them.
    actions.setPicture = [&](const framepath::PictureSettings& p) { live.push_back(p); };
    actions.savePicture = [&] { ++saves; };
    auto& v = make();
    PictureSection& section = *v.controlsView()->pictureSection();
    WindowState state;
    // No camera is selected in this state, which disables the section.
    v.render(state);
    EXPECT_FALSE(section.zoomSlider()->isEnabled());
    EXPECT_FALSE(section.panSlider()->isEnabled());
    EXPECT_FALSE(section.resetButton()->isEnabled());

    state.selectedID = "cam-1";
    // Zoom is held in hundredths, so 150 is shown as "1.50×" and the maximum of 250 as "2.50×".
    // Being above 100, it also leaves room to tilt.
    state.picture.zoom = 150;
    state.picture.maxZoom = 250;
    v.render(state);
    EXPECT_TRUE(section.zoomSlider()->isEnabled());
    EXPECT_TRUE(section.tiltSlider()->isEnabled());
    EXPECT_EQ(section.zoomLabel()->text(), "1.50×");
    EXPECT_EQ(items(*section.maxZoomPicker()), (QStringList{"1.50×", "2×", "2.50×", "3×", "4×", "6×", "8×"}));
    EXPECT_EQ(section.maxZoomPicker()->currentText(), "2.50×");
    EXPECT_TRUE(section.resetButton()->isEnabled());

    QSlider* zoom = section.zoomSlider();
    // Marks the start of a drag; the moves that follow then belong to one gesture.
    zoom->setSliderDown(true);
    zoom->setSliderPosition(12);  // 100 + 12 × 5
    zoom->setSliderPosition(14);
    EXPECT_EQ(saves, 0);
    // Letting go is what saves, once, however many positions the drag passed through.
    zoom->setSliderDown(false);
    EXPECT_EQ(saves, 1);
    // One live update for each of the two positions, and none added by the release. Position 14 is
    // 100 + 14 × 5 = 170, and the maximum of 250 travels along unchanged.
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live.back().zoom, 170);
    EXPECT_EQ(live.back().maxZoom, 250);
}

TEST_F(ContentViewTest, TheControlsTabKeepsRowsByIdAndEnablesItsButtons) {
    auto& v = make();
    ControlsView& tab = *v.controlsView();
    WindowState state;
    v.render(state);
    EXPECT_FALSE(tab.resetAll()->isEnabled());
    EXPECT_FALSE(tab.applyNow()->isEnabled());
    // `hasProfile` is false by default, so the note speaks of a first change still to come; with a
    // profile the wording becomes definite.
    EXPECT_EQ(tab.savedNote()->text(), "Changes you make here are saved for this camera once you make one.");
    EXPECT_FALSE(tab.message()->isVisible());

    state.controls = {control("brightness", {10}), control("contrast", {20})};
    state.hasProfile = true;
    state.controlsMessage = "Reading the camera's controls…";
    v.render(state);
    ASSERT_EQ(tab.rows().size(), 2u);
    // The pointer is kept to compare the identity of the widget, not just its contents, after the
    // next `render`.
    ControlRow* brightness = tab.rows()[0];
    EXPECT_TRUE(tab.resetAll()->isEnabled());
    EXPECT_TRUE(tab.forget()->isEnabled());
    EXPECT_EQ(tab.savedNote()->text(), "Changes you make here are saved for this camera.");
    EXPECT_TRUE(tab.message()->isVisible());

    // The same two ids with the order swapped and new values.
    state.controls = {control("contrast", {21}), control("brightness", {11})};
    v.render(state);
    ASSERT_EQ(tab.rows().size(), 2u);
    // The row has moved to index 1 but is the same object. A rebuilt row would lose its focus or a
    // drag in progress.
    EXPECT_EQ(tab.rows()[1], brightness);
    EXPECT_EQ(tab.rows()[0]->id(), "contrast");
}

TEST_F(ContentViewTest, CameraInfoShowsTheSettingsAndTheChangeLog) {
    auto& v = make();
    InfoView& info = *v.infoView();
    WindowState state;
    v.render(state);
    // This tab is the second one and isn't on show, so `isVisible` would be false either way.
    // `isHidden` tells whether the label itself was hidden.
    EXPECT_FALSE(info.noSettings()->isHidden());
    EXPECT_EQ(info.settingsBox()->title(), "What macOS reports for the source camera (read-only)");
    EXPECT_EQ(info.changeLog()->toPlainText(), "None so far.");

    state.settings = {{"Format", "1280×720 YUYV"}, {"Frame rate", "30 fps"}};
    state.changeLog = {"10:00:01 Brightness 128 → 140", "10:00:02 Camera disconnected"};
    v.render(state);
    EXPECT_TRUE(info.noSettings()->isHidden());
    ASSERT_EQ(info.settingLines().size(), 2u);
    // Lines keep the order of `state.settings`, each a pair of name label and value label.
    EXPECT_EQ(info.settingLines()[1].first->text(), "Frame rate");
    EXPECT_EQ(info.settingLines()[1].second->text(), "30 fps");
    // Entries are joined with line ends in the order given, and they replace the "None so far."
    // text.
    EXPECT_EQ(info.changeLog()->toPlainText(), "10:00:01 Brightness 128 → 140\n10:00:02 Camera disconnected");
    state.settings.pop_back();
    v.render(state);
    // Removing a setting has to take its line away too: two lines become one, with no stale label
    // left in the list.
    EXPECT_EQ(info.settingLines().size(), 1u);
}

}  // namespace
}  // namespace lumivane::shell
