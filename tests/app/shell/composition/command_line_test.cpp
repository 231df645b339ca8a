// `lumivane`'s command line, run for real: help, version and usage errors are answered without a
// display (a terminal, a package's post-install check) and never start the app.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace lumivane::shell {
namespace {

// Runs the built executable as a child process and checks its exit code and both output streams.
// Each test goes through one helper, which gives the child a temporary home and no display, waits
// for it to end and hands back a plain result. The tests share no state, so they can run in any
// order.
struct Run {
    // Stays -1 when the program did not start, timed out or crashed, so it matches neither the 0
    // nor the 2 the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

Run runLumivane(const QStringList& arguments) {
    // Declared before the process, so it is destroyed after it and the directory outlives the
    // child.
    QTemporaryDir home;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // No display at all: the real platform would abort before the app could answer.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LUMIVANE_EXECUTABLE), arguments);
    // False on a failed start as well as after 30 seconds; both give the default result with empty
    // output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    // The exit code means something only after a normal exit, so a crash is reported as -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

TEST(CommandLineTest, HelpPrintsTheOptionsAndExitsZero) {
    for (const auto& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const auto run = runLumivane({option});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: lumivane [OPTION]...\n"))) << run.out.toStdString();
        for (const auto& documented : {"--simulated", "--launched-at-login", "--version"}) {
            EXPECT_TRUE(run.out.contains(QLatin1String(documented))) << documented;
        }
        // A null QString equals an empty one, so this asks for no error output at all.
        EXPECT_EQ(run.err, QString());
    }
}

TEST(CommandLineTest, VersionPrintsTheVersionAndBuildAndExitsZero) {
    const auto run = runLumivane({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Lumivane " LUMIVANE_SHORT_VERSION " (build " LUMIVANE_BUILD_NUMBER ")\n"));
}

TEST(CommandLineTest, AnUnknownOptionIsAUsageErrorWithExitTwo) {
    // The known option comes first, so the message must name the second argument, not simply the
    // first.
    const auto run = runLumivane({QStringLiteral("--simulated"), QStringLiteral("--frobnicate")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QStringLiteral("lumivane: unrecognized option '--frobnicate'\n"
                                      "Usage: lumivane [--simulated] [--launched-at-login] [--help] [--version]\n"
                                      "Try 'lumivane --help' for more information.\n"));
}

}  // namespace
}  // namespace lumivane::shell
