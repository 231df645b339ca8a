// The Lumivane app: a status item and one window. `lumivane --simulated` runs it on the simulated
// system in real time; launching it again shows the running app's window.

#include <QApplication>
#include <QSystemTrayIcon>
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/shell/app_delegate.h"
#include "app/shell/qt_main_queue.h"
#include "app/shell/simulated/simulated_system.h"
#include "app/shell/single_instance.h"

int main(int argc, char** argv) {
    using namespace lumivane::shell;
    QApplication application(argc, argv);
    // Qt took the number format from the environment; the app's texts always use the C one.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Lumivane"));
    QApplication::setApplicationVersion(QStringLiteral(LUMIVANE_SHORT_VERSION));
    // Closing the window never quits: the app stays in the status item.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments();
    if (!arguments.contains(QStringLiteral("--simulated"))) {
        std::fprintf(stderr,
                     "Lumivane: this build has no Linux camera backends yet; run \"lumivane --simulated\" to use the app "
                     "on the simulated system.\n");
        return 2;
    }

    auto instance = SingleInstance::start(SingleInstance::runtimeDirectory());
    if (std::holds_alternative<SingleInstance::Secondary>(instance)) return 0;
    if (const auto* alone = std::get_if<SingleInstance::Unavailable>(&instance)) {
        std::fprintf(stderr, "Lumivane: running without the one-app check (%s)\n", alone->reason.toUtf8().constData());
    }

    auto mainQueue = std::make_shared<QtMainQueue>();
    SimulatedSystem system(mainQueue);
    AppDelegate::Setup setup = system.setup();
    setup.licenseDirectory = QApplication::applicationDirPath();
    setup.shortVersion = QStringLiteral(LUMIVANE_SHORT_VERSION);
    setup.launchedAtLogin = arguments.contains(QStringLiteral("--launched-at-login"));
    setup.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    AppDelegate delegate(std::move(setup));
    if (auto* primary = std::get_if<SingleInstance::Primary>(&instance)) {
        QObject::connect(primary->instance.get(), &SingleInstance::showRequested, &delegate, [&delegate] {
            delegate.showWindow();
        });
    }
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
