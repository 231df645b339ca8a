#include "app/shell/qt/qt_alerts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace lumivane::shell {
namespace {

// Runs `answer` on the alert once it is up (the modal box's own event loop runs it).
void whenShown(std::function<void(QMessageBox&)> answer) {
    QTimer::singleShot(0, [answer = std::move(answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        answer(*box);
    });
}

QPushButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

const platform::Alert offer{"Install Lumivane in ~/.local/opt/Lumivane?",
                            "The virtual camera can only be installed from there.",
                            {"Not Now", "Replace with This Version"},
                            std::nullopt};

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

TEST(QtAlertsTest, AnAlertClosedWithoutAButtonIsDismissed) {
    QtAlerts alerts;
    whenShown([](QMessageBox& box) { box.reject(); });
    EXPECT_EQ(alerts.runModal({"Uninstall Lumivane?", "", {"Uninstall", "Cancel"}, size_t{0}}), 2u);
}

}  // namespace
}  // namespace lumivane::shell
