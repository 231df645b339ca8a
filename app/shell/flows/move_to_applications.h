#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/alerts.h"
#include "platform/desktop/app_launcher.h"
#include "platform/desktop/application.h"
#include "platform/base/error.h"
#include "platform/desktop/file_system.h"
#include "platform/base/host_clock.h"
#include "platform/base/log.h"
#include "platform/desktop/running_applications.h"
#include "platform/base/serial_queue.h"
#include "platform/desktop/platform_texts.h"

namespace lumivane::shell {

// The offer, at an ordinary launch, to copy the app into the one place the system installs the
// virtual camera from, to quit a copy running there, and to open the new copy. The app is its
// install tree; the place is `applicationsDestination`. Main queue only: shows modal alerts.
class MoveToApplications : public std::enable_shared_from_this<MoveToApplications> {
public:
    using Path = std::filesystem::path;

    struct Environment {
        std::shared_ptr<platform::Alerts> alerts;
        std::shared_ptr<platform::Application> application;
        std::shared_ptr<platform::AppLauncher> launcher;
        std::shared_ptr<platform::RunningApplications> runningApplications;
        std::shared_ptr<platform::FileSystem> files;
        std::shared_ptr<platform::HostClock> clock;
        std::shared_ptr<platform::SerialQueue> mainQueue;
        platform::PlatformTexts texts;
        platform::Logger log;
        // The install tree this process runs from; none when it runs from no tree of the app's
        // (there is then nothing to move).
        std::optional<Path> runningBundle;
        Path applicationsDestination;
        // Makes the installed copy known to the desktop (its launcher entry); may be empty.
        std::function<platform::Status(const Path& installedTree)> registerWithDesktop;
    };

    static std::shared_ptr<MoveToApplications> create(Environment environment);

    // True when this launch must stop because the app is relocating or quitting.
    bool offerMoveToApplications();

    // True when both trees have a version and the destination's is numerically greater.
    static bool isNewerVersion(const Path& destination, const Path& running);
    static std::optional<std::string> bundleVersion(const Path& tree);
    // Compares runs of digits as numbers ("10" after "9"), everything else character by character.
    static int compareNumerically(std::string_view a, std::string_view b);

    // Asks the current user's other processes of the installed executable to quit, and waits up to
    // 3 seconds for them. True when at least one quit.
    bool quitOtherCopies();

    // Copies the tree under a hidden temporary name beside the destination, then swaps it in at
    // once. A failure leaves the destination as it was and no temporary item behind. A copy onto
    // itself (or into or out of itself) is refused, comparing resolved paths, and so is a
    // destination that holds anything but the app's own install tree.
    static platform::Status installCopy(const Path& source, const Path& destination, platform::FileSystem& files);

    // The hidden temporary name for copying to `destination`.
    static Path temporaryLocation(const Path& destination);

private:
    explicit MoveToApplications(Environment environment) : env_(std::move(environment)) {}

    void openInstalledCopy();

    Environment env_;
};

}  // namespace lumivane::shell
