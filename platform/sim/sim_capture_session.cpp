/*
 * Connects a synthetic camera to a video output according to the configuration held by the base
 * class. `reconnect` compares the wanted pair with the one last connected and starts or stops
 * cameras only on a difference. The refusal flags are consulted when an input or output is
 * offered, so setting one does not remove what is already connected.
 */
#include "platform/sim/sim_capture_session.h"

#include "platform/sim/sim_video_data_output.h"

namespace lumivane::sim {

std::shared_ptr<SimCaptureSession> SimCaptureSession::create(std::shared_ptr<platform::SerialQueue> queue) {
    if (!queue) return nullptr;
    return std::shared_ptr<SimCaptureSession>(new SimCaptureSession(std::move(queue)));
}

SimCaptureSession::~SimCaptureSession() {
    // The camera may be shared and outlive the session, so it is told to stop here.
    if (filming_) filming_->stopStreaming();
}

bool SimCaptureSession::acceptsInput(const std::shared_ptr<platform::capture::DeviceInput>& input,
                                     const std::vector<std::shared_ptr<platform::capture::DeviceInput>>&) const {
    return input && !refusesInputs_;
}

bool SimCaptureSession::acceptsOutput(const std::shared_ptr<platform::capture::Output>& output) const {
    return output && !refusesOutputs_;
}

void SimCaptureSession::stoppedRunning() { ++stops_; }

void SimCaptureSession::setRefusesInputs(bool refuses) {
    std::lock_guard guard(lock);
    refusesInputs_ = refuses;
}

void SimCaptureSession::setRefusesOutputs(bool refuses) {
    std::lock_guard guard(lock);
    refusesOutputs_ = refuses;
}

void SimCaptureSession::injectRuntimeError(const platform::Error& error) {
    const auto current = inputs();
    haltRunning();
    submitReconnect();
    // The error is announced with the first input's device, or with none if the session has no
    // inputs.
    announceRuntimeError(error, current.empty() ? nullptr : current.front()->device());
}

uint64_t SimCaptureSession::stopCount() const {
    std::lock_guard guard(lock);
    return stops_;
}

std::shared_ptr<SyntheticCamera> SimCaptureSession::filmingCamera() const {
    std::lock_guard guard(lock);
    return filming_;
}

void SimCaptureSession::reconnect() {
    auto [input, output] = connection<SimDeviceInput, SimVideoDataOutput>();
    std::shared_ptr<SyntheticCamera> camera = input ? input->camera() : nullptr;
    if (!camera) output = nullptr;
    std::shared_ptr<SyntheticCamera> previous;
    {
        std::lock_guard guard(lock);
        previous = filming_;
        // An unchanged pair returns early, so a camera already filming for this output is not
        // restarted.
        if (previous == camera && filmingFor_.lock() == output) return;
        filming_ = camera;
        filmingFor_ = output;
    }
    // A camera that stays while only the output changes is not stopped; it is given a new handler
    // below.
    if (previous && previous != camera) previous->stopStreaming();
    if (camera) {
        // Weak captures keep the handler from owning the camera that is given it, or the output;
        // pictures arriving after the output is gone are dropped.
        camera->startStreaming([weak = std::weak_ptr<SimVideoDataOutput>(output),
                                weakCamera = std::weak_ptr<SyntheticCamera>(camera)](
                                   std::shared_ptr<platform::PixelBuffer> picture, platform::MediaTime time,
                                   platform::MediaTime duration) {
            if (auto target = weak.lock()) target->deliver(std::move(picture), time, duration, weakCamera.lock());
        });
    }
}

}  // namespace lumivane::sim
