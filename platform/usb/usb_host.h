#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/error.h"

namespace lumivane::platform {

// One USB device as the host's device registry lists it. Value type.
struct UsbDeviceEntry {
    uint64_t entryID = 0;  // the registry's handle for this attachment; a replugged device gets a new one
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint32_t location = 0;
    std::optional<std::string> serialNumber;  // the "USB Serial Number" string, when the device has one

    friend bool operator==(const UsbDeviceEntry&, const UsbDeviceEntry&) = default;
};

// A standard USB device request (the setup packet of a control transfer on endpoint 0).
struct UsbDeviceRequest {
    uint8_t requestType = 0;  // bmRequestType
    uint8_t request = 0;      // bRequest
    uint16_t value = 0;       // wValue
    uint16_t index = 0;       // wIndex
    uint16_t length = 0;      // wLength

    friend bool operator==(const UsbDeviceRequest&, const UsbDeviceRequest&) = default;
};

// A USB device opened for control requests on endpoint 0. Closed when destroyed. Single owner,
// used on one queue at a time.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // The active configuration descriptor in standard USB layout, as the platform returned it;
    // none when the device has no active configuration. Its own wTotalLength field is device data
    // and need not match the size of what was returned.
    virtual std::optional<std::vector<uint8_t>> configurationDescriptor() = 0;

    // Sends the request and waits until it completed, failed (a stall included) or ran out of
    // `timeout`. `data` holds what a host-to-device request sends, or receives what a
    // device-to-host request returns; the caller makes it `request.length` bytes long. Success
    // gives the number of bytes transferred, which the caller checks before trusting it.
    virtual std::variant<size_t, Error> sendDeviceRequest(const UsbDeviceRequest& request, std::span<uint8_t> data,
                                                          std::chrono::milliseconds timeout) = 0;
};

// The machine's USB host: lists the attached devices and opens them. Any thread.
class UsbHost {
public:
    virtual ~UsbHost() = default;

    // The attached devices, in the registry's order; empty when the registry cannot be read.
    virtual std::vector<UsbDeviceEntry> devices() = 0;

    // Opens a listed device for control requests. Fails with the platform's error when the device
    // is held by another client or is gone.
    virtual std::variant<std::unique_ptr<UsbDevice>, Error> open(uint64_t entryID) = 0;
};

}  // namespace lumivane::platform
