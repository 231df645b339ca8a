#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>

class QAction;

namespace lumivane::shell {

class AppActions;

// The status item: a tray icon with the status menu, whose first, disabled line shows the camera
// status of the moment the menu opens. The icon is shown from the start; where the desktop has no
// tray (yet) nothing shows it until one starts. GUI thread only.
class StatusMenu final : public QObject {
    Q_OBJECT
public:
    StatusMenu(const AppActions& actions, std::function<QString()> status, QObject* parent = nullptr);

    QMenu& menu() { return menu_; }
    QAction* statusLine() const { return statusLine_; }
    QSystemTrayIcon& tray() { return tray_; }

signals:
    // The icon itself was clicked.
    void iconClicked();

private:
    void menuNeedsUpdate();

    const std::function<QString()> status_;
    QMenu menu_;
    QAction* statusLine_;
    QSystemTrayIcon tray_;
};

}  // namespace lumivane::shell
