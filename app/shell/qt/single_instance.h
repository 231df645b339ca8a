#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <variant>

namespace lumivane::shell {

// One app per executable and user session. The first launch holds a lock file and listens on a
// local socket in the user's runtime directory, both named for the executable it runs; a later
// launch of the same executable finds the lock taken, asks the running app over the socket to show
// its window and ends. The socket also takes a request to quit, with which a copy being installed
// over the running one asks it to go. GUI thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // This launch is the running app; `showRequested` tells of later launches.
    struct Primary {
        std::unique_ptr<SingleInstance> instance;
    };
    // Another app runs and was asked to show its window.
    struct Secondary {};
    // Neither: no usable runtime directory, or no socket; the app runs on its own.
    struct Unavailable {
        QString reason;
    };
    using Outcome = std::variant<Primary, Secondary, Unavailable>;

    static constexpr const char* showMessage = "show\n";
    static constexpr const char* quitMessage = "quit\n";

    // `directory` is where the lock and socket live: the user's runtime directory.
    static Outcome start(const QString& directory, const QString& name = QStringLiteral("lumivane"));
    // The user's runtime directory as Qt finds it (created 0700 when missing); empty when none
    // is usable.
    static QString runtimeDirectory();
    // The name of the lock and socket of the app that runs `executable` (resolved): "lumivane-"
    // and a digest of the path, so that copies in different places each have their own.
    static QString nameFor(const QString& executable);
    // Asks the app listening as `name` to quit, when it is the process `processIdentifier` (checked
    // through the socket's peer, so that a stale or foreign listener is never told anything). True
    // when the request was delivered.
    static bool askToQuit(const QString& directory, const QString& name, int processIdentifier);
    // The same for the copy of the app that runs `executable`, in the user's runtime directory.
    static bool askCopyToQuit(const std::filesystem::path& executable, int processIdentifier);

    QString socketPath() const { return server_.fullServerName(); }

signals:
    void showRequested();
    void quitRequested();

private:
    SingleInstance(std::unique_ptr<QLockFile> lock);
    bool listen(const QString& path);
    void accept();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace lumivane::shell
