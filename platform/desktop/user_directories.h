#pragma once

#include <filesystem>

namespace lumivane::platform {

// The user's own directories, each absolute: where apps keep data, configuration, caches and
// state.
struct UserDirectories {
    std::filesystem::path home;
    std::filesystem::path dataHome;
    std::filesystem::path configHome;
    std::filesystem::path cacheHome;
    std::filesystem::path stateHome;
};

}  // namespace lumivane::platform
