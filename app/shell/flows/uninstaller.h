#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/flows/extension_installer.h"
#include "platform/desktop/alerts.h"
#include "platform/desktop/application.h"
#include "platform/base/error.h"
#include "platform/base/log.h"
#include "platform/base/host_clock.h"
#include "platform/desktop/login_items.h"
#include "platform/desktop/privacy_permissions.h"
#include "platform/desktop/running_applications.h"
#include "platform/base/serial_queue.h"
#include "platform/desktop/platform_texts.h"
#include "platform/desktop/trash.h"
#include "platform/desktop/user_directories.h"

namespace lumivane::shell {

// Removes the app completely, in a fixed order: the virtual camera's extension first (when that
// fails nothing else is touched), then the other running copies of the app quit (with any extension
// they run), then the login item, the preferences, the files the app left in the user's directories
// and its camera permission, and last the app's own install tree, which goes to the Trash. An app
// that the system's package manager installed is the package manager's to remove: it removes only
// what it keeps for the user, trashes nothing and says so. Main queue only: shows modal alerts.
class Uninstaller : public std::enable_shared_from_this<Uninstaller> {
public:
    using Path = std::filesystem::path;

    struct Environment {
        std::shared_ptr<platform::Alerts> alerts;
        std::shared_ptr<platform::Application> application;
        std::shared_ptr<platform::LoginItemService> loginItems;
        std::shared_ptr<platform::PrivacyPermissions> privacyPermissions;
        std::shared_ptr<platform::Trash> trash;
        // The app's other running copies, asked to quit before anything of theirs is removed; none
        // where the app has no other copies to find.
        std::shared_ptr<platform::RunningApplications> runningApplications;
        std::shared_ptr<platform::HostClock> clock;
        std::shared_ptr<platform::SerialQueue> mainQueue;
        platform::PlatformTexts texts;
        platform::Logger log;
        std::string bundleID = LUMIVANE_APP_BUNDLE_ID;
        platform::UserDirectories directories;
        std::optional<Path> runningBundle;
        Path applicationsDestination;
        // The app's executable when the system's package manager installed it; none for an app in
        // an install tree of its own.
        std::optional<Path> packagedExecutable;
        // Stops the model (heartbeat, capture, re-applying, USB transfers) and every writer of the
        // app's files (profile store, preferences), so that nothing is written back once removed.
        std::function<void()> stopWriting;
        // Removes all the app's preferences.
        std::function<void()> removePreferences;
    };

    // One leftover: a path below one of the user's directories.
    struct Leftover {
        Path base;
        Path relative;

        friend bool operator==(const Leftover&, const Leftover&) = default;
    };

    static constexpr const char* packagedMessage = "Remove Lumivane’s settings?";
    static constexpr const char* packagedButton = "Remove Settings";
    static constexpr const char* packagedOutcome = "Lumivane’s settings were removed.";

    static std::shared_ptr<Uninstaller> create(Environment environment);

    // Asks, and on confirmation removes the extension through `installer`, then everything else.
    void confirmUninstall(const std::shared_ptr<ExtensionInstaller>& installer);
    // Everything after the extension's removal; `afterRestart` when that completes only at restart.
    void finishUninstall(bool afterRestart);
    void reportUninstallOutcome(const platform::Status& error, bool afterRestart);

    // Where the app leaves files for `bundleID`, in the order they are removed. Empty for an
    // identifier that could name anything but the app's own files.
    static std::vector<Leftover> leftoverLocations(const std::string& bundleID,
                                                   const platform::UserDirectories& directories);
    // A reverse-domain identifier: letters, digits and hyphens in dot-separated parts, at least two.
    static bool isValidBundleIdentifier(std::string_view bundleID);

    // What the last clean-up removed and trashed, for the user to see.
    const std::vector<Path>& removedItems() const { return removed_; }
    const std::vector<Path>& trashedItems() const { return trashed_; }

private:
    explicit Uninstaller(Environment environment) : env_(std::move(environment)) {}

    void resetPrivacyPermissions(const std::string& bundleID);
    // Asks the user's other processes of the running and the installed app to quit, and waits for
    // them a while, so that none of them writes the app's files back or keeps the virtual camera.
    void quitOtherCopies();
    // The items to trash: the running tree, and the installed one when it is another; only trees
    // that carry the app's own marker and hold none of the user's own folders. An error when the
    // running tree is not one of them.
    std::pair<std::vector<Path>, platform::Status> itemsToTrash() const;

    Environment env_;
    std::vector<Path> removed_;
    std::vector<Path> trashed_;
};

}  // namespace lumivane::shell
