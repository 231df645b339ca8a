#pragma once

#include <filesystem>
#include <string>

#include "platform/platform_texts.h"
#include "platform/user_directories.h"

namespace lumivane::linux {

// The app's texts on a Linux desktop, naming the install location as the user knows it.
platform::PlatformTexts linuxTexts(const platform::UserDirectories& directories);

// A path as the user reads it: below the home directory with "~".
std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace lumivane::linux
