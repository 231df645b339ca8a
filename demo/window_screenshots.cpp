/*
 * Starts the app's real window on Qt's offscreen platform with a simulated system behind it and
 * saves three screenshots. Everything runs on the calling thread, so waiting means turning the
 * event loop, in waitUntil for a condition or in settle for a fixed time. The connection, the
 * camera, the preview and the controls are awaited in that order before the first picture is
 * taken.
 */
#include "demo/window_screenshots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <clocale>
#include <cstdio>
#include <functional>

#include "app/shell/composition/app_delegate.h"
#include "app/shell/widgets/content_view.h"
#include "app/shell/widgets/control_row.h"
#include "app/shell/widgets/controls_view.h"
#include "app/shell/widgets/preview_widget.h"
#include "app/shell/qt/qt_main_queue.h"
#include "app/shell/composition/simulated/simulated_system.h"

namespace lumivane::demo {

namespace {

// Runs the event loop until `condition` holds; false after `timeoutMs`.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, const char* what) {
    // The condition is read before the time is checked, so one that already holds succeeds even
    // with a zero timeout.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs) {
            std::fprintf(stderr, "window: timed out waiting for %s\n", what);
            return false;
        }
        // Handles events for up to about 20 ms a turn. A plain sleep would hold up the very events
        // the condition waits for.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// For changes with no condition to wait on, such as layout and repainting, which need the event
// loop to run.
void settle(int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Whether the preview shows a picture: some pixel of its middle row is far from black.
bool previewShowsPicture(const QImage& preview) {
    const int y = preview.height() / 2;
    // Every fourth pixel is enough to find a picture. The limit of 40 on a grey scale of 0 to 255
    // keeps near-black from counting.
    for (int x = 0; x < preview.width(); x += 4) {
        if (qGray(preview.pixel(x, y)) > 40) return true;
    }
    return false;
}

bool save(QWidget& window, const std::filesystem::path& path) {
    const QImage image = window.grab().toImage();
    // An empty grab counts as a failure too.
    if (image.isNull() || !image.save(QString::fromStdString(path.string()))) {
        std::fprintf(stderr, "window: could not write %s\n", path.c_str());
        return false;
    }
    std::printf("screenshot %s (%dx%d)\n", path.c_str(), image.width(), image.height());
    return true;
}

}  // namespace

bool renderWindowScreenshots(const std::filesystem::path& outputDir) {
    std::printf("\n== The app's window, rendered offscreen\n");
    // A desktop-sized screen, so the window has its full layout.
    const auto screens = outputDir / "window-data" / "screens.json";
    std::filesystem::create_directories(screens.parent_path());
    {
        // In its own block, so the file is closed and complete before Qt reads it.
        QFile file(QString::fromStdString(screens.string()));
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1200,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    // Must come before the QApplication, which picks its platform while it is constructed.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(screens.string()));
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "lumivane-demo";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // On Unix, QApplication takes over the user's locale, which may write a decimal comma; this
    // brings the point back for C number functions.
    std::setlocale(LC_NUMERIC, "C");

    auto mainQueue = std::make_shared<shell::QtMainQueue>();
    shell::SimulatedSystem system(mainQueue, outputDir / "window-data");
    auto setup = system.setup();
    setup.shortVersion = QStringLiteral(LUMIVANE_SHORT_VERSION);
    // As on a desktop with a tray: no note about coming back.
    setup.trayAvailable = [] { return true; };
    shell::AppDelegate delegate(std::move(setup));
    delegate.applicationDidFinishLaunching();
    auto& model = delegate.model();
    bool ok = waitUntil([&] { return model.outputConnected.get(); }, 8000, "the virtual camera");

    model.setSelectedID(system.webcamID());
    system.setReading(true);
    auto* window = delegate.window();
    auto* content = window->content();
    ok &= waitUntil([&] { return model.isCapturing.get(); }, 8000, "the camera");
    // An empty message is not enough, as the preview may still be black, so the grabbed pixels are
    // checked as well.
    ok &= waitUntil(
        [&] {
            return content->preview()->message().isEmpty() && previewShowsPicture(content->preview()->grab().toImage());
        },
        20000, "the preview");
    ok &= waitUntil([&] { return !content->controlsView()->rows().empty(); }, 10000, "the camera's controls");
    settle(1500);
    // Scrolled to the camera's own controls, below the picture zoom.
    auto* scroll = content->controlsView()->findChild<QScrollArea*>();
    // Stops 8 pixels above the first row, so it does not touch the edge of the view.
    scroll->verticalScrollBar()->setValue(content->controlsView()->rows().front()->y() - 8);
    settle(200);
    ok &= save(*window, outputDir / "window-controls.png");
    scroll->verticalScrollBar()->setValue(0);

    content->tabs()->setCurrentIndex(1);
    settle(300);
    ok &= save(*window, outputDir / "window-info.png");

    content->tabs()->setCurrentIndex(0);
    // Starts from the current picture, so settings other than zoom and pan keep their values.
    auto picture = model.picture.get();
    picture.zoom = 150;
    picture.panX = 40;
    picture.panY = -20;
    model.setPicture(picture);
    model.savePicture();
    settle(1000);
    ok &= save(*window, outputDir / "window-zoom.png");
    system.setReading(false);
    return ok;
}

}  // namespace lumivane::demo
