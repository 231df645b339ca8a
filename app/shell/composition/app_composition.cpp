/*
 * Builds the app's object graph from the parts the composition holds and returns it as the setup
 * for the app delegate. The capture engine, the sink sender, the camera discovery and the
 * preferences are created here and handed to the model as collaborators, partly behind callbacks
 * that keep them alive. The two path methods decide where preferences and profiles are stored, and
 * a data directory, if set, replaces the default places for both.
 */
#include "app/shell/composition/app_composition.h"

#include <cstdio>

#include "app/framepath/camera_capture.h"
#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "app/model/camera_discovery.h"
#include "app/model/camera_info.h"
#include "platform/desktop/file_preferences.h"

namespace lumivane::shell {

// The subfolder goes between the default directory and the file name: /a/b/p.json with subfolder
// "x" becomes /a/b/x/p.json. No default location gives no path, and `setup` then falls back to
// `unsavedPreferences`.
std::optional<std::filesystem::path> AppComposition::preferencesFile() const {
    if (dataDirectory) return *dataDirectory / "Lumivane" / subfolder / "preferences.json";
    const auto file = platform::FilePreferences::defaultLocation();
    if (!file) return std::nullopt;
    return file->parent_path() / subfolder / file->filename();
}

std::filesystem::path AppComposition::profilesFile() const {
    if (dataDirectory) return *dataDirectory / "Lumivane" / subfolder / "profiles.json";
    const auto file = controls::ProfileStore::defaultURL();
    return file.parent_path() / subfolder / file.filename();
}

AppDelegate::Setup AppComposition::setup() const {
    auto opener = std::make_shared<framepath::CMIOSinkOpener>(deviceInterface);
    // Idle frames need an allocator in any case, so a default one steps in; the capture engine
    // below gets `canvasBuffers` as it is, even when null.
    std::shared_ptr<platform::PixelBufferAllocator> idleBuffers =
        canvasBuffers ? canvasBuffers : std::make_shared<platform::DefaultPixelBufferAllocator>();
    std::optional<framepath::SinkSender::LinkQueues> linkQueues;
    if (sinkOffMainQueue) linkQueues = {queues->makeSerialQueue("lumivane.sink"), mainQueue};
    // Both callbacks share one opener, because the failure asked for is that of its own last open.
    auto sender = std::make_shared<framepath::SinkSender>(
        [opener] { return opener->open(); }, [opener] { return opener->failureOfLastOpen(); },
        [idleBuffers] { return framepath::makeIdleFrame(*idleBuffers); }, clock, wallClock, std::move(linkQueues));
    auto engine = framepath::CameraCapture::create({captureSystem, queues, mainQueue, clock, canvasBuffers});
    auto discovery = std::make_shared<model::CameraDiscovery>(captureSystem, usb);
    auto files = std::make_shared<platform::LocalFileSystem>();
    std::shared_ptr<platform::Preferences> preferences = unsavedPreferences;
    if (const auto file = preferencesFile()) {
        preferences = std::make_shared<platform::FilePreferences>(
            *file, files, [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    } else {
        std::fprintf(stderr, "Lumivane: no configuration directory; the preferences are not saved.\n");
    }

    AppDelegate::Setup setup;
    // Mind the names: the model's `clock` is the wall clock, which stamps the change log, while
    // `hostClock` is the clock the engine also runs on.
    setup.collaborators = model::ProxyModel::Collaborators{
        .defaults = preferences,
        .installer = installer,
        .capture = engine,
        .sender = sender,
        .discoverCameras = [discovery] { return discovery->listCameras(); },
        .readSettings = [capture = captureSystem](const std::string& id) { return model::readCameraSettings(*capture, id); },
        .authorization = authorization,
        .openChannel = model::ProxyModel::openUVCDevice(usb),
        .captureSystem = captureSystem,
        .workspace = workspace,
        .clock = wallClock,
        .hostClock = clock,
        .startedByRestart = startedByRestart,
        .restartApp = restartApp,
        .mainQueue = mainQueue,
        .queues = queues,
        .log = log,
        .texts = texts,
    };
    setup.installer = installer;
    setup.profileStore.emplace(files, platform::Logger(log, "Lumivane", "app"), profilesFile());
    return setup;
}

}  // namespace lumivane::shell
