#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The app's install tree: everything the app is made of, under one folder that the build produces
// and that is copied, replaced and trashed as a whole. A folder counts as one only with the app's
// own marker, the version file, naming the app's identifier.
namespace lumivane::platform::installTree {

inline constexpr std::string_view executable = "bin/lumivane";
inline constexpr std::string_view extensionExecutable = "bin/lumivane-extension";
inline constexpr std::string_view versionFile = "share/lumivane/version";
// Beside the executable, where the License window finds it.
inline constexpr std::string_view license = "bin/LICENSE";
inline constexpr std::string_view desktopEntry = "share/applications/lumivane.desktop";
inline constexpr std::string_view icon = "share/icons/hicolor/scalable/apps/lumivane.svg";

// The first line of the version file.
inline constexpr std::string_view versionFileHeader = "[Lumivane Install]";

// What the version file says: the app's identifier and its two version keys.
struct BundleInfo {
    std::string identifier;
    std::optional<std::string> bundleVersion;             // "CFBundleVersion": the build number
    std::optional<std::string> bundleShortVersionString;  // "CFBundleShortVersionString"

    friend bool operator==(const BundleInfo&, const BundleInfo&) = default;
};

// Reads the version file's text; none for anything but the format the build writes (a file read
// from a folder anyone could have made).
std::optional<BundleInfo> parseVersionFile(std::string_view text);

// The version file of the folder `tree`, read without following a symbolic link anywhere inside
// the tree. None when there is none or it is not ours.
std::optional<BundleInfo> read(const std::filesystem::path& tree);

// Whether `tree` is an install tree of the app `identifier`.
bool isInstallTree(const std::filesystem::path& tree, std::string_view identifier);

// The install tree whose executable `executable` is, when it is one of the app `identifier`.
std::optional<std::filesystem::path> containing(const std::filesystem::path& executable, std::string_view identifier);

}  // namespace lumivane::platform::installTree
