#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/desktop/user_directories.h"

namespace lumivane::testing {

// A home directory of its own for one test: HOME and the XDG variables point into a fresh temporary
// folder (whose name has a space, as homes sometimes do), restored and removed afterwards. Nothing
// a test does reaches the real home.
class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivane home.XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        set("HOME", root_);
        set("XDG_DATA_HOME", root_ / ".local" / "share");
        set("XDG_CONFIG_HOME", root_ / ".config");
        set("XDG_CACHE_HOME", root_ / ".cache");
        set("XDG_STATE_HOME", root_ / ".local" / "state");
    }
    ~TemporaryHome() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    platform::UserDirectories directories() const {
        return {root_, root_ / ".local" / "share", root_ / ".config", root_ / ".cache", root_ / ".local" / "state"};
    }

    // Writes a file, making its folders.
    static void write(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // An install tree of the app with the given build number.
    static void makeInstallTree(const std::filesystem::path& tree, const std::string& bundleVersion,
                                const std::string& identifier = "app.lumivane.Lumivane") {
        write(tree / "bin" / "lumivane", "lumivane " + bundleVersion + "\n");
        std::filesystem::permissions(tree / "bin" / "lumivane", std::filesystem::perms::owner_all);
        write(tree / "bin" / "lumivane-extension", "extension " + bundleVersion + "\n");
        write(tree / "share" / "lumivane" / "version", "[Lumivane Install]\nIdentifier=" + identifier +
                                                          "\nCFBundleVersion=" + bundleVersion +
                                                          "\nCFBundleShortVersionString=0.1.0\n");
    }

private:
    void set(const std::string& name, const std::filesystem::path& value) {
        const char* old = ::getenv(name.c_str());
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace lumivane::testing
