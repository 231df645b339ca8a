#pragma once

#include <QObject>

class QAction;
class QMenuBar;
class QWidget;

namespace lumivane::shell {

// The app's commands, shared by the status menu and the window's menu bar: the app's own (show the
// window, About, License, uninstall, quit), handled by whoever connects to them, and the standard
// editing and window commands, which act on the focused widget and the active window. GUI thread
// only.
class AppActions final : public QObject {
    Q_OBJECT
public:
    explicit AppActions(QObject* parent = nullptr);

    // The window's menu bar: "Lumivane" (About, License, Quit), "Edit" and "Window".
    QMenuBar* makeMenuBar(QWidget* parent) const;

    QAction* const showWindow;
    QAction* const about;
    QAction* const license;
    QAction* const uninstall;
    QAction* const quit;
    QAction* const cut;
    QAction* const copy;
    QAction* const paste;
    QAction* const selectAll;
    QAction* const close;
    QAction* const minimize;
};

}  // namespace lumivane::shell
