/*
 * Removes the app in stages after the user agrees. `confirmUninstall` first has the installer
 * deactivate the extension; only a successful answer leads to `finishUninstall`, which quits other
 * copies, stops this one's writing, deletes settings and leftovers and moves the install trees to
 * the trash. The report is then queued on the main queue and ends the app. Once the extension is
 * gone, a failing step doesn't stop the ones after it. `removed_` and `trashed_` record what the
 * latest run took away.
 */
#include "app/shell/flows/uninstaller.h"

#include <algorithm>
#include <cerrno>

#include "app/shell/flows/running_copies.h"
#include "platform/desktop/contained_removal.h"
#include "platform/desktop/install_tree.h"
#include "platform/base/overloaded.h"

namespace lumivane::shell {

namespace {

// The user service that runs the virtual camera's extension.
constexpr std::string_view extensionService = "lumivane-extension.service";

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ignored;
    auto result = std::filesystem::weakly_canonical(path, ignored);
    return result.empty() ? path.lexically_normal() : result;
}

// Whether `path` is one of the user's own folders or holds one: never trashed, whatever marker it
// carries.
bool holdsUserFolders(const std::filesystem::path& path, const platform::UserDirectories& directories) {
    for (const auto& folder : {directories.home, directories.dataHome, directories.configHome, directories.cacheHome,
                               directories.stateHome}) {
        if (folder.empty()) continue;
        // Relative to `/home/a`, the folder `/home/a/.config` is `.config` and `/home/a` itself is
        // `.`, so both count as held. Relative to `/home/a/apps/L`, `/home/a` is `../..` and
        // doesn't. `path` has to be resolved by the caller for this to hold through links.
        const auto inside = resolved(folder).lexically_relative(path);
        if (!inside.empty() && inside.begin()->string() != "..") return true;
    }
    return path == path.root_path();
}

}  // namespace

std::shared_ptr<Uninstaller> Uninstaller::create(Environment environment) {
    // Shared ownership is needed because the methods call `weak_from_this`.
    return std::shared_ptr<Uninstaller>(new Uninstaller(std::move(environment)));
}

// Guards names that `leftoverLocations` turns into paths: at least two parts split by dots, each
// of ASCII letters, digits and hyphens and none opening with a hyphen. `com.example` passes;
// `com`, `a/b.c` and `..` don't.
bool Uninstaller::isValidBundleIdentifier(std::string_view bundleID) {
    size_t parts = 0;
    while (true) {
        const size_t dot = bundleID.find('.');
        const std::string_view part = bundleID.substr(0, dot);
        // An empty part covers the empty string, doubled dots and a dot at either end.
        if (part.empty() || part.front() == '-') return false;
        for (const char c : part) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!allowed) return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        bundleID.remove_prefix(dot + 1);
    }
    return parts >= 2;
}

std::vector<Uninstaller::Leftover> Uninstaller::leftoverLocations(const std::string& bundleID,
                                                                  const platform::UserDirectories& directories) {
    // An unusable identifier yields no places at all, not even those that don't contain it.
    if (!isValidBundleIdentifier(bundleID)) return {};
    const auto& d = directories;
    return {
        {d.dataHome, "Lumivane"},                                  // saved camera settings
        {d.configHome, "Lumivane"},                                // preferences
        {d.cacheHome, "Lumivane"},
        {d.cacheHome, bundleID},
        {d.stateHome, "Lumivane"},
        {d.stateHome, bundleID},
        {d.dataHome, "applications/" + bundleID + ".desktop"},     // the desktop's launcher entry
        {d.configHome, "systemd/user/" + std::string(extensionService)},
        {d.configHome, "systemd/user/default.target.wants/" + std::string(extensionService)},
    };
}

void Uninstaller::confirmUninstall(const std::shared_ptr<ExtensionInstaller>& installer) {
    env_.application->activateIgnoringOtherApps();
    const size_t choice = env_.alerts->runModal(
        env_.packagedExecutable
            ? platform::Alert{packagedMessage, env_.texts.packagedUninstallInformative, {packagedButton, "Cancel"}, size_t{0},
                              size_t{1}}
            : platform::Alert{"Uninstall Lumivane?", env_.texts.uninstallInformative, {"Uninstall", "Cancel"}, size_t{0},
                              size_t{1}});
    if (choice != 0) return;

    const std::weak_ptr<Uninstaller> weakSelf = weak_from_this();
    // The installer keeps this callback until the removal ends, so a strong reference to it would
    // make it own itself.
    const std::weak_ptr<ExtensionInstaller> weakInstaller = installer;
    installer->deactivate([weakSelf, weakInstaller](const ExtensionInstaller::RemovalOutcome& outcome) {
        const auto self = weakSelf.lock();
        if (!self) return;
        std::visit(platform::Overloaded{
                       [&](int64_t result) { self->finishUninstall(result == platform::sysext::willCompleteAfterReboot); },
                       [&](const platform::Error&) {
                           // Shows the installer's status line and not the error that came with
                           // the outcome.
                           const auto installer = weakInstaller.lock();
                           self->env_.alerts->runModal(
                               {"Couldn't remove the virtual camera.",
                                (installer ? installer->status() : std::string()) +
                                    "\n\nNothing else was removed, so Lumivane is still installed.",
                                {"OK"},
                                std::nullopt, std::nullopt});
                       },
                   },
                   outcome);
    });
}

void Uninstaller::finishUninstall(bool afterRestart) {
    removed_.clear();
    trashed_.clear();
    // Order matters from here: other copies are asked to quit and this one stops writing before
    // files are deleted, or they could write them back.
    quitOtherCopies();
    if (env_.stopWriting) env_.stopWriting();

    // The result is ignored: a login item that can't be unregistered doesn't hold up the rest.
    env_.loginItems->unregisterItem();
    const std::string& bundleID = env_.bundleID;
    const bool validIdentifier = isValidBundleIdentifier(bundleID);
    if (!validIdentifier) env_.log.log("Lumivane: not removing files for the identifier “" + bundleID + "”");
    if (env_.removePreferences) env_.removePreferences();
    for (const auto& leftover : leftoverLocations(bundleID, env_.directories)) {
        const auto outcome = platform::removeItemInside(leftover.base, leftover.relative);
        // Only an outcome of true is recorded; false and errors are passed over without a report.
        if (const bool* removed = std::get_if<bool>(&outcome); removed && *removed) {
            removed_.push_back(leftover.base / leftover.relative);
        }
    }
    if (validIdentifier) resetPrivacyPermissions(bundleID);

    // The package manager alone removes a packaged app.
    auto [items, problem] = env_.packagedExecutable ? std::pair<std::vector<Path>, platform::Status>() : itemsToTrash();
    for (const auto& item : items) {
        if (const auto failure = env_.trash->moveToTrash(item)) {
            // Keeps the first problem, which may come from `itemsToTrash`, while the other items
            // are still tried.
            if (!problem) problem = failure;
        } else {
            trashed_.push_back(item);
        }
    }
    const std::weak_ptr<Uninstaller> weakSelf = weak_from_this();
    // Runs after the installer's callback has returned, rather than holding it open through a
    // modal alert.
    env_.mainQueue->async([weakSelf, problem, afterRestart] {
        if (const auto self = weakSelf.lock()) self->reportUninstallOutcome(problem, afterRestart);
    });
}

void Uninstaller::quitOtherCopies() {
    if (!env_.runningApplications || !env_.clock) return;
    std::vector<Path> executables;
    for (const auto& tree : {env_.runningBundle.value_or(Path()), env_.applicationsDestination}) {
        if (!tree.empty()) executables.push_back(resolved(tree / platform::installTree::executable));
    }
    if (env_.packagedExecutable) executables.push_back(resolved(*env_.packagedExecutable));
    std::sort(executables.begin(), executables.end());
    // `unique` drops only neighbours, hence the sort. Both trees may resolve to the same
    // executable, whose copies would otherwise be listed twice.
    executables.erase(std::unique(executables.begin(), executables.end()), executables.end());
    std::vector<std::shared_ptr<platform::RunningCopy>> copies;
    for (const auto& executable : executables) {
        for (auto& copy : env_.runningApplications->copiesRunning(executable)) {
            if (copy->processIdentifier() != env_.application->processIdentifier()) copies.push_back(std::move(copy));
        }
    }
    // The answer isn't used; the uninstall goes on even when a copy is still running after the
    // wait.
    quitRunningCopies(copies, *env_.application, *env_.clock);
}

void Uninstaller::resetPrivacyPermissions(const std::string& bundleID) {
    if (const auto failure = env_.privacyPermissions->reset(bundleID)) {
        env_.log.log("Lumivane: couldn't reset the camera permission: " + failure->localizedDescription);
    }
}

std::pair<std::vector<Uninstaller::Path>, platform::Status> Uninstaller::itemsToTrash() const {
    std::vector<Path> items;
    platform::Status problem;
    std::optional<Path> running;
    if (env_.runningBundle) running = resolved(*env_.runningBundle);
    auto ours = [this](const Path& tree) {
        return platform::installTree::isInstallTree(tree, env_.bundleID) && !holdsUserFolders(tree, env_.directories);
    };
    if (running && ours(*running)) {
        items.push_back(*running);
    } else {
        // The installed tree is still looked at below, so a problem and an item can be returned
        // together.
        problem = platform::Error{"NSPOSIXErrorDomain", ENOENT, "Lumivane doesn't run from an install folder of its own."};
    }
    const Path installed = resolved(env_.applicationsDestination);
    // When the app runs from no tree, `running` is empty and compares unequal to every path;
    // otherwise this keeps one tree from being listed twice.
    if (installed != running && ours(installed)) {
        items.push_back(installed);
    }
    return {items, problem};
}

void Uninstaller::reportUninstallOutcome(const platform::Status& error, bool afterRestart) {
    // Tested first, since nothing was trashed for a packaged app and the other texts speak of the
    // Trash.
    if (env_.packagedExecutable) {
        env_.alerts->runModal({packagedOutcome, env_.texts.packagedUninstalled, {"OK"}, std::nullopt, std::nullopt});
    } else if (error) {
        env_.alerts->runModal({"Lumivane was removed, but the app is still there.",
                               "Drag it to the Trash yourself. (" + error->localizedDescription + ")",
                               {"OK"},
                               std::nullopt, std::nullopt});
    } else {
        env_.alerts->runModal({"Lumivane was uninstalled.",
                               afterRestart ? env_.texts.uninstalledAfterRestart
                                            : "The virtual camera is gone and the app is in the Trash.",
                               {"OK"},
                               std::nullopt, std::nullopt});
    }
    env_.application->terminate();
}

}  // namespace lumivane::shell
