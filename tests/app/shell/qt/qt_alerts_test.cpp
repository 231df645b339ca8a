/*
 * Opens real message boxes through `runModal` and checks which button index comes back. `runModal`
 * blocks until its box closes, so a test first queues the person's answer with `whenShown` and
 * then makes the call. The answer finds a button by its title or sends a key or a close request to
 * the box. Results go back into the test's locals by reference, which is sound because the box has
 * closed before those locals are read.
 */
#include "app/shell/qt/qt_alerts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace lumivane::shell {
namespace {

// Runs `answer` on the alert once it is up (the modal box's own event loop runs it). An alert that
// the answer left open is closed a moment later without a choice, so that a test never hangs.
void whenShown(std::function<void(QMessageBox&)> answer) {
    // A zero timer needs a running event loop, so nothing happens until `runModal` starts one.
    QTimer::singleShot(0, [answer = std::move(answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        answer(*box);
        // With `box` as the context object, Qt drops this timer if the box is destroyed within the
        // 200 ms, so the captured pointer isn't used after its box is gone.
        QTimer::singleShot(200, box, [box] {
            if (box->isVisible()) box->done(-1);
        });
    });
}

QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) return qobject_cast<QPushButton*>(button);
    }
    // Null when no button has exactly this title.
    return nullptr;
}

// The last field is the index of the button that Escape and closing stand for: 0 here, "Not Now".
const platform::Alert offer{"Install Lumivane in ~/.local/opt/Lumivane?",
                            "The virtual camera can only be installed from there.",
                            {"Not Now", "Replace with This Version"},
                            std::nullopt,
                            size_t{0}};

TEST(QtAlertsTest, TheChosenButtonIsToldByItsPlaceAndTheFirstIsTheDefault) {
    QtAlerts alerts;
    QString text;
    QString informative;
    bool firstIsDefault = false;
    whenShown([&](QMessageBox& box) {
        text = box.text();
        informative = box.informativeText();
        firstIsDefault = box.defaultButton() == buttonTitled(box, "Not Now");
        buttonTitled(box, "Replace with This Version")->click();
    });
    EXPECT_EQ(alerts.runModal(offer), 1u);
    EXPECT_EQ(text.toStdString(), offer.message);
    EXPECT_EQ(informative.toStdString(), offer.informativeText);
    EXPECT_TRUE(firstIsDefault);

    whenShown([](QMessageBox& box) { buttonTitled(box, "Not Now")->click(); });
    EXPECT_EQ(alerts.runModal(offer), 0u);
}

TEST(QtAlertsTest, EscapeAndTheCloseButtonChooseTheCancelButtonAndReturnNeverDestroys) {
    QtAlerts alerts;
    // Index 0 marks "Uninstall" as the destructive button, so Return has to give 1 here. `install`
    // marks none, and there Return gives its first button, 0.
    const platform::Alert uninstall{"Uninstall Lumivane?", "", {"Uninstall", "Cancel"}, size_t{0}, size_t{1}};
    const platform::Alert install{"Install Lumivane in ~/.local/opt/Lumivane?", "", {"Install", "Not Now"}, std::nullopt,
                                  size_t{1}};
    auto press = [](Qt::Key key) { return [key](QMessageBox& box) { QTest::keyClick(&box, key); }; };
    // The title bar's close button asks the window to close, as `close` does.
    auto closeWindow = [](QMessageBox& box) { box.close(); };

    const struct {
        const platform::Alert& alert;
        std::function<void(QMessageBox&)> answer;
        size_t chosen;
    } cases[] = {
        {uninstall, press(Qt::Key_Escape), 1}, {uninstall, closeWindow, 1}, {uninstall, press(Qt::Key_Return), 1},
        {install, press(Qt::Key_Escape), 1},   {install, closeWindow, 1},   {install, press(Qt::Key_Return), 0},
        {offer, press(Qt::Key_Escape), 0},
    };
    for (const auto& c : cases) {
        whenShown(c.answer);
        EXPECT_EQ(alerts.runModal(c.alert), c.chosen) << c.alert.message;
    }
}

TEST(QtAlertsTest, AnAlertWithOneButtonIsClosedWithIt) {
    QtAlerts alerts;
    whenShown([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    // No cancel index is given, yet Escape still has to yield 0, the sole button.
    EXPECT_EQ(alerts.runModal({"Lumivane was uninstalled.", "", {"OK"}, std::nullopt, std::nullopt}), 0u);
}

}  // namespace
}  // namespace lumivane::shell
