#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <variant>

namespace lumivane::shell {

// One app per user session. The first launch holds a lock file and listens on a local socket in
// the user's runtime directory; a later launch finds the lock taken, asks the running app over the
// socket to show its window and ends. GUI thread only.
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

    // `directory` is where the lock and socket live: the user's runtime directory.
    static Outcome start(const QString& directory, const QString& name = QStringLiteral("lumivane"));
    // The user's runtime directory as Qt finds it (created 0700 when missing); empty when none
    // is usable.
    static QString runtimeDirectory();

    QString socketPath() const { return server_.fullServerName(); }

signals:
    void showRequested();

private:
    SingleInstance(std::unique_ptr<QLockFile> lock);
    bool listen(const QString& path);
    void accept();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace lumivane::shell
