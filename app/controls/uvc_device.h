#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "app/controls/configuration_walk.h"
#include "app/controls/control_channel.h"
#include "app/controls/usb_identity.h"
#include "platform/usb/usb_host.h"

namespace lumivane::controls {

// Request codes of the USB Video Class for VideoControl requests.
enum class UVCRequest : uint8_t {
    SET_CUR = 0x01,
    GET_CUR = 0x81,
    GET_MIN = 0x82,
    GET_MAX = 0x83,
    GET_RES = 0x84,
    GET_INFO = 0x86,
    GET_DEF = 0x87,
};

// One USB camera as a control channel: what its configuration descriptor declares (the
// VideoControl interface, the camera terminal, the processing unit and the catalogue controls they
// support), and the UVC class requests to them. The USB device is open only while a scope holds
// it; a new `UVCDevice` is closed.
//
// Queue "lumivane.uvc" only: constructed and used there, so the scope needs no lock.
class UVCDevice final : public ControlChannel {
public:
    using Unit = DescribedUnit;
    enum class Direction { set, get };

    // How long a request may take to complete.
    static constexpr std::chrono::milliseconds requestTimeout{2000};

    // Finds the camera with that unique ID on the USB host and reads its configuration descriptor,
    // opening the device only for that.
    static std::variant<std::shared_ptr<UVCDevice>, UVCError> create(std::shared_ptr<platform::UsbHost> usb,
                                                                     std::string_view uniqueID);

    uint16_t vendor() const { return identity_.vendor; }
    uint16_t product() const { return identity_.product; }
    uint32_t location() const { return identity_.location; }
    int interfaceNumber() const { return interfaceNumber_; }
    int cameraTerminalID() const { return cameraTerminalID_; }  // -1 when none
    int processingUnitID() const { return processingUnitID_; }  // -1 when none
    // Nested scopes now holding the device open; 0 when closed.
    int depth() const { return depth_; }
    bool isOpen() const { return host_ != nullptr; }

    // ControlChannel
    const std::vector<UVCControlDef>& supportedControls() const override { return supportedControls_; }
    std::optional<UVCError> withOpenDevice(const std::function<std::optional<UVCError>()>& body) override;
    ControlReadout readAllControls() override;
    std::variant<ControlValues, UVCError> readValue(const UVCControlDef& def) override;
    std::optional<UVCError> writeValue(const UVCControlDef& def, const ControlValues& values) override;

    // One class request to the control's unit, in its own scope. A set sends `data` (at most
    // `length` bytes of it, the rest zero) and gives nothing back; a get gives the `length` bytes
    // the camera sent, and fails when it sent fewer.
    std::variant<std::vector<uint8_t>, UVCError> controlRequest(Direction direction, UVCRequest request,
                                                                const UVCControlDef& def, uint16_t length,
                                                                std::span<const uint8_t> data = {});

private:
    UVCDevice(std::shared_ptr<platform::UsbHost> usb, const USBIdentity& identity, int interfaceNumber,
              const std::optional<Unit>& cameraTerminal, const std::optional<Unit>& processingUnit);

    std::shared_ptr<platform::UsbHost> usb_;
    USBIdentity identity_;
    std::unique_ptr<platform::UsbDevice> host_;
    int depth_ = 0;
    int interfaceNumber_;
    int cameraTerminalID_;
    int processingUnitID_;
    std::vector<UVCControlDef> supportedControls_;
};

}  // namespace lumivane::controls
