#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture.h"
#include "platform/sim/synthetic_camera.h"

namespace lumivane::sim {

class SimVideoDataOutput;

// A camera opened as an input of the simulated capture system. Any thread.
class SimDeviceInput final : public platform::capture::DeviceInput {
public:
    explicit SimDeviceInput(std::shared_ptr<SyntheticCamera> camera) : camera_(std::move(camera)) {}
    std::shared_ptr<platform::capture::Device> device() const override { return camera_; }
    const std::shared_ptr<SyntheticCamera>& camera() const { return camera_; }

private:
    const std::shared_ptr<SyntheticCamera> camera_;
};

// The simulated capture session: while it runs with a camera input and a video data output, the
// camera films for that output. Connections change on the session's own queue, in the order the
// changes were made, so the camera starts shortly after `startRunning` (at once in virtual time
// once the scheduler runs). Failure injection: refusing inputs or outputs, and runtime errors,
// which stop the session as the system's do and reach every observer on its queue.
//
// Any thread: guarded by `lock`; cameras and observers are called outside it.
class SimCaptureSession final : public platform::capture::Session,
                                public std::enable_shared_from_this<SimCaptureSession> {
public:
    static std::shared_ptr<SimCaptureSession> create(std::shared_ptr<platform::SerialQueue> queue);
    ~SimCaptureSession() override;

    void beginConfiguration() override;
    void commitConfiguration() override;
    std::vector<std::shared_ptr<platform::capture::DeviceInput>> inputs() const override;
    std::vector<std::shared_ptr<platform::capture::Output>> outputs() const override;
    void removeInput(const std::shared_ptr<platform::capture::DeviceInput>& input) override;
    void removeOutput(const std::shared_ptr<platform::capture::Output>& output) override;
    bool canAddInput(const std::shared_ptr<platform::capture::DeviceInput>& input) const override;
    bool canAddOutput(const std::shared_ptr<platform::capture::Output>& output) const override;
    void addInput(std::shared_ptr<platform::capture::DeviceInput> input) override;
    void addOutput(std::shared_ptr<platform::capture::Output> output) override;
    bool isRunning() const override;
    void startRunning() override;
    void stopRunning() override;
    std::unique_ptr<platform::capture::Observation> observeRuntimeErrors(
        std::shared_ptr<platform::SerialQueue> queue, std::function<void(const platform::Error&)> handler) override;

    // Failure injection.
    void setRefusesInputs(bool refuses);
    void setRefusesOutputs(bool refuses);
    void injectRuntimeError(const platform::Error& error);

    // What a test may check: how often the session was stopped, and the camera that films for it
    // now.
    uint64_t stopCount() const;
    std::shared_ptr<SyntheticCamera> filmingCamera() const;

private:
    struct Observer {
        std::shared_ptr<platform::SerialQueue> queue;
        std::function<void(const platform::Error&)> handler;
    };
    class Token;

    explicit SimCaptureSession(std::shared_ptr<platform::SerialQueue> queue) : queue_(std::move(queue)) {}
    // Asks the session's queue to bring the camera in line with the configuration.
    void submitReconnect();
    void reconnect();
    void removeObserver(uint64_t id);
    void callObserver(uint64_t id, const platform::Error& error);

    const std::shared_ptr<platform::SerialQueue> queue_;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<platform::capture::DeviceInput>> inputs_;
    std::vector<std::shared_ptr<platform::capture::Output>> outputs_;
    int configurationDepth_ = 0;
    bool running_ = false;
    bool refusesInputs_ = false;
    bool refusesOutputs_ = false;
    uint64_t stops_ = 0;
    std::map<uint64_t, Observer> observers_;
    uint64_t nextObserverID_ = 1;
    // The session's queue only (read by `filmingCamera` under `lock`).
    std::shared_ptr<SyntheticCamera> filming_;
    std::weak_ptr<SimVideoDataOutput> filmingFor_;
};

}  // namespace lumivane::sim
