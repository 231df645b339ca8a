/*
 * Carries out application-wide requests through Qt: raising windows, quitting, and waiting while
 * events are still handled.
 */
#include "app/shell/qt/qt_application.h"

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace lumivane::shell {

void QtApplication::activateIgnoringOtherApps() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Hidden top-level widgets are skipped, so activation brings forward only what is already
        // shown.
        if (!window->isVisible()) continue;
        window->raise();
        window->activateWindow();
    }
}

void QtApplication::terminate() {
    // Queued: a quit asked for before the event loop runs would otherwise be lost.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void QtApplication::runFor(platform::Nanoseconds duration) {
    // Rounds towards zero: 1,500,000 ns waits 1 ms.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // A nested loop keeps delivering events, so other handlers can run before this returns.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(milliseconds), &loop, &QEventLoop::quit);
    loop.exec();
}

void QtApplication::releaseSingleInstance() {
    if (releaseSingleInstance_) releaseSingleInstance_();
}

int QtApplication::processIdentifier() const { return static_cast<int>(::getpid()); }

}  // namespace lumivane::shell
