// The loopback setup against a stand-in v4l2loopback 0.12 module that loads, unloads and makes its
// devices from modprobe's arguments and configuration as the real one does, with its files in a
// temporary folder.

#include "helpers/loopback_setup/loopback_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/temporary_home.h"

namespace lumivane::loopback {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Result = LoopbackSetup::Result;
using testing::TemporaryHome;

// Keeps empty parts, so positions in the list stay the devices' positions: "5,2,-1" gives three
// parts, "a," gives "a" and "", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The words of a modprobe options text, with their quotes taken off as the kernel does.
std::vector<std::string> words(const std::string& options) {
    // Starts with one empty word, so that there is a last word to append to. `card_label="OBS
    // Virtual Camera"` comes out as the single word `card_label=OBS Virtual Camera`. Two spaces in
    // a row leave an empty word, which the load skips as it has no '='.
    std::vector<std::string> words{""};
    bool quoted = false;
    for (const char c : options) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    return words;
}

// v4l2loopback 0.12 as modprobe and sysfs show it: made only when loaded, from its parameters
// (the configuration's options, then the command line's); loading a loaded module changes nothing;
// unloading fails while a device is open.
class FakeLoopbackModule final : public LoopbackKernel {
public:
    struct Device {
        int number;
        std::string label;
        bool exclusive;
    };

    bool installed = true;
    // Refuses each unload for as long as it is set, unlike the countdown in busyUnloads.
    bool inUse = false;
    // Unloads refused as in use before one goes through: a program held a device for a moment.
    int busyUnloads = 0;
    // Waits are recorded and not slept, so tests don't lose time and can count them.
    std::vector<std::chrono::milliseconds> pauses;
    // Options the system's configuration gives the module.
    std::string configuredOptions;
    // Loads that fail, with modprobe's message, before loads succeed again.
    int failingLoads = 0;
    // Numbers held by other video devices. With 0 and 1 gone, the first device without a number of
    // its own becomes /dev/video2.
    std::set<int> otherVideoNumbers{0, 1};
    // Every modprobe command in order, those of load() included, so a test that compares the
    // sequence after preparing the module clears this first.
    std::vector<std::vector<std::string>> calls;

    // No value means not loaded, which is different from a loaded module with an empty list.
    std::optional<std::vector<Device>> loaded;
    std::map<std::string, std::string> settings;

    void load(const std::vector<std::string>& arguments) { ASSERT_EQ(modprobe(arguments).exitStatus, 0); }

    bool moduleLoaded() override { return loaded.has_value(); }
    void pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }

    std::variant<std::vector<LoopbackDevice>, std::string> devices() override {
        std::vector<LoopbackDevice> devices;
        // Without a loaded module the condition fails at once and the list is empty. The exclusive
        // flag isn't part of the result; it is read through parameter().
        for (size_t i = 0; loaded && i < loaded->size(); ++i) {
            devices.push_back({static_cast<int>(i), (*loaded)[i].number, (*loaded)[i].label});
        }
        return devices;
    }

    std::optional<std::string> parameter(std::string_view name) override {
        if (!loaded) return std::nullopt;
        if (name == "exclusive_caps") {
            // One entry for each device the module could have, not only for those it has: a single
            // exclusive device gives Y followed by an N for each remaining place.
            std::string caps;
            for (size_t i = 0; i < LoopbackSetup::maximumDevices; ++i) {
                caps += std::string(i ? "," : "") + (i < loaded->size() && (*loaded)[i].exclusive ? "Y" : "N");
            }
            return caps;
        }
        const auto found = settings.find(std::string(name));
        return found == settings.end() ? std::nullopt : std::optional(found->second);
    }

    // The first argument picks the command: a trial run, an unload or a load. A load can fail at
    // several points, but `loaded` is assigned only near its end, so a failed one leaves the
    // module unloaded.
    CommandResult modprobe(const std::vector<std::string>& arguments) override {
        calls.push_back(arguments);
        if (arguments.at(0) == "--dry-run") {
            return installed ? CommandResult{0, ""} : CommandResult{1, ""};
        }
        if (arguments.at(0) == "-r") {
            if (inUse || busyUnloads > 0) {
                if (busyUnloads > 0) --busyUnloads;
                return {1, "modprobe: FATAL: Module v4l2loopback is in use."};
            }
            loaded.reset();
            return {0, ""};
        }
        if (!installed) return {1, "modprobe: FATAL: Module v4l2loopback not found in directory /lib/modules/6.1.0"};
        // Comes before the countdown of failing loads, so this success uses none of them up. It
        // also means that adding a device takes an unload first.
        if (loaded) return {0, ""};
        if (failingLoads > 0) {
            --failingLoads;
            return {1, "modprobe: ERROR: could not insert 'v4l2loopback': Bad address"};
        }
        std::map<std::string, std::string> parameters{{"max_buffers", "2"}, {"max_openers", "10"},
                                                      {"max_width", "8192"}, {"max_height", "8192"}};
        std::vector<std::string> given = words(configuredOptions);
        // Command line words go last so that they overwrite configured ones of the same name. The
        // module's name at the front is skipped.
        given.insert(given.end(), arguments.begin() + 1, arguments.end());
        for (const auto& word : given) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) parameters[word.substr(0, equals)] = word.substr(equals + 1);
        }
        const auto list = [&](const std::string& name) {
            return parameters.contains(name) ? split(parameters[name], ',') : std::vector<std::string>{};
        };
        const auto numbers = list("video_nr");
        const auto labels = list("card_label");
        const auto caps = list("exclusive_caps");
        // Labels don't add devices: `card_label=A,B` alone makes one. `devices=2 video_nr=5` makes
        // two, the first at 5 and the second at the lowest free number, 2.
        const size_t count = parameters.contains("devices") ? std::stoul(parameters["devices"]) : std::max<size_t>(1, numbers.size());
        std::vector<Device> made;
        std::set<int> taken = otherVideoNumbers;
        for (size_t i = 0; i < count; ++i) {
            int number = i < numbers.size() ? std::stoi(numbers[i]) : -1;
            // Numbers are handed out in list order, so with 0 and 1 taken `video_nr=-1,2` fails:
            // the first device gets 2 before the second asks for it.
            if (number >= 0 && taken.contains(number)) return {1, "modprobe: ERROR: could not insert 'v4l2loopback': Bad address"};
            for (int free = 0; number < 0; ++free) {
                if (!taken.contains(free)) number = free;
            }
            taken.insert(number);
            char dummy[48];
            std::snprintf(dummy, sizeof dummy, "Dummy video device (0x%04zX)", i);
            made.push_back({number, i < labels.size() ? labels[i] : dummy, i < caps.size() && caps[i] == "1"});
        }
        loaded = made;
        settings = {{"max_buffers", parameters["max_buffers"]}, {"max_openers", parameters["max_openers"]},
                    {"max_width", parameters["max_width"]}, {"max_height", parameters["max_height"]}};
        return {0, ""};
    }
};

class LoopbackSetupTest : public ::testing::Test {
protected:
    // Declared before `settings`, whose paths are built from it.
    TemporaryHome root;
    FakeLoopbackModule module;
    platform::LocalFileSystem files;
    LoopbackSetup::Settings settings{root.root() / "etc/modules-load.d/lumivane.conf",
                                     root.root() / "etc/modprobe.d/lumivane.conf",
                                     {root.root() / "etc/modprobe.d", root.root() / "usr/lib/modprobe.d"}};

    // Makes a new LoopbackSetup for each run, so what a second run knows comes from the module and
    // the files alone.
    LoopbackSetup::Outcome run() { return LoopbackSetup(module, files, settings).run(); }

    // The system's own configuration of the module, which the stand-in module loads with.
    void configure(const std::filesystem::path& file, const std::string& options) {
        TemporaryHome::write(file, "# someone's setup\noptions v4l2loopback " + options + "\n");
        module.configuredOptions = options;
    }

    // Looks at the modules-load file only; where the options file matters too, the test checks it
    // itself.
    bool persisted() { return std::filesystem::exists(settings.modulesLoadFile); }

    static constexpr std::string_view modulesLoad =
        "# Written by lumivane-loopback-setup: the v4l2loopback device \"Lumivane\".\nv4l2loopback\n";
    static constexpr std::string_view modprobeOptions =
        "# Written by lumivane-loopback-setup: the v4l2loopback device \"Lumivane\".\n"
        "options v4l2loopback card_label=Lumivane exclusive_caps=1\n";
};

TEST_F(LoopbackSetupTest, AnUnloadedModuleIsLoadedWithLumivanesDeviceAloneWhichComesBackAtEveryStart) {
    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::done);
    EXPECT_EQ(outcome.message, "Added the v4l2loopback device “Lumivane” (/dev/video2). It comes back at every start.");
    EXPECT_THAT(module.calls, ElementsAre(ElementsAre("--dry-run", "--quiet", "v4l2loopback"),
                                          ElementsAre("v4l2loopback", "card_label=Lumivane", "exclusive_caps=1")));
    ASSERT_EQ(module.loaded->size(), 1u);
    EXPECT_TRUE(module.loaded->front().exclusive);
    EXPECT_EQ(TemporaryHome::read(settings.modulesLoadFile), modulesLoad);
    EXPECT_EQ(TemporaryHome::read(settings.modprobeFile), modprobeOptions);
}

TEST_F(LoopbackSetupTest, WithoutTheModuleNothingIsTriedAndTheUserIsToldWhatToInstall) {
    module.installed = false;

    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::moduleMissing);
    EXPECT_THAT(outcome.message, HasSubstr("Install the package v4l2loopback-dkms"));
    EXPECT_EQ(module.calls.size(), 1u);
    EXPECT_FALSE(persisted());
}

TEST_F(LoopbackSetupTest, OtherDevicesAreMadeAgainAsTheyWereWithLumivanesBesideThem) {
    module.load({"v4l2loopback", "devices=2", "video_nr=5", "card_label=OBS Virtual Camera", "exclusive_caps=1",
                 "max_buffers=4"});
    module.calls.clear();

    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::done);
    EXPECT_EQ(outcome.message, "Added the v4l2loopback device “Lumivane” (/dev/video3). It comes back at every start.");
    // Numbers in use are given explicitly and Lumivane's device comes last with -1, so it can't
    // take one of theirs; it gets 3, as 0, 1, 2 and 5 are taken. The caps read as Y or N go back
    // as 1 or 0, and the max_ parameters are repeated because a load without them would return to
    // the defaults, such as 2 for max_buffers instead of 4.
    EXPECT_THAT(module.calls,
                ElementsAre(ElementsAre("-r", "v4l2loopback"),
                            ElementsAre("v4l2loopback", "devices=3", "video_nr=5,2,-1",
                                        "card_label=OBS Virtual Camera,Dummy video device (0x0001),Lumivane",
                                        "exclusive_caps=1,0,1", "max_buffers=4", "max_openers=10", "max_width=8192",
                                        "max_height=8192")));
    ASSERT_EQ(module.loaded->size(), 3u);
    const auto& devices = *module.loaded;
    EXPECT_EQ(std::tie(devices[0].number, devices[0].label, devices[0].exclusive), std::tuple(5, "OBS Virtual Camera", true));
    EXPECT_EQ(std::tie(devices[1].number, devices[1].label, devices[1].exclusive),
              std::tuple(2, "Dummy video device (0x0001)", false));
    EXPECT_EQ(std::tie(devices[2].label, devices[2].exclusive), std::tuple("Lumivane", true));
    EXPECT_EQ(module.settings["max_buffers"], "4");
}

TEST_F(LoopbackSetupTest, DevicesInUseAreNeverDisturbed) {
    module.load({"v4l2loopback", "card_label=OBS Virtual Camera", "exclusive_caps=1"});
    module.inUse = true;
    const auto before = module.devices();

    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::failed);
    EXPECT_THAT(outcome.message, HasSubstr("Close the programs that use “OBS Virtual Camera”, then try again."));
    EXPECT_EQ(module.devices(), before);
    EXPECT_FALSE(persisted());
    EXPECT_EQ(module.pauses.size(), 2u);  // tried three times
}

TEST_F(LoopbackSetupTest, ADeviceHeldOpenForAMomentOnlyIsWaitedFor) {
    module.load({"v4l2loopback", "card_label=OBS Virtual Camera", "exclusive_caps=1"});
    // Two refusals are the most that three tries can get over.
    module.busyUnloads = 2;
    EXPECT_EQ(run().result, Result::done);
    EXPECT_EQ(module.pauses, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(300)));
    const auto devices = std::get<std::vector<LoopbackDevice>>(module.devices());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].label, "Lumivane");
}

TEST_F(LoopbackSetupTest, AFailedLoadPutsTheOtherDevicesBackAsTheyWere) {
    module.load({"v4l2loopback", "video_nr=7", "card_label=Desk", "exclusive_caps=1"});
    const auto before = module.devices();
    // Set after load(), which would otherwise use it up. The load with the added device then fails
    // and the next one, with the old devices alone, goes through.
    module.failingLoads = 1;

    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::failed);
    EXPECT_EQ(outcome.message,
              "Couldn't load v4l2loopback with Lumivane's device (modprobe: ERROR: could not insert 'v4l2loopback': "
              "Bad address). Its other devices are back as they were.");
    EXPECT_EQ(module.devices(), before);
    EXPECT_TRUE(module.loaded->front().exclusive);
    EXPECT_FALSE(persisted());

    // Now the load that should restore the devices fails as well, and the message names what was
    // lost.
    module.failingLoads = 2;
    EXPECT_THAT(run().message, HasSubstr("). Its other devices (“Desk”) couldn't be made again (modprobe: ERROR"));
}

TEST_F(LoopbackSetupTest, DevicesTheModuleCannotMakeAgainAreLeftAlone) {
    module.load({"v4l2loopback", "devices=8"});
    EXPECT_THAT(run().message, HasSubstr("v4l2loopback has 8 devices already"));
    module.loaded.reset();
    module.load({"v4l2loopback", "card_label=Cam \"A\""});
    EXPECT_THAT(run().message, HasSubstr("“Cam \"A\"” has a label that can't be given back"));
    // Both refusals must come before the unload, since after it the devices would be gone.
    for (const auto& call : module.calls) EXPECT_NE(call.front(), "-r");
    EXPECT_FALSE(persisted());
}

TEST_F(LoopbackSetupTest, ADeviceThatIsThereIsKeptAndRunningAgainChangesNothing) {
    EXPECT_EQ(run().result, Result::done);
    module.calls.clear();
    const auto before = module.devices();

    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::done);
    EXPECT_EQ(outcome.message, "The v4l2loopback device “Lumivane” (/dev/video2) is there. It comes back at every start.");
    // Not even a trial run: a loaded module that has the device needs no modprobe.
    EXPECT_TRUE(module.calls.empty());
    EXPECT_EQ(module.devices(), before);
    EXPECT_EQ(TemporaryHome::read(settings.modprobeFile), modprobeOptions);
}

TEST_F(LoopbackSetupTest, AnotherConfigurationOfTheModuleIsLeftInChargeAndTheDeviceLastsUntilTheRestart) {
    ASSERT_EQ(run().result, Result::done);
    // Leaves things as after a restart: the module is gone while the files of the first run
    // remain.
    module.loaded.reset();
    module.calls.clear();
    const auto theirs = root.root() / "etc/modprobe.d/obs.conf";
    configure(theirs, "exclusive_caps=1 card_label=\"OBS Virtual Camera\"");

    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::doneUntilRestart);
    EXPECT_EQ(outcome.message, "Added the v4l2loopback device “Lumivane” (/dev/video3). It lasts until the next restart: " +
                                   theirs.string() +
                                   " sets v4l2loopback's options, which Lumivane leaves alone. To keep the device, add "
                                   "it there (card_label=Lumivane, exclusive_caps=1).");
    // Loaded as configured first, then again with Lumivane's device added.
    ASSERT_EQ(module.calls.size(), 4u);
    // The trial run comes before this and the unload after it. Loading as configured shows which
    // devices must be made again; OBS Virtual Camera takes number 2 and Lumivane's device 3.
    EXPECT_THAT(module.calls[1], ElementsAre("v4l2loopback"));
    EXPECT_THAT(module.calls[3], ::testing::Contains("card_label=OBS Virtual Camera,Lumivane"));
    // Lumivane's files of the first run are gone, so that the other configuration alone decides.
    EXPECT_FALSE(persisted());
    EXPECT_FALSE(std::filesystem::exists(settings.modprobeFile));
}

TEST_F(LoopbackSetupTest, WhichConfigurationsCount) {
    struct Case {
        std::string file;
        std::string text;
        Result result;
    };
    // The device is loaded in each case, so the file decides between done and doneUntilRestart.
    // Another file's options for the module make it last until the restart unless their card_label
    // list has Lumivane in it. Commented lines, other modules' options and names not ending in
    // .conf don't count, and my_card_label is a different parameter although it contains the text
    // card_label=Lumivane.
    for (const auto& [file, text, result] : std::vector<Case>{
             // Someone's configuration that already makes Lumivane's device: it comes back.
             {"etc/modprobe.d/v4l2.conf", "options v4l2loopback devices=2 card_label=\"Desk Cam\",Lumivane\n", Result::done},
             {"etc/modprobe.d/v4l2.conf", "  options\tv4l2loopback  exclusive_caps=1\n", Result::doneUntilRestart},
             {"etc/modprobe.d/v4l2.conf", "# options v4l2loopback exclusive_caps=1\noptions uvcvideo quirks=2\n", Result::done},
             {"etc/modprobe.d/v4l2.conf.disabled", "options v4l2loopback exclusive_caps=1\n", Result::done},
             {"etc/modprobe.d/v4l2.conf", "options v4l2loopback my_card_label=Lumivane\n", Result::doneUntilRestart},
             // A file of /usr/lib that one of the same name in /etc replaces, and Lumivane's own.
             {"usr/lib/modprobe.d/lumivane.conf", "options v4l2loopback exclusive_caps=0\n", Result::done},
         }) {
        // A new folder for each case, so that no file of an earlier case counts.
        TemporaryHome fresh;
        settings = {fresh.root() / "etc/modules-load.d/lumivane.conf", fresh.root() / "etc/modprobe.d/lumivane.conf",
                    {fresh.root() / "etc/modprobe.d", fresh.root() / "usr/lib/modprobe.d"}};
        TemporaryHome::write(fresh.root() / file, text);
        // Lumivane's own file is there in each case and must not be taken for somebody else's.
        TemporaryHome::write(settings.modprobeFile, std::string(modprobeOptions));
        module.loaded.reset();
        module.load({"v4l2loopback", "card_label=Lumivane", "exclusive_caps=1"});

        EXPECT_EQ(run().result, result) << file << ": " << text;
    }
}

TEST_F(LoopbackSetupTest, AFileThatCannotBeWrittenIsAFailure) {
    // A plain file in the folder's place makes writing the modules-load file fail. The device has
    // been added by then, so the message tells of both, but the result is a failure.
    TemporaryHome::write(settings.modulesLoadFile.parent_path(), "a file where the folder goes");

    const auto outcome = run();

    EXPECT_EQ(outcome.result, Result::failed);
    EXPECT_THAT(outcome.message, HasSubstr("Added the v4l2loopback device “Lumivane” (/dev/video2). It couldn't be kept "
                                           "for the next start: " + settings.modulesLoadFile.string() + ": "));
}

}  // namespace
}  // namespace lumivane::loopback
