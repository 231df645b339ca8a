#pragma once

#include <QObject>
#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <mutex>

#include "app/shell/composition/app_delegate.h"
#include "platform/base/host_clock.h"
#include "platform/base/serial_queue.h"

class QMenuBar;

namespace lumivane::extension {
class ProxyProviderSource;
}

namespace lumivane::sim {
class CameraExtensionHost;
class SimCaptureSystem;
class SimExtensionManager;
class SimUsbBus;
class SimUsbWebcam;
}  // namespace lumivane::sim

namespace lumivane::shell {

// The app on the simulated system, in real time and on real threads: the extension loaded in
// process (approved at once), a synthetic USB webcam whose controls change its picture and a
// built-in camera, and a video app that reads "Lumivane" while the "Simulation" menu says so. Its
// preferences and saved settings are files of its own, in a "simulated" folder inside Lumivane's
// configuration and data folders. Main queue: the GUI thread.
class SimulatedSystem final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* readerTitle = "A Video App Reads “Lumivane”";
    // Where the simulated webcam is plugged in.
    static constexpr uint32_t webcamLocation = 0x14100000;

    // `mainQueue` is the app's main queue (the Qt event loop). With `dataDirectory` the preferences
    // and saved settings live there instead of in the user's directories.
    explicit SimulatedSystem(std::shared_ptr<platform::SerialQueue> mainQueue,
                             std::optional<std::filesystem::path> dataDirectory = std::nullopt);
    ~SimulatedSystem() override;

    // The delegate's set-up for this system; the window gains the "Simulation" menu.
    AppDelegate::Setup setup();

    // Starts or stops the simulated video app that reads the virtual camera.
    void setReading(bool reading);
    bool reading() const { return reading_; }
    // The simulated USB webcam's camera id.
    std::string webcamID() const;

private:
    void addSimulationMenu(QMenuBar& menuBar);

    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    const std::optional<std::filesystem::path> dataDirectory_;
    std::shared_ptr<platform::QueueFactory> queues_;
    std::shared_ptr<platform::HostClock> clock_;
    std::shared_ptr<sim::CameraExtensionHost> host_;
    std::shared_ptr<sim::SimCaptureSystem> captureSystem_;
    std::shared_ptr<sim::SimUsbBus> usb_;
    std::shared_ptr<sim::SimExtensionManager> extensionManager_;
    std::shared_ptr<sim::SimUsbWebcam> webcam_;
    std::mutex extensionLock;
    std::shared_ptr<extension::ProxyProviderSource> extensionProcess_;
    bool reading_ = false;
};

}  // namespace lumivane::shell
