/*
 * Finds or makes the v4l2loopback device, then writes the configuration that brings it back at
 * startup. run loads the module if needed, looks the device up by its label, calls
 * reloadWithLumivane only when the module lacks it, and ends in persist. Both the first load and
 * persist depend on otherModuleOptions, which collects the options lines that other modprobe files
 * give the module. A failed load, listing or reload ends the run with its Outcome. The kernel and
 * the file system are held by reference and must outlive the object.
 */
#include "helpers/loopback_setup/loopback_setup.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace lumivane::loopback {

namespace {

constexpr size_t maximumConfigurationSize = 1 << 20;
constexpr int unloadAttempts = 3;
constexpr std::chrono::milliseconds unloadRetryPause{300};
// Also the mark by which persist knows its own files of an earlier run: with another text here,
// files written before the change would no longer be recognised and removed.
constexpr std::string_view fileHeader = "# Written by lumivane-loopback-setup: the v4l2loopback device \"Lumivane\".\n";

std::string deviceNode(const LoopbackDevice& device) { return "/dev/video" + std::to_string(device.videoNumber); }

// Takes the first device whose label matches exactly. The result is a copy, so run can overwrite
// the list it came from.
std::optional<LoopbackDevice> lumivaneDevice(const std::vector<LoopbackDevice>& devices) {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [](const LoopbackDevice& device) { return device.label == LoopbackSetup::label; });
    if (found == devices.end()) return std::nullopt;
    return *found;
}

// Keeps empty parts, so positions stay true: "a,,b" gives three parts, and an empty text gives one
// empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The labels a modprobe options text gives with card_label (quotes taken off, as the kernel does).
std::vector<std::string> cardLabels(std::string_view options) {
    constexpr std::string_view key = "card_label=";
    size_t at = options.find(key);
    // The key counts only at the start of a parameter, so a longer name that merely ends in
    // card_label is passed over and the search goes on behind it.
    while (at != std::string_view::npos && at > 0 && options[at - 1] != ' ' && options[at - 1] != '\t' &&
           options[at - 1] != '"') {
        at = options.find(key, at + 1);
    }
    if (at == std::string_view::npos) return {};
    std::string value;
    bool quoted = false;
    // A blank ends the value only outside quotes: card_label="My Cam,Lumivane" exclusive_caps=1
    // gives My Cam,Lumivane, which is then split into two labels.
    for (size_t i = at + key.size(); i < options.size(); ++i) {
        const char c = options[i];
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            break;
        } else {
            value += c;
        }
    }
    return split(value, ',');
}

// The load arguments that make these devices, with their exclusive_caps and the module-wide
// settings.
std::vector<std::string> loadArguments(const std::vector<LoopbackDevice>& devices, const std::vector<bool>& exclusive,
                                       const std::vector<std::string>& moduleSettings) {
    // The three lists run in step, one entry for each device, so exclusive needs at least as many
    // entries as devices. A device 0 labelled Cam without exclusive_caps, followed by Lumivane's
    // with number -1, gives devices=2 video_nr=0,-1 card_label=Cam,Lumivane exclusive_caps=0,1.
    std::string numbers;
    std::string labels;
    std::string caps;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) {
            numbers += ',';
            labels += ',';
            caps += ',';
        }
        numbers += std::to_string(devices[i].videoNumber);
        labels += devices[i].label;
        caps += exclusive[i] ? '1' : '0';
    }
    std::vector<std::string> arguments{std::string(LoopbackSetup::module), "devices=" + std::to_string(devices.size())};
    // With no devices the lists would be empty values, so only devices=0 and the module-wide
    // settings are passed.
    if (!devices.empty()) {
        arguments.insert(arguments.end(), {"video_nr=" + numbers, "card_label=" + labels, "exclusive_caps=" + caps});
    }
    arguments.insert(arguments.end(), moduleSettings.begin(), moduleSettings.end());
    return arguments;
}

std::string quotedList(const std::vector<LoopbackDevice>& devices) {
    std::string text;
    for (const auto& device : devices) text += (text.empty() ? "" : ", ") + ("“" + device.label + "”");
    return text;
}

}  // namespace

LoopbackSetup::LoopbackSetup(LoopbackKernel& kernel, platform::FileSystem& files)
    : LoopbackSetup(kernel, files, Settings{}) {}

LoopbackSetup::LoopbackSetup(LoopbackKernel& kernel, platform::FileSystem& files, Settings settings)
    : kernel_(kernel), files_(files), settings_(std::move(settings)) {}

LoopbackSetup::Outcome LoopbackSetup::run() {
    bool added = false;
    if (!kernel_.moduleLoaded()) {
        // A dry run has modprobe look the module up without loading it, which tells a missing
        // module apart from one that fails to load.
        if (kernel_.modprobe({"--dry-run", "--quiet", std::string(module)}).exitStatus != 0) {
            return {Result::moduleMissing,
                    "v4l2loopback is not installed for the running kernel. Install the package v4l2loopback-dkms, "
                    "then try again."};
        }
        // Configured by someone else, the module comes up as configured and Lumivane's device is
        // added beside those; otherwise it makes Lumivane's device alone.
        std::vector<std::string> load{std::string(module)};
        if (otherModuleOptions().empty()) {
            load.insert(load.end(), {"card_label=" + std::string(label), "exclusive_caps=1"});
            added = true;
        }
        if (const auto loaded = kernel_.modprobe(load); loaded.exitStatus != 0) {
            return {Result::failed, "Couldn't load v4l2loopback (" + loaded.output + ")."};
        }
    }
    // Read after a fresh load too: a module that came up with someone else's options may or may
    // not have the device.
    auto listed = kernel_.devices();
    if (const auto* failure = std::get_if<std::string>(&listed)) return {Result::failed, *failure};
    auto device = lumivaneDevice(std::get<std::vector<LoopbackDevice>>(listed));
    if (!device) {
        if (auto failure = reloadWithLumivane(std::get<std::vector<LoopbackDevice>>(listed))) return *failure;
        // The list has to be read again, because the new device's number is known only after the
        // reload.
        listed = kernel_.devices();
        if (const auto* failure = std::get_if<std::string>(&listed)) return {Result::failed, *failure};
        device = lumivaneDevice(std::get<std::vector<LoopbackDevice>>(listed));
        if (!device) return {Result::failed, "v4l2loopback was loaded again but has no device “Lumivane”."};
        added = true;
    }
    return persist(deviceNode(*device), added);
}

std::optional<LoopbackSetup::Outcome> LoopbackSetup::reloadWithLumivane(const std::vector<LoopbackDevice>& devices) {
    // Checks and reads come before the unload, while the devices still exist and the module's
    // parameters can still be read. An empty return value means the reload worked.
    if (devices.size() >= maximumDevices) {
        return Outcome{Result::failed, "v4l2loopback has " + std::to_string(devices.size()) +
                                           " devices already, as many as it can make, so Lumivane's can't be added."};
    }
    for (const auto& device : devices) {
        // The labels go back as one comma-separated card_label value, where a comma would split a
        // label in two and a quote would be taken off.
        if (device.label.find_first_of(",\"") != std::string::npos) {
            return Outcome{Result::failed, "The v4l2loopback device “" + device.label +
                                               "” has a label that can't be given back to it when the module is "
                                               "loaded again, so Lumivane's device can't be added beside it."};
        }
    }
    std::vector<bool> exclusive;
    if (!devices.empty()) {
        // The parameter holds one value per device index: "Y,N" gives true for index 0 and false
        // for index 1. An index past the end of the list counts as false.
        const auto caps = kernel_.parameter("exclusive_caps");
        if (!caps) return Outcome{Result::failed, "Couldn't read v4l2loopback's exclusive_caps."};
        const auto values = split(*caps, ',');
        for (const auto& device : devices) {
            const auto index = static_cast<size_t>(device.index);
            exclusive.push_back(index < values.size() && (values[index] == "Y" || values[index] == "1"));
        }
    }
    std::vector<std::string> moduleSettings;
    for (const char* name : {"max_buffers", "max_openers", "max_width", "max_height"}) {
        // A setting that can't be read is left out of the load arguments instead of stopping the
        // reload.
        if (const auto value = kernel_.parameter(name)) moduleSettings.push_back(std::string(name) + "=" + *value);
    }
    // The way back, prepared before anything is unloaded: the same devices and settings without
    // Lumivane's.
    const auto before = loadArguments(devices, exclusive, moduleSettings);
    auto withLumivane = devices;
    // The number -1 lets the module pick a free one. The index is the next place in the list, so 2
    // when there are two devices already.
    withLumivane.push_back({static_cast<int>(devices.size()), -1, std::string(label)});
    auto exclusiveWithLumivane = exclusive;
    exclusiveWithLumivane.push_back(true);

    // A program may hold a device open for a moment only, as a camera app probing its devices
    // does (Lumivane's own window among them): a refused unload is tried again twice.
    auto unloaded = kernel_.modprobe({"-r", std::string(module)});
    // The first try above counts as one of the three, so the pauses add up to 600 ms at most.
    for (int attempt = 1; attempt < unloadAttempts && unloaded.exitStatus != 0; ++attempt) {
        kernel_.pause(unloadRetryPause);
        unloaded = kernel_.modprobe({"-r", std::string(module)});
    }
    // The module is still loaded with its old devices here, so there is nothing to put back.
    if (unloaded.exitStatus != 0) {
        const std::string users = devices.empty() ? "it" : quotedList(devices);
        return Outcome{Result::failed, "v4l2loopback is in use, so it can't be loaded again with Lumivane's device "
                                       "beside its own. Close the programs that use " +
                                           users + ", then try again. (" + unloaded.output + ")"};
    }
    const auto loaded = kernel_.modprobe(loadArguments(withLumivane, exclusiveWithLumivane, moduleSettings));
    if (loaded.exitStatus == 0) return std::nullopt;
    // Put the devices back as they were.
    const auto restored = kernel_.modprobe(before);
    std::string message = "Couldn't load v4l2loopback with Lumivane's device (" + loaded.output + ").";
    if (!devices.empty()) {
        message += restored.exitStatus == 0 ? " Its other devices are back as they were."
                                            : " Its other devices (" + quotedList(devices) +
                                                  ") couldn't be made again (" + restored.output + ").";
    }
    return Outcome{Result::failed, message};
}

LoopbackSetup::Outcome LoopbackSetup::persist(const std::string& device, bool added) {
    const std::string found = added ? "Added the v4l2loopback device “Lumivane” (" + device + ")."
                                    : "The v4l2loopback device “Lumivane” (" + device + ") is there.";
    const auto others = otherModuleOptions();
    // Another file may already name the device in its card_label list, as card_label=Cam,Lumivane
    // does. That configuration makes the device by itself, so the outcome is not limited to the
    // next restart.
    const bool configuredElsewhere =
        std::any_of(others.begin(), others.end(), [](const OptionsLine& line) {
            const auto labels = cardLabels(line.options);
            return std::find(labels.begin(), labels.end(), label) != labels.end();
        });
    if (!others.empty() && !configuredElsewhere) {
        // Lumivane's own files of an earlier run would change that configuration at the next start.
        for (const auto& path : {settings_.modulesLoadFile, settings_.modprobeFile}) {
            const auto text = files_.readFile(path, maximumConfigurationSize);
            // Only a file that begins with the header is removed; one with the same path but
            // another beginning stays.
            if (const auto* ours = std::get_if<std::string>(&text); ours && ours->starts_with(fileHeader)) {
                files_.removeItem(path);
            }
        }
        return {Result::doneUntilRestart,
                found + " It lasts until the next restart: " + others.front().file.string() +
                    " sets v4l2loopback's options, which Lumivane leaves alone. To keep the device, add it there "
                    "(card_label=Lumivane, exclusive_caps=1)."};
    }
    std::vector<std::pair<std::filesystem::path, std::string>> writes{
        {settings_.modulesLoadFile, std::string(fileHeader) + std::string(module) + "\n"}};
    // The modules-load file is written in both remaining cases, but the options only when no other
    // file sets them, so there is one source for them.
    if (others.empty()) {
        writes.emplace_back(settings_.modprobeFile, std::string(fileHeader) + "options " + std::string(module) +
                                                        " card_label=" + std::string(label) + " exclusive_caps=1\n");
    }
    for (const auto& [path, text] : writes) {
        // The directory has to exist before the file is written. The first failure ends the loop,
        // and a file already written stays.
        platform::Status failure = files_.createDirectories(path.parent_path());
        if (!failure) failure = files_.writeFileAtomically(path, text);
        if (failure) {
            return {Result::failed, found + " It couldn't be kept for the next start: " + path.string() + ": " +
                                        failure->localizedDescription};
        }
    }
    return {Result::done, found + " It comes back at every start."};
}

std::vector<LoopbackSetup::OptionsLine> LoopbackSetup::otherModuleOptions() const {
    std::vector<OptionsLine> lines;
    // Shared by all the directories, so a name counts once: /etc/modprobe.d/a.conf hides
    // /lib/modprobe.d/a.conf.
    std::set<std::filesystem::path> names;
    for (const auto& directory : settings_.modprobeDirectories) {
        // With an error code the iterator doesn't throw, so a directory that is missing simply
        // adds no files.
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            files.push_back(it->path());
        }
        // Directory iteration has no fixed order; sorting makes the first line found, which
        // persist names in its message, the same on each run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            if (file.extension() != ".conf" || !names.insert(file.filename()).second) continue;
            // Skipped only after its name went into the set, so a file of the same name in a later
            // directory is hidden by it as well.
            if (file == settings_.modprobeFile) continue;
            const auto text = files_.readFile(file, maximumConfigurationSize);
            if (!std::holds_alternative<std::string>(text)) continue;
            std::istringstream stream(std::get<std::string>(text));
            for (std::string line; std::getline(stream, line);) {
                std::istringstream words(line);
                std::string command;
                std::string name;
                // The words must match whole, so a line commented out with # is passed over. For
                // "options v4l2loopback card_label=Cam" the rest kept is " card_label=Cam", and
                // cardLabels accepts the blank in front of the key.
                if (!(words >> command >> name) || command != "options" || name != module) continue;
                std::string options;
                std::getline(words, options);
                lines.push_back({file, options});
            }
        }
    }
    return lines;
}

}  // namespace lumivane::loopback
