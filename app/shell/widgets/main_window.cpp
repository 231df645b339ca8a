/*
 * Turns Qt's window events into three signals, closing, minimizedChanged and exposureChanged, and
 * lets observers subscribe to them through plain callbacks. Exposure is not a QWidget event, so
 * showEvent() puts a filter on the native window and eventFilter() picks the changes out there.
 */
#include "app/shell/widgets/main_window.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QWindow>

#include "app/shell/widgets/app_icon.h"
#include "app/shell/widgets/content_view.h"

namespace lumivane::shell {

namespace {

// Connections to a window's signals, cut when the observation is destroyed.
class SignalObservation final : public platform::WindowObservation {
public:
    explicit SignalObservation(std::vector<QMetaObject::Connection> connections)
        : connections_(std::move(connections)) {}
    ~SignalObservation() override {
        for (const auto& connection : connections_) QObject::disconnect(connection);
    }

private:
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace

MainWindow::MainWindow(ContentView* content, QMenuBar* menuBar) : content_(content) {
    setWindowTitle(QStringLiteral("Lumivane"));
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setMenuBar(menuBar);
    setCentralWidget(content);
    // Ties the window to its content's size hint, so it follows the content and the user cannot
    // resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

bool MainWindow::isOnScreen() const { return isVisible() && isOcclusionVisible(); }

bool MainWindow::isOcclusionVisible() const {
    // There is no native window until Qt creates one; until then the answer is false.
    const QWindow* window = windowHandle();
    return window && window->isExposed() && !isMinimized();
}

// The caller must keep the returned object, since destroying it ends the calls. The handler gets
// no state and can ask isOcclusionVisible().
std::unique_ptr<platform::WindowObservation> MainWindow::observeOcclusionChanges(std::function<void()> handler) {
    return std::make_unique<SignalObservation>(std::vector<QMetaObject::Connection>{
        connect(this, &MainWindow::minimizedChanged, this, [handler](bool) { handler(); }),
        connect(this, &MainWindow::exposureChanged, this, [handler](bool) { handler(); }),
    });
}

std::unique_ptr<platform::WindowObservation> MainWindow::observeWillClose(std::function<void()> handler) {
    return std::make_unique<SignalObservation>(
        std::vector<QMetaObject::Connection>{connect(this, &MainWindow::closing, this, [handler] { handler(); })});
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the event is accepted, while the window is still up.
    emit closing();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) emit minimizedChanged(isMinimized());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The native window exists by now; filtering_ keeps later shows from installing the filter
    // again.
    if (!filtering_ && windowHandle()) {
        windowHandle()->installEventFilter(this);
        filtering_ = true;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        const bool exposed = windowHandle()->isExposed();
        // Expose events also arrive for plain repaints, so only a real change counts. It is
        // recorded even while hidden, but signalled only when visible.
        if (exposed != wasExposed_) {
            wasExposed_ = exposed;
            if (isVisible()) emit exposureChanged(exposed && !isMinimized());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace lumivane::shell
