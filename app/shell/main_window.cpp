/*
 * Hosts the content at a fixed size and turns Qt's window events into signals for closing,
 * minimizing and exposure. Exposure is reported by the native window, not the widget, so it is
 * watched through an event filter.
 */
#include "app/shell/main_window.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QWindow>

#include "app/shell/app_icon.h"
#include "app/shell/content_view.h"

namespace lumivane::shell {

MainWindow::MainWindow(ContentView* content, QMenuBar* menuBar) : content_(content) {
    setWindowTitle(QStringLiteral("Lumivane"));
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setMenuBar(menuBar);
    setCentralWidget(content);
    // Ties the window to its layout's size hint: it follows the content when that grows or
    // shrinks, and the user can't resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

bool MainWindow::isOnScreen() const { return isVisible() && isOcclusionVisible(); }

bool MainWindow::isOcclusionVisible() const {
    const QWindow* window = windowHandle();
    // windowHandle is null until the native window has been created, which counts as not visible.
    return window && window->isExposed() && !isMinimized();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) emit minimizedChanged(isMinimized());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The native window may not exist before the first show, so the filter waits until here;
    // filtering_ keeps later shows from installing it again.
    if (!filtering_ && windowHandle()) {
        windowHandle()->installEventFilter(this);
        filtering_ = true;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        const bool exposed = windowHandle()->isExposed();
        // Expose events can repeat without a change of state, so only a flip is passed on.
        if (exposed != wasExposed_) {
            wasExposed_ = exposed;
            if (isVisible()) emit exposureChanged(exposed && !isMinimized());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace lumivane::shell
