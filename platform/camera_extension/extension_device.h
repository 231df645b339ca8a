#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_extension/camera_extension.h"
#include "platform/base/error.h"

namespace lumivane::platform {

// A device as a camera-extension host publishes it: its names, the extension's source, held
// weakly, and the streams added to it, in order. A host that may refuse streams answers through
// `admission`.
//
// Any thread: guarded by `lock`; `admission` is called outside it.
class ExtensionDevice final : public camext::Device {
public:
    // Asked before each stream is added: the refusal, or none to add it.
    using Admission = std::function<Status()>;

    ExtensionDevice(std::string localizedName, std::string deviceID, std::optional<std::string> legacyDeviceID,
                    std::weak_ptr<camext::DeviceSource> source, Admission admission = {})
        : localizedName_(std::move(localizedName)),
          deviceID_(std::move(deviceID)),
          legacyDeviceID_(std::move(legacyDeviceID)),
          source_(std::move(source)),
          admission_(std::move(admission)) {}

    const std::string& localizedName() const override { return localizedName_; }
    const std::string& deviceID() const override { return deviceID_; }
    const std::optional<std::string>& legacyDeviceID() const override { return legacyDeviceID_; }
    std::shared_ptr<camext::DeviceSource> source() const override { return source_.lock(); }
    std::vector<std::shared_ptr<camext::Stream>> streams() const override;
    Status addStream(std::shared_ptr<camext::Stream> stream) override;

private:
    const std::string localizedName_;
    const std::string deviceID_;
    const std::optional<std::string> legacyDeviceID_;
    const std::weak_ptr<camext::DeviceSource> source_;
    const Admission admission_;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<camext::Stream>> streams_;
};

}  // namespace lumivane::platform
