// The Lumivane app: a status item and one window. `lumivane` runs it on the real Linux system
// (V4L2 cameras, the PipeWire virtual camera); `lumivane --simulated` runs it on the simulated
// system in real time. Launching it again shows the running app's window. `--help` and `--version`
// answer without a display.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/composition/app_delegate.h"
#include "app/shell/flows/launch_arguments.h"
#include "app/shell/composition/linux/linux_system.h"
#include "app/shell/qt/qt_alerts.h"
#include "app/shell/qt/qt_application.h"
#include "app/shell/qt/qt_main_queue.h"
#include "app/shell/composition/simulated/simulated_system.h"
#include "app/shell/qt/single_instance.h"

namespace {

int quitPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
}

// The session's end (SIGTERM, SIGHUP) and Ctrl-C quit the event loop, so that the app stops what it
// started (the virtual camera's background process) on its way out.
void quitOnSignals() {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumivane::shell;
    const auto launch = LaunchArguments::parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (launch.problem) {
        std::fprintf(stderr, "lumivane: %s\n%s\nTry 'lumivane --help' for more information.\n", launch.problem->c_str(),
                     LaunchArguments::usage.data());
        return 2;
    }
    if (launch.request == LaunchArguments::Request::help) {
        std::fputs(LaunchArguments::help.data(), stdout);
        return 0;
    }
    if (launch.request == LaunchArguments::Request::version) {
        std::printf("Lumivane %s (build %s)\n", LUMIVANE_SHORT_VERSION, LUMIVANE_BUILD_NUMBER);
        return 0;
    }

    QApplication application(argc, argv);
    // Qt took the number format from the environment; the app's texts always use the C one.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Lumivane"));
    QApplication::setApplicationVersion(QStringLiteral(LUMIVANE_SHORT_VERSION));
    // Closing the window never quits: the app stays in the status item.
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnSignals();

    const QStringList arguments = QApplication::arguments();

    // Each copy of the app (the installed one, a download, a build) is one app of its own.
    const QString instanceName = SingleInstance::nameFor(QFileInfo(QApplication::applicationFilePath()).canonicalFilePath());
    auto instance = SingleInstance::start(SingleInstance::runtimeDirectory(), instanceName);
    // An instance started to replace this app waits for the one it replaces to end.
    if (launch.startedByRestart) {
        QElapsedTimer waiting;
        waiting.start();
        while (std::holds_alternative<SingleInstance::Secondary>(instance) && waiting.elapsed() < 10000) {
            QThread::msleep(100);
            instance = SingleInstance::start(SingleInstance::runtimeDirectory(), instanceName);
        }
    }
    if (std::holds_alternative<SingleInstance::Secondary>(instance)) return 0;
    if (const auto* alone = std::get_if<SingleInstance::Unavailable>(&instance)) {
        std::fprintf(stderr, "Lumivane: running without the one-app check (%s)\n", alone->reason.toUtf8().constData());
    }

    auto mainQueue = std::make_shared<QtMainQueue>();
    auto* primary = std::get_if<SingleInstance::Primary>(&instance);
    LinuxSystem::Desktop desktop{
        .alerts = std::make_shared<QtAlerts>(),
        .application = std::make_shared<QtApplication>([primary] {
            if (primary) primary->instance.reset();
        }),
        .askToQuit = &SingleInstance::askCopyToQuit,
        .workspace = nullptr,
    };
    std::unique_ptr<SimulatedSystem> simulatedSystem;
    std::unique_ptr<LinuxSystem> linuxSystem;
    AppDelegate::Setup setup;
    if (launch.simulated) {
        simulatedSystem = std::make_unique<SimulatedSystem>(mainQueue);
        setup = simulatedSystem->setup();
    } else {
        auto made = LinuxSystem::create(mainQueue);
        if (const auto* failure = std::get_if<std::string>(&made)) {
            std::fprintf(stderr, "Lumivane: cannot start on this system: %s\n", failure->c_str());
            return 2;
        }
        linuxSystem = std::get<std::unique_ptr<LinuxSystem>>(std::move(made));
        setup = linuxSystem->setup(arguments, desktop);
    }
    setup.licenseFiles.prepend(QApplication::applicationDirPath() + QStringLiteral("/LICENSE"));
    setup.shortVersion = QStringLiteral(LUMIVANE_SHORT_VERSION);
    setup.launchedAtLogin = launch.launchedAtLogin;
    AppDelegate delegate(std::move(setup));
    if (primary) {
        QObject::connect(primary->instance.get(), &SingleInstance::showRequested, &delegate, [&delegate] {
            delegate.showWindow();
        });
        // A copy being installed over this one asks it to go: it quits as at the session's end.
        QObject::connect(primary->instance.get(), &SingleInstance::quitRequested, &delegate, [] {
            QCoreApplication::quit();
        });
    }
    delegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}
