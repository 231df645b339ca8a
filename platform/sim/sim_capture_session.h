#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/capture.h"
#include "platform/media/capture_session_base.h"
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
// Any thread: guarded by `lock`, the one `CaptureSessionBase` keeps the configuration under;
// cameras and observers are called outside it.
class SimCaptureSession final : public platform::CaptureSessionBase {
public:
    static std::shared_ptr<SimCaptureSession> create(std::shared_ptr<platform::SerialQueue> queue);
    ~SimCaptureSession() override;

    // Failure injection.
    void setRefusesInputs(bool refuses);
    void setRefusesOutputs(bool refuses);
    void injectRuntimeError(const platform::Error& error);

    // What a test may check: how often the session was stopped, and the camera that films for it
    // now.
    uint64_t stopCount() const;
    std::shared_ptr<SyntheticCamera> filmingCamera() const;

private:
    explicit SimCaptureSession(std::shared_ptr<platform::SerialQueue> queue) : CaptureSessionBase(std::move(queue)) {}

    bool acceptsInput(const std::shared_ptr<platform::capture::DeviceInput>& input,
                      const std::vector<std::shared_ptr<platform::capture::DeviceInput>>& current) const override;
    bool acceptsOutput(const std::shared_ptr<platform::capture::Output>& output) const override;
    void stoppedRunning() override;
    // Brings the camera in line with the configuration.
    void reconnect() override;

    bool refusesInputs_ = false;
    bool refusesOutputs_ = false;
    uint64_t stops_ = 0;
    // The session's queue only (read by `filmingCamera` under `lock`).
    std::shared_ptr<SyntheticCamera> filming_;
    std::weak_ptr<SimVideoDataOutput> filmingFor_;
};

}  // namespace lumivane::sim
