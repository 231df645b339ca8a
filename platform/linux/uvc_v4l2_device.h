#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/system_calls.h"
#include "platform/usb/usb_host.h"

namespace lumivane::linux_os {

// A USB camera's VideoControl requests answered through the kernel's camera driver (uvcvideo),
// which owns that interface while the camera is bound to it: a request to the camera terminal or
// the processing unit becomes the matching V4L2 control query, get or set on the camera's video
// node (see `UvcV4l2Mapping`), with the bytes laid out as the camera would answer; a request to an
// extension unit goes through the driver's UVCIOC_CTRL_QUERY unchanged. Whatever the driver does
// not offer answers as a camera answers an unsupported request: a stall. Control ioctls need no
// claim on the stream, so this works while another program streams from the camera.
//
// Single owner, used on one queue at a time (the model's "lumivane.uvc").
class UvcV4l2Device final : public platform::UsbDevice {
public:
    // Takes ownership of `fd`, the camera's open capture node; `configuration` is the active
    // configuration descriptor, none when the device has none.
    UvcV4l2Device(std::shared_ptr<SystemCalls> calls, int fd, std::optional<std::vector<uint8_t>> configuration);
    ~UvcV4l2Device() override;

    std::optional<std::vector<uint8_t>> configurationDescriptor() override { return configuration_; }
    // The time-out is the driver's own: a control ioctl returns when the camera answered or the
    // driver gave up waiting (ETIMEDOUT).
    std::variant<size_t, platform::Error> sendDeviceRequest(const platform::UsbDeviceRequest& request, std::span<uint8_t> data,
                                                            std::chrono::milliseconds timeout) override;

private:
    enum class UnitKind { cameraTerminal, processingUnit, extensionUnit };

    int control(unsigned long request, void* argument);
    std::variant<size_t, platform::Error> mappedRequest(UnitKind kind, const platform::UsbDeviceRequest& request,
                                                        std::span<uint8_t> data);
    std::variant<size_t, platform::Error> extensionUnitRequest(const platform::UsbDeviceRequest& request, std::span<uint8_t> data);

    const std::shared_ptr<SystemCalls> calls_;
    const int fd_;
    const std::optional<std::vector<uint8_t>> configuration_;
    std::optional<uint8_t> interfaceNumber_;  // of the VideoControl interface
    std::map<uint8_t, UnitKind> units_;       // by unit ID
};

}  // namespace lumivane::linux_os
