/*
 * Keeps preferences in a map in memory and mirrors it to a JSON file. The constructor fills the
 * map through load(); after that, lookups never touch the disk, and each real change goes through
 * save(), which writes the whole map again. fromJson() and toJson() translate between JSON and the
 * stored value types. The setters return nothing, so a failed read or write shows up only in the
 * problem callback, if one was given.
 */
#include "platform/desktop/file_preferences.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/base/overloaded.h"

namespace lumivane::platform {

namespace {

using Json = nlohmann::json;

// A list is taken whole or not at all: ["a", 1] gives none, while [] gives an empty list. Null and
// nested objects also give none.
std::optional<PreferenceValue> fromJson(const Json& value) {
    if (value.is_boolean()) return PreferenceValue(value.get<bool>());
    if (value.is_number_integer()) {
        // A number above INT64_MAX doesn't fit int64_t, so it is kept as a double and may lose
        // digits: 9223372036854775809 becomes 9223372036854775808.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            return PreferenceValue(value.get<double>());
        }
        return PreferenceValue(value.get<int64_t>());
    }
    if (value.is_number_float()) return PreferenceValue(value.get<double>());
    if (value.is_string()) return PreferenceValue(value.get<std::string>());
    if (value.is_array()) {
        std::vector<std::string> texts;
        for (const auto& element : value) {
            if (!element.is_string()) return std::nullopt;
            texts.push_back(element.get<std::string>());
        }
        return PreferenceValue(std::move(texts));
    }
    return std::nullopt;
}

Json toJson(const PreferenceValue& value) {
    return std::visit(Overloaded{
                          [](bool flag) { return Json(flag); },
                          [](int64_t number) { return Json(number); },
                          [](double number) { return Json(number); },
                          [](const std::string& text) { return Json(text); },
                          [](const std::vector<std::string>& texts) { return Json(texts); },
                      },
                      value);
}

// The password database is asked only when HOME is unset or empty. A relative HOME such as
// “home/u” is not replaced from there; it gives none.
std::optional<std::filesystem::path> homeDirectory() {
    std::filesystem::path home;
    if (const char* variable = std::getenv("HOME"); variable && *variable) {
        home = variable;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    }
    if (home.empty() || !home.is_absolute()) return std::nullopt;
    return home;
}

}  // namespace

std::optional<std::filesystem::path> FilePreferences::defaultLocation() {
    std::filesystem::path directory;
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME");
        configHome && *configHome && std::filesystem::path(configHome).is_absolute()) {
        directory = configHome;
    } else if (auto home = homeDirectory()) {
        directory = *home / ".config";
    } else {
        return std::nullopt;
    }
    return directory / "Lumivane" / "preferences.json";
}

FilePreferences::FilePreferences(std::filesystem::path file, std::shared_ptr<FileSystem> fileSystem,
                                   std::function<void(const std::string&)> problem)
    : file_(std::move(file)), fileSystem_(std::move(fileSystem)), problem_(std::move(problem)) {
    load();
}

std::optional<PreferenceValue> FilePreferences::object(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void FilePreferences::setObject(const std::string& key, PreferenceValue value) {
    const auto it = values_.find(key);
    // Setting the value already stored costs no write.
    if (it != values_.end() && it->second == value) return;
    // The map changes before the file does: if save() fails, the new value still holds in memory,
    // and the next change writes it along with the rest.
    values_.insert_or_assign(key, std::move(value));
    save();
}

void FilePreferences::removeObject(const std::string& key) {
    const auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    save();
}

void FilePreferences::load() {
    if (!fileSystem_->exists(file_)) return;
    auto bytes = fileSystem_->readFile(file_);
    if (const auto* error = std::get_if<Error>(&bytes)) {
        report("Lumivane: could not read the preferences: " + error->localizedDescription);
        return;
    }
    // With exceptions turned off, text that doesn't parse comes back as a discarded value, which
    // is not an object. Broken JSON, an empty file and a top-level list therefore all take the
    // branch below.
    const Json document = Json::parse(std::get<std::string>(bytes), nullptr, false);
    if (!document.is_object()) {
        const auto aside = file_.parent_path() / "preferences.unreadable.json";
        // LocalFileSystem::moveItem() refuses an existing target, so a file set aside earlier has
        // to go first; only the latest one is kept.
        if (fileSystem_->exists(aside)) fileSystem_->removeItem(aside);
        if (auto failure = fileSystem_->moveItem(file_, aside)) {
            report("Lumivane: could not set the unreadable preferences aside: " + failure->localizedDescription);
        } else {
            report("Lumivane: the preferences could not be read and were set aside as preferences.unreadable.json");
        }
        return;
    }
    for (const auto& [key, value] : document.items()) {
        // A key whose value has no matching type never enters the map, so the next save() writes
        // the file without it.
        if (auto converted = fromJson(value)) values_.insert_or_assign(key, std::move(*converted));
    }
}

void FilePreferences::save() {
    Json document = Json::object();
    for (const auto& [key, value] : values_) document[key] = toJson(value);
    if (auto failure = fileSystem_->createDirectories(file_.parent_path())) {
        report("Lumivane: could not save the preferences: " + failure->localizedDescription);
        return;
    }
    // Bytes that aren't valid UTF-8 are written as U+FFFD; with the library's default handler
    // dump() would throw here.
    if (auto failure = fileSystem_->writeFileAtomically(file_, document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n")) {
        report("Lumivane: could not save the preferences: " + failure->localizedDescription);
    }
}

void FilePreferences::report(const std::string& text) const {
    if (problem_) problem_(text);
}

}  // namespace lumivane::platform
