/*
 * Offers to copy the running install tree to the applications destination and carries the copy
 * out. `offerMoveToApplications` drives it: it compares the two places, asks the user, quits
 * copies running at the destination, installs through a temporary sibling and opens the result.
 * Its answer tells the launch whether to stop. Other copies are asked to quit before any file is
 * touched, and the new copy is opened before this process ends, since ending waits for the
 * launcher's report.
 */
#include "app/shell/flows/move_to_applications.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "app/shell/flows/running_copies.h"
#include "platform/desktop/install_tree.h"

namespace lumivane::shell {

namespace {

// A fresh random (version 4) UUID in its standard text form.
std::string makeUUID() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(device));
    // The high half of byte 6 carries the version and the top two bits of byte 8 the variant: 0xFF
    // becomes 0x4F in the first and 0xBF in the second.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    char digits[3];
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ignored;
    // Follows links in the part of the path that exists. On an error the result is empty and the
    // plain normalized path stands in.
    auto result = std::filesystem::weakly_canonical(path, ignored);
    return result.empty() ? path.lexically_normal() : result;
}

// Whether `inner` is `outer` or lies inside it.
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compares whole components, so `/opt/app2` isn't within `/opt/app`. A trailing slash on
    // `outer` adds one empty last component, which the second test lets pass.
    auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerEnd == outer.end() || (std::next(outerEnd) == outer.end() && outerEnd->empty());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::shared_ptr<MoveToApplications> MoveToApplications::create(Environment environment) {
    return std::shared_ptr<MoveToApplications>(new MoveToApplications(std::move(environment)));
}

std::optional<std::string> MoveToApplications::bundleVersion(const Path& tree) {
    const auto info = platform::installTree::read(tree);
    if (!info || info->identifier != LUMIVANE_APP_BUNDLE_ID) return std::nullopt;
    return info->bundleVersion;
}

// Walks both strings together and returns -1, 0 or 1. For `1.10` and `1.9` the first two
// characters match, then the runs `10` and `9` differ in length and the result is 1. Runs are
// compared as text and not converted, so a long one can't overflow. `1.02` and `1.2` compare
// equal.
int MoveToApplications::compareNumerically(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t iEnd = i;
            size_t jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
            while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
            std::string_view left = a.substr(i, iEnd - i);
            std::string_view right = b.substr(j, jEnd - j);
            while (left.size() > 1 && left.front() == '0') left.remove_prefix(1);
            while (right.size() > 1 && right.front() == '0') right.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and runs of equal
            // length sort as text.
            if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
            if (const int order = left.compare(right); order != 0) return order < 0 ? -1 : 1;
            i = iEnd;
            j = jEnd;
            continue;
        }
        // Unsigned, so that bytes above 127 sort after ASCII whether or not `char` is signed.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One string is the start of the other here, and the longer one is greater: `1.2.1` follows
    // `1.2`.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool MoveToApplications::isNewerVersion(const Path& destination, const Path& running) {
    const auto there = bundleVersion(destination);
    const auto here = bundleVersion(running);
    return there && here && compareNumerically(*there, *here) > 0;
}

MoveToApplications::Path MoveToApplications::temporaryLocation(const Path& destination) {
    std::string name = ".";
    name += destination.filename().string();
    name += ".installing-";
    name += makeUUID();
    return destination.parent_path() / name;
}

platform::Status MoveToApplications::installCopy(const Path& source, const Path& destination,
                                                 platform::FileSystem& files) {
    const Path from = resolved(source);
    const Path to = resolved(destination);
    // Tested both ways: a destination inside the source would be copied into itself, and one that
    // contains the source would be replaced along with it.
    if (isWithin(from, to) || isWithin(to, from)) {
        return platform::Error{"NSPOSIXErrorDomain", EINVAL,
                               "“" + source.filename().string() + "” can't be copied onto itself."};
    }
    // Only the app's own tree is ever replaced: anything else there is the user's.
    if (files.exists(destination) && !platform::installTree::isInstallTree(destination, LUMIVANE_APP_BUNDLE_ID)) {
        return platform::Error{"NSPOSIXErrorDomain", EEXIST,
                               "“" + destination.string() + "” already holds something that isn't Lumivane."};
    }
    const Path temporary = temporaryLocation(destination);
    // A `Status` holds an error when it tests true, so each `!status` below means that all went
    // well so far and the next step may run.
    platform::Status status = files.createDirectories(destination.parent_path());
    if (!status) status = files.copyItem(source, temporary);
    if (!status) {
        status = files.exists(destination) ? files.replaceItem(destination, temporary)
                                           : files.moveItem(temporary, destination);
    }
    // Clears away the copy left over from a failed step. The removal's own result is dropped so
    // that the first error is returned.
    if (status && files.exists(temporary)) files.removeItem(temporary);
    return status;
}

bool MoveToApplications::quitOtherCopies() {
    auto copies = env_.runningApplications->copiesRunning(env_.applicationsDestination /
                                                          platform::installTree::executable);
    // This process may run the same executable and mustn't be asked to quit.
    std::erase_if(copies, [this](const auto& copy) {
        return copy->processIdentifier() == env_.application->processIdentifier();
    });
    return quitRunningCopies(copies, *env_.application, *env_.clock);
}

void MoveToApplications::openInstalledCopy() {
    // Released first because this process lives on until the launcher has reported, and the new
    // copy starts in the meantime.
    env_.application->releaseSingleInstance();
    // The report needs only the alerts and the app, not this flow, which the launch may have let go
    // of by then: whatever the report, this copy then quits.
    env_.launcher->openApplication(
        env_.applicationsDestination / platform::installTree::executable, {},
        [alerts = std::weak_ptr(env_.alerts), application = std::weak_ptr(env_.application), mainQueue = env_.mainQueue,
         notOpened = env_.texts.copiedButNotOpened,
         openYourself = env_.texts.openItYourself](const platform::Status& status) {
            mainQueue->async([alerts, application, notOpened, openYourself, status] {
                const auto shown = alerts.lock();
                if (status && shown) {
                    shown->runModal(
                        {notOpened, status->localizedDescription + openYourself, {"OK"}, std::nullopt, std::nullopt});
                }
                if (const auto app = application.lock()) app->terminate();
            });
        });
}

bool MoveToApplications::offerMoveToApplications() {
    if (!env_.runningBundle) return false;
    const Path running = *env_.runningBundle;
    if (resolved(running) == resolved(env_.applicationsDestination)) return false;

    env_.application->activateIgnoringOtherApps();
    platform::Alert alert{env_.texts.moveOfferMessage, env_.texts.moveOfferInformative, {}, std::nullopt, std::nullopt};
    size_t moveButton;
    // Over a newer version, `Not Now` comes first and replacing takes the second button.
    if (isNewerVersion(env_.applicationsDestination, running)) {
        alert.informativeText += env_.texts.newerVersionThere;
        alert.buttons = {"Not Now", "Replace with This Version"};
        moveButton = 1;
    } else {
        alert.buttons = {env_.texts.moveButton, "Not Now"};
        moveButton = 0;
    }
    alert.cancelButton = 1 - moveButton;
    if (env_.alerts->runModal(alert) != moveButton) return false;

    const bool terminatedCopy = quitOtherCopies();
    const platform::Status failure = installCopy(running, env_.applicationsDestination, *env_.files);
    if (!failure) {
        if (env_.registerWithDesktop) {
            // A failure here is only logged, and the new copy is opened all the same.
            if (const auto problem = env_.registerWithDesktop(env_.applicationsDestination)) {
                env_.log.log("Lumivane: couldn't add Lumivane to the desktop's applications: " +
                             problem->localizedDescription);
            }
        }
        openInstalledCopy();
        return true;
    }

    if (terminatedCopy) {
        env_.launcher->openApplication(env_.applicationsDestination / platform::installTree::executable, {},
                                       [](const platform::Status&) {});
    }
    std::string informative = failure->localizedDescription + env_.texts.copyItYourself;
    if (terminatedCopy) informative += "\n\nThe copy that was running there is running again; this one closes.";
    env_.alerts->runModal({env_.texts.couldNotCopy, informative, {"OK"}, std::nullopt, std::nullopt});
    if (terminatedCopy) {
        env_.application->terminate();
        return true;
    }
    return false;
}

}  // namespace lumivane::shell
