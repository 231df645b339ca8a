#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_capture_system.h"
#include "platform/sim/sim_usb_bus.h"
#include "platform/sim/sim_uvc_camera.h"
#include "platform/sim/synthetic_camera.h"

namespace lumivane::sim {

// A USB webcam as a whole: the camera the capture framework lists and the device on the USB bus,
// sharing one identity. Its UVC controls drive the synthetic picture (brightness, contrast,
// saturation, hue, gain, white balance, and its own zoom and pan/tilt), so a control written over
// the bus shows in the frames. It can be unplugged and plugged into another port: a new unique ID
// with the new location, the same serial number, and controls back at their defaults as after a
// power cycle. While it films (for the capture system, or streamed through the fake kernel's
// driver), its automatic modes move the values they govern once a second (exposure time under auto
// exposure); another app can change its controls over the bus.
// Any thread: guarded by `lock`.
class SimUsbWebcam final : public std::enable_shared_from_this<SimUsbWebcam> {
public:
    struct Model {
        std::string name;
        uint16_t vendor = 0;
        uint16_t product = 0;
        std::optional<std::string> serialNumber;
        std::vector<platform::capture::DeviceFormat> formats;  // empty: those of the HD webcam (the capture system's default)
        std::vector<SimUvcControl> controls = {};  // empty: the typical webcam's (webcam::controls)
    };

    // How often the automatic modes adjust the values they govern while the camera films.
    static constexpr std::chrono::seconds automaticModesInterval{1};

    // Plugged in at `location` from the start.
    static std::shared_ptr<SimUsbWebcam> create(std::shared_ptr<SimCaptureSystem> capture, std::shared_ptr<SimUsbBus> usb,
                                                Model model, uint32_t location);
    ~SimUsbWebcam();

    void unplug();
    void plugIn(uint32_t location);

    bool isPluggedIn() const;
    std::string uniqueID() const;
    std::shared_ptr<SyntheticCamera> capture() const;
    std::shared_ptr<SimUvcCamera> uvc() const;

    // Another app on the bus sets a control, as SET_CUR would; false when the camera refuses it.
    bool changeControl(uint8_t unitID, uint8_t selector, const std::vector<int64_t>& values);

    // The fake kernel's camera driver streams from the webcam, which then films as it does for the
    // capture system.
    void setStreamedByDriver(bool streamed) { streamedByDriver_ = streamed; }

private:
    SimUsbWebcam(std::shared_ptr<SimCaptureSystem> capture, std::shared_ptr<SimUsbBus> usb, Model model)
        : captureSystem_(std::move(capture)),
          usb_(std::move(usb)),
          model_(std::move(model)),
          automaticQueue_(captureSystem_->queues()->makeSerialQueue("webcam " + model_.name + " automatic modes")) {}

    // Lays the UVC camera's current control values onto the picture.
    static void applyControls(SimUvcCamera& uvc, SyntheticCamera& capture);

    const std::shared_ptr<SimCaptureSystem> captureSystem_;
    const std::shared_ptr<SimUsbBus> usb_;
    const Model model_;
    const std::shared_ptr<platform::SerialQueue> automaticQueue_;

    mutable std::mutex lock;
    std::shared_ptr<SyntheticCamera> capture_;
    std::shared_ptr<SimUvcCamera> uvc_;
    std::shared_ptr<platform::TimerSource> automaticModes_;
    std::atomic<bool> streamedByDriver_{false};
};

}  // namespace lumivane::sim
