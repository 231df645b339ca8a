/*
 * Builds desktop entry texts, reads the keys of one back, and writes the launcher entry to disk.
 * Values pass through two layers: `quotedArgument` applies the quoting of a command line, then
 * `escapedString` doubles backslashes for the file format, in that order. The builders put
 * finished values into the shared template in `entry`, which checks nothing itself. Text with a
 * control character is refused before that, since a newline would start a new line in the entry.
 */
#include "platform/linux/desktop_entry.h"

#include <cerrno>

#include "platform/desktop/file_system.h"
#include "platform/desktop/install_tree.h"
#include "platform/desktop/login_items.h"

namespace lumivane::linux_os::desktopEntry {

namespace {

// 65536 bytes; a longer text is refused by `parse` before any of it is read.
constexpr size_t maximumEntrySize = 64 * 1024;

// The cast matters where char is signed: the bytes of UTF-8 letters such as “é” would be negative,
// count as below 0x20 and be refused.
bool hasControlCharacter(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// One argument of "Exec", before it is escaped as a string value.
std::string quotedArgument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string text;
    // A single % introduces a field code in "Exec", so a literal one is written twice: "50%"
    // becomes "50%%".
    for (const char c : argument) text += c == '%' ? std::string("%%") : std::string(1, c);
    // An empty argument falls through and becomes a pair of quotes; written bare it would vanish
    // from the command line.
    if (!text.empty() && text.find_first_of(reserved) == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // These four stay special inside double quotes, so each gets a backslash; the other
        // reserved characters need just the quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string escapedString(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// `exec` and `icon` must already be escaped. `extra` holds whole lines, each with its own newline.
std::string entry(const std::string& exec, const std::string& icon, std::string_view extra) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumivane\n"
           "Comment=Virtual camera that re-publishes a real camera\n"
           "Exec=" + exec + "\n"
           "Icon=" + icon + "\n"
           "Terminal=false\n"
           "Categories=AudioVideo;Video;\n" +
           std::string(extra);
}

}  // namespace

std::optional<std::string> stringValue(std::string_view text) {
    if (hasControlCharacter(text)) return std::nullopt;
    return escapedString(text);
}

std::optional<std::string> execValue(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    if (hasControlCharacter(executable.native())) return std::nullopt;
    std::string line = quotedArgument(executable.native());
    for (const auto& argument : arguments) {
        if (hasControlCharacter(argument)) return std::nullopt;
        line += ' ' + quotedArgument(argument);
    }
    // Escaping the whole line comes last, so it also doubles the backslashes that quoting added:
    // a$b is quoted as "a\$b" and stored as "a\\$b".
    return escapedString(line);
}

std::optional<std::map<std::string, std::string>> parse(std::string_view text) {
    if (text.size() > maximumEntrySize) return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes the whole rest, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header switches reading off, so keys of action groups don't mix with
            // the main ones.
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        auto trim = [](std::string_view s) {
            while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
            while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
            return std::string(s);
        };
        // emplace keeps the first value when a key is repeated. Values stay as written: neither
        // escapes nor quotes are undone, so they compare directly with what `execValue` and
        // `stringValue` return.
        keys.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    if (!sawMainGroup) return std::nullopt;
    return keys;
}

std::optional<std::string> launcherEntry(const std::filesystem::path& installedTree) {
    const auto exec = execValue(installedTree / platform::installTree::executable, {});
    const auto icon = stringValue((installedTree / platform::installTree::icon).native());
    if (!exec || !icon) return std::nullopt;
    return entry(*exec, *icon, "StartupNotify=false\n");
}

std::optional<std::string> autostartEntry(const std::filesystem::path& executable, std::string_view iconValue) {
    // The extra argument is what marks the start as a login launch.
    const auto exec = execValue(executable, {std::string(platform::loginLaunchArgument)});
    const auto icon = stringValue(iconValue);
    if (!exec || !icon) return std::nullopt;
    return entry(*exec, *icon, "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
}

}  // namespace lumivane::linux_os::desktopEntry

namespace lumivane::linux_os::desktopEntry {

platform::Status writeLauncherEntry(const std::filesystem::path& applicationsDirectory,
                                    const std::filesystem::path& installedTree, std::string_view bundleID,
                                    platform::FileSystem& files) {
    // The text is built before the file system is touched, so a path that can't be written leaves
    // no new folder behind.
    const auto text = launcherEntry(installedTree);
    if (!text) return platform::Error{"NSPOSIXErrorDomain", EINVAL, "The install location's path can't be written in a desktop entry."};
    if (auto failure = files.createDirectories(applicationsDirectory)) return failure;
    return files.writeFileAtomically(applicationsDirectory / (std::string(bundleID) + ".desktop"), *text);
}

}  // namespace lumivane::linux_os::desktopEntry
