#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/camera_ref.h"
#include "platform/media/capture.h"
#include "platform/usb/usb_host.h"

namespace lumivane::model {

// Serials read per camera ID, and how many look-ups found none. Value type.
struct SerialCache {
    std::map<std::string, std::string> serials;
    std::map<std::string, int> failures;
};

// Lists the real cameras the app offers, leaving out its own virtual camera, with their USB
// serial numbers. A camera costs at most three serial look-ups while it stays connected. It reads
// devices, so the model calls it on its queue "lumivane.devices"; one queue at a time.
class CameraDiscovery {
public:
    static constexpr std::string_view virtualCameraName = "Lumivane";
    static constexpr int maximumLookups = 3;

    CameraDiscovery(std::shared_ptr<platform::capture::CaptureSystem> capture, std::shared_ptr<platform::UsbHost> usb)
        : capture_(std::move(capture)), usb_(std::move(usb)) {}

    std::vector<CameraRef> listCameras();
    const SerialCache& serials() const { return serials_; }

private:
    std::optional<std::string> cachedSerial(const std::string& id);

    const std::shared_ptr<platform::capture::CaptureSystem> capture_;
    const std::shared_ptr<platform::UsbHost> usb_;
    SerialCache serials_;
};

}  // namespace lumivane::model
