#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/capture.h"
#include "platform/base/host_clock.h"
#include "platform/base/observer_list.h"
#include "platform/base/serial_queue.h"
#include "platform/sim/sim_capture_session.h"
#include "platform/sim/sim_video_data_output.h"
#include "platform/sim/synthetic_camera.h"

namespace lumivane::sim {

// The simulated capture framework: the connected synthetic cameras, and the sessions, outputs and
// inputs a capture is built from. Each camera films on its own queue from `queues` and each
// session reconnects on its own, so the whole system runs in virtual time on the scheduler or on
// real threads. Opening a camera fails with a message when another app holds it or when it was
// unplugged.
//
// Any thread: guarded by `lock`.
class SimCaptureSystem final : public platform::capture::CaptureSystem {
public:
    static std::shared_ptr<SimCaptureSystem> create(std::shared_ptr<platform::QueueFactory> queues,
                                                    std::shared_ptr<platform::HostClock> clock);

    // A ready-made webcam: "HD USB Camera" at location 0x14100000, vendor 0x046d, product 0x085b,
    // filming 1280 × 720 'yuvs' at 30 fps, also offering 640 × 480 'yuvs' at 30, 1920 × 1080 '420v'
    // at 30 and 1280 × 720 'BGRA' at 60; connected over USB.
    static SyntheticCamera::Description hdWebcam();

    // Connects a camera, listed after the others; one described without formats gets those of
    // `hdWebcam`. None when the description is unusable.
    std::shared_ptr<SyntheticCamera> addCamera(SyntheticCamera::Description description);
    // Unplugs a camera: it is no longer listed, stops filming and can no longer be opened.
    void removeCamera(const std::string& uniqueID);

    // Where the cameras' queues come from; the simulated USB webcams run their automatic modes on one.
    const std::shared_ptr<platform::QueueFactory>& queues() const { return queues_; }

    // The user turns the system-wide effects on or off.
    void setSystemEffects(const platform::capture::SystemEffects& effects);

    // The sessions made so far that still exist, oldest first.
    std::vector<std::shared_ptr<SimCaptureSession>> sessions() const;
    // The outputs made so far that still exist, oldest first.
    std::vector<std::shared_ptr<SimVideoDataOutput>> videoDataOutputs() const;

    // platform::capture::CaptureSystem
    std::vector<std::shared_ptr<platform::capture::Device>> devices() const override;
    std::shared_ptr<platform::capture::Device> deviceWithUniqueID(const std::string& uniqueID) const override;
    platform::capture::SystemEffects systemEffects() const override;
    std::unique_ptr<platform::capture::Observation> observeDevices(
        std::shared_ptr<platform::SerialQueue> queue,
        std::function<void(DeviceEvent, const std::shared_ptr<platform::capture::Device>&)> handler) override;
    std::shared_ptr<platform::capture::Session> makeSession() override;
    std::shared_ptr<platform::capture::VideoDataOutput> makeVideoDataOutput() override;
    std::variant<std::shared_ptr<platform::capture::DeviceInput>, platform::Error> makeDeviceInput(
        const std::shared_ptr<platform::capture::Device>& device) override;

    // The system's error codes for failed inputs.
    static constexpr int64_t deviceInUseCode = -11818;
    static constexpr int64_t deviceNotConnectedCode = -11814;

private:
    // The handlers of `observeDevices`.
    using DeviceObservers = platform::ObserverList<DeviceEvent, const std::shared_ptr<platform::capture::Device>&>;

    SimCaptureSystem(std::shared_ptr<platform::QueueFactory> queues, std::shared_ptr<platform::HostClock> clock)
        : queues_(std::move(queues)), clock_(std::move(clock)), deviceObservers_(std::make_shared<DeviceObservers>()) {}
    void announce(DeviceEvent event, const std::shared_ptr<SyntheticCamera>& camera);

    const std::shared_ptr<platform::QueueFactory> queues_;
    const std::shared_ptr<platform::HostClock> clock_;
    const std::shared_ptr<DeviceObservers> deviceObservers_;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<SyntheticCamera>> cameras_;
    platform::capture::SystemEffects effects_;
    std::vector<std::weak_ptr<SimCaptureSession>> sessions_;
    std::vector<std::weak_ptr<SimVideoDataOutput>> outputs_;
};

}  // namespace lumivane::sim
