/*
 * Builds a message box from the alert, runs it modally and returns the position of the chosen
 * button in the alert's list.
 */
#include "app/shell/qt/qt_alerts.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace lumivane::shell {

size_t QtAlerts::runModal(const platform::Alert& alert) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Lumivane"));
    box.setIcon(alert.destructiveButton ? QMessageBox::Warning : QMessageBox::Information);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    // An unset destructive or cancel index equals no position. If both name the same button, the
    // destructive role wins.
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        // The role only places the button; which one was chosen is told by its position.
        const auto role = alert.destructiveButton == i ? QMessageBox::DestructiveRole
                          : alert.cancelButton == i    ? QMessageBox::RejectRole
                                                       : QMessageBox::AcceptRole;
        buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]), role));
    }
    if (alert.cancelButton && *alert.cancelButton < buttons.size()) {
        box.setEscapeButton(buttons[*alert.cancelButton]);
    }
    // Return never destroys: a destructive first button leaves the default to the cancel button.
    std::optional<size_t> defaultButton;
    // With "Remove" at 0 as destructive and "Cancel" at 1, the default is 1; with the destructive
    // button at 1 it stays 0.
    if (!buttons.empty()) defaultButton = alert.destructiveButton == size_t{0} ? alert.cancelButton : size_t{0};
    if (defaultButton && *defaultButton < buttons.size()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons[*defaultButton]));
    } else {
        // Without a default button, QDialog would promote an auto-default one and Return would
        // press it, so that is switched off for each button.
        for (QAbstractButton* button : buttons) qobject_cast<QPushButton*>(button)->setAutoDefault(false);
    }
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return i;
    }
    // One past the last position, such as 2 for two buttons, means none of the alert's buttons was
    // clicked.
    return alert.buttons.size();
}

}  // namespace lumivane::shell
