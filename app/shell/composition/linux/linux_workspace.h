#pragma once

#include <QDBusConnection>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/workspace.h"

namespace lumivane::shell {

// The desktop session on Linux through Qt: wakes from sleep are the login manager's
// PrepareForSleep(false) on the system bus (logind), a new instance is this executable started
// detached, and terminating quits the event loop. Without a system bus no wake is reported; the app
// then finds its cameras again through udev and its periodic refresh. Main queue only.
class LinuxWorkspace final : public platform::Workspace {
public:
    static constexpr const char* loginManager = "org.freedesktop.login1";
    static constexpr const char* loginManagerPath = "/org/freedesktop/login1";
    static constexpr const char* loginManagerInterface = "org.freedesktop.login1.Manager";

    // `bus` is where the login manager speaks: the system bus.
    explicit LinuxWorkspace(QDBusConnection bus = QDBusConnection::systemBus()) : bus_(std::move(bus)) {}

    std::unique_ptr<platform::Observation> observeWake(std::shared_ptr<platform::SerialQueue> queue,
                                                       std::function<void()> handler) override;
    void openNewInstance(std::vector<std::string> arguments, std::shared_ptr<platform::SerialQueue> queue,
                         std::function<void(const platform::Status& status)> completion) override;
    void terminate() override;

private:
    QDBusConnection bus_;
};

}  // namespace lumivane::shell
