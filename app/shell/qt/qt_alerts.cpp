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
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        // The role only places the button; which one was chosen is told by its position.
        const auto role = alert.destructiveButton == i ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole;
        QPushButton* button = box.addButton(QString::fromStdString(alert.buttons[i]), role);
        if (i == 0) box.setDefaultButton(button);
        buttons.push_back(button);
    }
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return i;
    }
    return alert.buttons.size();
}

}  // namespace lumivane::shell
