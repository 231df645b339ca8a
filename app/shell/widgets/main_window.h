#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "platform/media/display_surface.h"

namespace lumivane::shell {

class ContentView;

// The main window: titled "Lumivane", closable and minimisable, sized by its content. It tells
// whether it is on screen: shown, not minimised and exposed (an unmapped or minimised window on
// X11 is unexposed; a covered one is not detectable there and counts as visible). GUI thread only.
class MainWindow final : public QMainWindow, public platform::PreviewWindow {
    Q_OBJECT
public:
    MainWindow(ContentView* content, QMenuBar* menuBar);

    ContentView* content() const { return content_; }
    // Shown, not minimised, and exposed.
    bool isOnScreen() const;

    // platform::PreviewWindow
    bool isVisible() const override { return QWidget::isVisible(); }
    bool isOcclusionVisible() const override;
    // Minimising, restoring and exposure changes count as occlusion changes.
    std::unique_ptr<platform::WindowObservation> observeOcclusionChanges(std::function<void()> handler) override;
    std::unique_ptr<platform::WindowObservation> observeWillClose(std::function<void()> handler) override;

signals:
    // The user or the program is closing the window.
    void closing();
    void minimizedChanged(bool minimized);
    // Exposure changed while the window is shown; `exposed` tells whether some of it shows.
    void exposureChanged(bool exposed);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ContentView* const content_;
    bool wasExposed_ = false;
    bool filtering_ = false;
};

}  // namespace lumivane::shell
