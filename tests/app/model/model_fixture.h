#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/camera_discovery.h"
#include "app/model/camera_info.h"
#include "app/model/proxy_model.h"
#include "platform/desktop/file_system.h"
#include "platform/sim/in_memory_preferences.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_camera_authorization.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_texts.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_usb_webcam.h"
#include "platform/sim/sim_workspace.h"
#include "platform/sim/webcam_descriptor_fixture.h"

namespace lumivane::model::testing {

using namespace std::chrono_literals;

// The capture engine as far as the model drives it: records what it was told to run, refuses the
// cameras in `failing`, and keeps the settings the model gives it. Frames are pushed by the test.
class FakeEngine final : public framepath::CameraEngine {
public:
    std::optional<std::string> run(std::shared_ptr<platform::capture::Device> camera) override {
        runs.push_back(camera ? camera->uniqueID() : "stop");
        if (camera && failing) return failing;
        running = camera ? std::optional(camera->uniqueID()) : std::nullopt;
        return std::nullopt;
    }
    void stop() override { run(nullptr); }
    void setOnFrame(FrameCallback callback) override { onFrame = std::move(callback); }
    void setOnRuntimeError(RuntimeErrorCallback callback) override { onRuntimeError = std::move(callback); }
    void setOnFormatReport(FormatReportCallback callback) override { onFormatReport = std::move(callback); }
    framepath::PictureSettings picture() const override { return picture_; }
    void setPicture(const framepath::PictureSettings& settings) override { picture_ = settings; }
    bool previewOnly() const override { return previewOnly_; }
    void setPreviewOnly(bool previewOnly) override { previewOnly_ = previewOnly; }

    std::vector<std::string> runs;
    std::optional<std::string> running;
    std::optional<std::string> failing;
    FrameCallback onFrame;
    RuntimeErrorCallback onRuntimeError;
    FormatReportCallback onFormatReport;
    framepath::PictureSettings picture_;
    bool previewOnly_ = false;
};

// The sink as the model sees it, scripted by the test: whether `connect` links, why it fails, how
// full the queue is and when a frame was last accepted.
class FakeSink final : public framepath::SinkPort {
public:
    std::optional<framepath::SinkOpenFailure> failure() const override { return linked ? std::nullopt : failure_; }
    platform::Date accepted() const override { return accepted_; }
    bool connect() override {
        ++connects;
        linked = connectable;
        return linked;
    }
    bool send(std::shared_ptr<platform::SampleBuffer> sample) override {
        sent.push_back(std::move(sample));
        return true;
    }
    void disconnect() override {
        ++disconnects;
        linked = false;
    }
    std::optional<std::pair<int32_t, int32_t>> queueFill() override {
        if (!linked) return std::nullopt;
        return std::pair<int32_t, int32_t>{count, 3};
    }
    void showIdle() override { ++idles; }

    bool connectable = true;
    bool linked = false;
    std::optional<framepath::SinkOpenFailure> failure_ = framepath::SinkOpenFailure::deviceNotFound();
    platform::Date accepted_ = platform::distantPast;
    int32_t count = 3;  // full: nobody reads
    int connects = 0;
    int disconnects = 0;
    int idles = 0;
    std::vector<std::shared_ptr<platform::SampleBuffer>> sent;
};

// The installer's state is the test's script; activating only counts.
class FakeInstaller final : public InstallerPort {
public:
    void activate() override { ++activations; }
    State state() const override { return state_; }
    platform::WillChange& willChange() override { return willChange_; }

    void set(State state) { willChange_.assign(state_, state); }

    int activations = 0;

private:
    State state_ = State::idle;
    platform::WillChange willChange_;
};

// The model on the simulated system, in virtual time, with a scripted sink, installer and engine.
// The two webcams of the simulated USB bus share a model; `desk` has a serial, `plain` none.
class ModelFixture : public ::testing::Test {
protected:
    ModelFixture() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivane-model-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) directory = pattern;
    }
    ~ModelFixture() override {
        model.reset();
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }

    std::shared_ptr<sim::Scheduler> scheduler = sim::Scheduler::create();
    std::shared_ptr<platform::SerialQueue> mainQueue = scheduler->makeSerialQueue("main");
    std::shared_ptr<sim::RecordingLog> log = std::make_shared<sim::RecordingLog>();
    std::shared_ptr<sim::SimCaptureSystem> captureSystem = sim::SimCaptureSystem::create(scheduler, scheduler->hostClock());
    std::shared_ptr<sim::SimUsbBus> usb = sim::SimUsbBus::create(scheduler);
    std::shared_ptr<sim::InMemoryPreferences> defaults = std::make_shared<sim::InMemoryPreferences>();
    std::shared_ptr<sim::SimCameraAuthorization> authorization = std::make_shared<sim::SimCameraAuthorization>();
    std::shared_ptr<sim::SimWorkspace> workspace = sim::SimWorkspace::create();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::shared_ptr<CameraDiscovery> discovery = std::make_shared<CameraDiscovery>(captureSystem, usb);
    std::filesystem::path directory;
    bool startedByRestart = false;
    int restarts = 0;
    std::shared_ptr<ProxyModel> model;
    // The control channel over the simulated bus, as the app opens it.
    ProxyModel::OpenChannel openChannel = ProxyModel::openUVCDevice(usb);

    static constexpr uint16_t vendor = sim::webcam::vendor;
    static constexpr uint16_t product = sim::webcam::product;

    std::shared_ptr<sim::SimUsbWebcam> plugWebcam(std::string name, std::optional<std::string> serial, uint32_t location) {
        return sim::SimUsbWebcam::create(captureSystem, usb, {std::move(name), vendor, product, std::move(serial), {}},
                                         location);
    }

    std::filesystem::path profilesURL() const { return directory / "Lumivane" / "profiles.json"; }
    controls::ProfileStore profileStore() const {
        return controls::ProfileStore(std::make_shared<platform::LocalFileSystem>(),
                                      platform::Logger(log, "Lumivane", "app"), profilesURL());
    }

    // The model's collaborators on the simulated system; a test can swap any of them.
    ProxyModel::Collaborators collaborators() {
        return ProxyModel::Collaborators{
            .defaults = defaults,
            .installer = installer,
            .capture = engine,
            .sender = sink,
            .discoverCameras = [discovery = discovery] { return discovery->listCameras(); },
            .readSettings = [capture = captureSystem](const std::string& id) { return readCameraSettings(*capture, id); },
            .authorization = authorization,
            .openChannel = openChannel,
            .captureSystem = captureSystem,
            .workspace = workspace,
            .clock = scheduler->wallClock(),
            .hostClock = scheduler->hostClock(),
            .startedByRestart = startedByRestart,
            .restartApp = [this] { ++restarts; },
            .mainQueue = mainQueue,
            .queues = scheduler,
            .log = log,
            .texts = sim::simTexts(),
        };
    }

    ProxyModel& makeModel() { return makeModel(collaborators()); }

    ProxyModel& makeModel(ProxyModel::Collaborators with) {
        model = ProxyModel::create(std::move(with), profileStore());
        return *model;
    }

    ProxyModel& startModel() {
        if (!model) makeModel();
        model->start();
        scheduler->runUntilIdle();
        return *model;
    }

    // A refresh reads the system on the model's queue "lumivane.devices" and finishes on the main
    // queue: these run it, or the selection change that runs it, through to the end.
    void refresh() {
        model->refresh();
        scheduler->runUntilIdle();
    }
    void select(const std::string& id) {
        model->setSelectedID(id);
        scheduler->runUntilIdle();
    }
    void setPreviewVisible(bool visible) {
        model->setPreviewVisible(visible);
        scheduler->runUntilIdle();
    }

    // Every value the published field takes from now on.
    template <typename Field>
    std::shared_ptr<std::vector<std::decay_t<decltype(std::declval<Field&>().get())>>> record(Field& field) {
        auto values = std::make_shared<std::vector<std::decay_t<decltype(field.get())>>>();
        field.observe([values](const auto& value) { values->push_back(value); });
        return values;
    }

    // The change log's texts without their time stamps, oldest first.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        for (auto it = model->changeLog.get().rbegin(); it != model->changeLog.get().rend(); ++it) {
            texts.push_back(it->size() > 10 ? it->substr(10) : *it);
        }
        return texts;
    }
};

}  // namespace lumivane::model::testing
