// The real app on a real X display: `lumivane --simulated` under Xvfb, seen from outside through
// a screenshot of the whole display taken with xwd. Every process the test starts is stopped by
// its id, also when the test fails.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <optional>
#include <vector>

#include "app/shell/composition/simulated/simulated_system.h"
#include "platform/sim/synthetic_camera.h"
#include "platform/sim/webcam_descriptor_fixture.h"

namespace lumivane::shell {
namespace {

// Runs `program` to its end and gives its standard output; none when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                              const QString& outputFile = QString()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!outputFile.isEmpty()) process.setStandardOutputFile(outputFile);
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, so a missing tool, a
    // timeout after 20 seconds, a crash and a non-zero exit code all end in nullopt. kill()
    // matters for the timeout, as the process is then still running.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // A successful program that prints nothing gives an empty array, not nullopt. Callers that
    // want just the side effect, such as a written file, therefore test the optional and not its
    // contents.
    return process.readAllStandardOutput();
}

// Stops a process the test started, by its id.
void stop(QProcess& process) {
    // A process that was never started is in this state too, so TearDown can pass every member
    // whatever point the test reached.
    if (process.state() == QProcess::NotRunning) return;
    // Asks politely first and kills after 5 seconds. The second wait lets the killed process be
    // collected before its QProcess is destroyed.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A rectangle in pixels of the whole display, with x and y at its top left corner.
struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the window titled "Lumivane" is on the display, from xwininfo's tree.
std::optional<Geometry> findWindow(const QByteArray& tree) {
    // xwininfo prints the size with a position relative to the parent, then the absolute position.
    // From `"Lumivane": ("a" "b")  800x600+4+20  +240+212` the groups take 800, 600, 240 and 212,
    // which become x 240, y 212, width 800 and height 600. The relative +4+20 is matched but not
    // captured, because the screenshot is measured from the display's corner.
    static const QRegularExpression line(R"re("Lumivane": \([^)]*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    const auto match = line.match(QString::fromUtf8(tree));
    if (!match.hasMatch()) return std::nullopt;
    return Geometry{match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                    match.captured(2).toInt()};
}

// How many pixels of the region are strongly coloured, as the test card's bars are.
int colouredPixels(const QImage& image, const Geometry& region) {
    int count = 0;
    // Samples every second pixel in both directions, about a quarter of the region, so a count of
    // 500 stands for some 2000 pixels. The image bounds cut off a window that reaches past the
    // right or bottom edge.
    for (int y = region.y; y < region.y + region.height && y < image.height(); y += 2) {
        for (int x = region.x; x < region.x + region.width && x < image.width(); x += 2) {
            const QColor colour = image.pixelColor(x, y);
            // Both values run from 0 to 255. White and grey have saturation 0 and dark colours a
            // low value, so plain window surfaces and text do not count, while pure red with 255
            // and 255 does.
            if (colour.hsvSaturation() > 150 && colour.value() > 150) ++count;
        }
    }
    return count;
}

// Gives each test its own X display and its own home directory. SetUp must learn the display
// number before it can build the environment, and the tests pass that environment to every program
// they start, so that the app and the tools meet on the same display.
class XvfbEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing tool skips the test instead of failing it. What just the tray test needs is
        // checked in that test, so the other one can still run without it.
        for (const char* tool : {"Xvfb", "xwd", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QString::fromUtf8(tool)).isEmpty()) GTEST_SKIP() << tool << " is missing";
        }
        if (!QFile::exists(QStringLiteral("/usr/bin/convert"))) GTEST_SKIP() << "imagemagick is missing";
        ASSERT_TRUE(home.isValid());
        // Xvfb picks a free display and writes its number to the pipe given by -displayfd.
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        // Waits for a complete line, since a read before the newline could give half a number. The
        // timer bounds the wait to 10 seconds.
        QElapsedTimer elapsed;
        elapsed.start();
        while (!xvfb.canReadLine() && elapsed.elapsed() < 10000) xvfb.waitForReadyRead(200);
        const QByteArray number = xvfb.readLine().trimmed();
        ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start";
        // X display names begin with a colon: the number 99 becomes ":99".
        display = QStringLiteral(":") + QString::fromUtf8(number);

        // Starts from the real environment so that PATH and the like stay usable, then redirects
        // the user's folders into the temporary home so the app does not read or write the real
        // ones.
        environment = QProcessEnvironment::systemEnvironment();
        const QString root = home.path();
        environment.insert(QStringLiteral("HOME"), root);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        QDir().mkpath(root + QStringLiteral("/runtime"));
        // The XDG runtime directory has to be accessible to its owner alone, which is mode 0700.
        QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        // On a Wayland desktop Qt could otherwise open the window in the developer's own session,
        // where the screenshot of the Xvfb display would not show it.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }

    void TearDown() override {
        // The display server goes last: X clients that lose their connection usually exit with an
        // error instead of shutting down normally.
        stop(app);
        stop(windowManager);
        stop(xvfb);
    }

    // The app's visible windows on the display, from xdotool (its tray icon is one of them once a
    // tray has taken it in).
    std::vector<Geometry> visibleAppWindows() {
        std::vector<Geometry> windows;
        const auto ids = run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                              QStringLiteral("lumivane")},
                             environment);
        // A failed search gives an empty list, so callers that poll simply try again.
        if (!ids) return windows;
        for (const QByteArray& id : ids->split('\n')) {
            // The output ends with a newline, so the split leaves an empty last piece.
            if (id.trimmed().isEmpty()) continue;
            const auto shell = run(QStringLiteral("xdotool"),
                                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromUtf8(id.trimmed())},
                                   environment);
            // A window can close between the search and this query; it is left out and the others
            // are still reported.
            if (!shell) continue;
            Geometry geometry;
            for (const QByteArray& line : shell->split('\n')) {
                // Reads the number after the key: "WIDTH=22" gives 22. A key that is absent from
                // the output leaves its field at 0.
                const auto value = [&](const char* key) { return line.mid(static_cast<int>(std::strlen(key))).toInt(); };
                if (line.startsWith("X=")) geometry.x = value("X=");
                if (line.startsWith("Y=")) geometry.y = value("Y=");
                if (line.startsWith("WIDTH=")) geometry.width = value("WIDTH=");
                if (line.startsWith("HEIGHT=")) geometry.height = value("HEIGHT=");
            }
            windows.push_back(geometry);
        }
        return windows;
    }

    // Declared first and so destroyed last: the directory is removed after the process objects
    // that worked in it are gone.
    QTemporaryDir home;
    QProcess xvfb;
    QProcess windowManager;
    QProcess app;
    QString display;
    QProcessEnvironment environment;
};

TEST_F(XvfbEndToEndTest, TheWindowAppearsWithTheTestCardInItsPreviewAndASecondLaunchShowsIt) {
    // The user chose the simulated webcam in an earlier try-out (the simulated app's own file).
    const std::string webcam =
        sim::SyntheticCamera::usbUniqueID(SimulatedSystem::webcamLocation, sim::webcam::vendor, sim::webcam::product);
    // The path has to agree with XDG_CONFIG_HOME from SetUp, which is "config" below the same
    // home. The file must be complete before the app starts, hence the close() ahead of the
    // launch.
    QDir().mkpath(home.filePath(QStringLiteral("config/Lumivane/simulated")));
    QFile preferences(home.filePath(QStringLiteral("config/Lumivane/simulated/preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
    preferences.write(QByteArray("{\"selectedCameraID\": \"") + QByteArray::fromStdString(webcam) + "\"}\n");
    preferences.close();

    app.setProcessEnvironment(environment);
    // The app's error output appears in the test's own, which helps to explain a failure.
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(LUMIVANE_EXECUTABLE), {QStringLiteral("--simulated")});
    ASSERT_TRUE(app.waitForStarted(5000));

    // The window maps, then the preview attaches and the simulated webcam's picture arrives.
    std::optional<Geometry> window;
    QImage screen;
    const QString shot = home.filePath(QStringLiteral("screen.png"));
    QElapsedTimer elapsed;
    elapsed.start();
    bool testCard = false;
    // Each round looks for the window, takes a screenshot and judges it. A step that fails starts
    // the next round, since a window or picture that is not there yet is normal during startup; 60
    // seconds is the limit.
    while (elapsed.elapsed() < 60000 && !testCard) {
        QThread::msleep(500);
        // An app that has ended fails the test at once instead of using up the whole minute.
        ASSERT_EQ(app.state(), QProcess::Running) << "lumivane ended";
        const auto tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, environment);
        // The window is looked up again in every round, so the counted region follows a move or
        // resize. A round without a match also clears the earlier result.
        if (!tree || !(window = findWindow(*tree))) continue;
        const auto dump = run(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent"),
                                                      QStringLiteral("-out"), home.filePath(QStringLiteral("screen.xwd"))},
                              environment);
        // The dump is converted to PNG because QImage has no reader for the xwd format. The
        // prefixes name the formats explicitly, so ImageMagick need not infer them.
        if (!dump || !run(QStringLiteral("/usr/bin/convert"),
                          {QStringLiteral("xwd:") + home.filePath(QStringLiteral("screen.xwd")), QStringLiteral("png:") + shot},
                          environment)) {
            continue;
        }
        screen = QImage(shot);
        testCard = !screen.isNull() && colouredPixels(screen, *window) > 500;
    }
    ASSERT_TRUE(window) << "no window titled Lumivane";
    EXPECT_GE(window->width, 580);
    EXPECT_GT(window->height, 500);
    EXPECT_TRUE(testCard) << "the preview never showed the test card; last screenshot: " << shot.toStdString();

    // A second launch hands over to the running app and ends at once.
    QProcess second;
    // With the same home, runtime directory and display, the second launch looks for a running app
    // in the places the first one uses.
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(LUMIVANE_EXECUTABLE), {QStringLiteral("--simulated")});
    const bool ended = second.waitForFinished(20000);
    // Without this, a second app that stays open would outlive the check, as TearDown does not
    // know of it.
    if (!ended) stop(second);
    EXPECT_TRUE(ended);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(XvfbEndToEndTest, ALoginLaunchBeforeTheTrayStartsGetsItsIconOnceATrayIsThereAndAClickOpensTheWindow) {
    for (const char* tool : {"icewm", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromUtf8(tool)).isEmpty()) GTEST_SKIP() << tool << " is missing";
    }
    // As at login: the app starts with the session's autostart entries, before the panel.
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(LUMIVANE_EXECUTABLE), {QStringLiteral("--simulated"), QStringLiteral("--launched-at-login")});
    ASSERT_TRUE(app.waitForStarted(5000));
    QElapsedTimer elapsed;
    elapsed.start();
    // Watches for three seconds that the app survives without a tray; this also gives a wrongly
    // opened window time to appear before the check below.
    while (elapsed.elapsed() < 3000) {
        QThread::msleep(250);
        ASSERT_EQ(app.state(), QProcess::Running) << "lumivane ended";
    }
    const auto tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, environment);
    // Without a tree the next check would pass for the wrong reason, so a failed xwininfo ends the
    // test here.
    ASSERT_TRUE(tree);
    EXPECT_FALSE(findWindow(*tree)) << "a login launch opened its window";

    // The panel (IceWM's taskbar with its tray) starts afterwards.
    windowManager.setProcessEnvironment(environment);
    windowManager.setStandardOutputFile(QProcess::nullDevice());
    windowManager.setStandardErrorFile(QProcess::nullDevice());
    windowManager.start(QStringLiteral("icewm"), {});
    ASSERT_TRUE(windowManager.waitForStarted(5000));
    std::optional<Geometry> icon;
    elapsed.restart();
    while (elapsed.elapsed() < 30000 && !icon) {
        QThread::msleep(250);
        for (const auto& window : visibleAppWindows()) {
            // Size tells the icon from the main window: 22 by 22 is taken, 600 by 700 is not. The
            // lower bound on the width rejects a geometry whose values could not be read.
            if (window.width > 0 && window.width <= 64 && window.height <= 64) icon = window;
        }
    }
    ASSERT_TRUE(icon) << "no tray icon appeared";

    // A click on it, as a person gives it, opens the window.
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(icon->x + icon->width / 2),
                     QString::number(icon->y + icon->height / 2), QStringLiteral("click"), QStringLiteral("1")},
                    environment));
    // The click went to the icon's centre: an icon at x 1200 that is 22 wide is clicked at 1211.
    // The window opens some time after that, so it is polled for as well.
    std::optional<Geometry> window;
    elapsed.restart();
    while (elapsed.elapsed() < 30000 && !window) {
        QThread::msleep(250);
        for (const auto& shown : visibleAppWindows()) {
            // The icon is still among the visible windows, so the width decides; 580 is the same
            // minimum that the test card test expects.
            if (shown.width >= 580) window = shown;
        }
    }
    EXPECT_TRUE(window) << "the window did not open";
    EXPECT_EQ(app.state(), QProcess::Running);
}

}  // namespace
}  // namespace lumivane::shell
