/*
 * Talks to a camera's UVC controls through class requests on its USB device. create opens the
 * device once to read which interface, units and controls it declares, and closes it again. Later
 * reads and writes go through controlRequest, which enters withOpenDevice for the time of the
 * request. Scopes nest by a depth count, so a caller that wraps several requests in its own scope
 * opens the device once for all of them. Failures come back as UVCError values.
 */
#include "app/controls/uvc_device.h"

#include <algorithm>

#include "app/controls/control_values.h"

namespace lumivane::controls {

namespace {

constexpr uint8_t setRequestType = 0x21;  // host to device, class, interface
constexpr uint8_t getRequestType = 0xA1;  // device to host, class, interface
constexpr uint8_t infoGetSupported = 0x01;
constexpr uint8_t infoSetSupported = 0x02;
constexpr uint8_t infoAutoUpdate = 0x08;

// Looks the device up again at every opening, since the entry ID is not kept between scopes; a
// camera that has left the bus therefore gives notFound. The caller owns the returned handle.
std::variant<std::unique_ptr<platform::UsbDevice>, UVCError> openHostDevice(platform::UsbHost& usb,
                                                                            const USBIdentity& identity) {
    const auto entry = findUSBService(usb, identity);
    if (!entry) return UVCError::notFound();
    auto opened = usb.open(entry->entryID);
    if (auto* error = std::get_if<platform::Error>(&opened)) {
        return UVCError::transfer("The camera's control channel is busy (" + error->localizedDescription + ")");
    }
    return std::move(std::get<std::unique_ptr<platform::UsbDevice>>(opened));
}

// The bytes of the descriptor that belong to the configuration: wTotalLength of them, but never
// more than the platform returned.
std::span<const uint8_t> configurationBytes(const std::vector<uint8_t>& descriptor) {
    // Too short to hold the length field in bytes 2 and 3, so there is nothing to cut by.
    if (descriptor.size() < 4) return descriptor;
    // The field is little-endian: bytes 0x4D, 0x03 make 0x034D, or 845 bytes.
    const size_t totalLength = descriptor[2] | static_cast<size_t>(descriptor[3]) << 8;
    return std::span(descriptor).first(std::min(totalLength, descriptor.size()));
}

// Without the clamp a negative size would wrap in the cast: -1 would ask for 65535 bytes.
uint16_t valueLength(const UVCControlDef& def) { return static_cast<uint16_t>(std::clamp(def.size, 0, 0xFFFF)); }

}  // namespace

std::variant<std::shared_ptr<UVCDevice>, UVCError> UVCDevice::create(std::shared_ptr<platform::UsbHost> usb,
                                                                     std::string_view uniqueID) {
    const auto identity = parseUniqueID(uniqueID);
    if (!identity) return UVCError::badIdentifier();
    // The device stays open only for this function: leaving it closes it, whatever the outcome.
    auto opened = openHostDevice(*usb, *identity);
    if (auto* error = std::get_if<UVCError>(&opened)) return *error;
    const auto host = std::move(std::get<std::unique_ptr<platform::UsbDevice>>(opened));

    const auto descriptor = host->configurationDescriptor();
    if (!descriptor) return UVCError::notUVC();
    // The span only views `descriptor`, which must therefore stay alive during the walk.
    const auto walk = walkConfiguration(configurationBytes(*descriptor));
    if (!walk.interfaceNumber) return UVCError::notUVC();
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<UVCDevice>(
        new UVCDevice(std::move(usb), *identity, *walk.interfaceNumber, walk.cameraTerminal, walk.processingUnit));
}

// A unit the camera lacks gets the ID -1, which controlRequest refuses before it touches the bus.
UVCDevice::UVCDevice(std::shared_ptr<platform::UsbHost> usb, const USBIdentity& identity, int interfaceNumber,
                     const std::optional<Unit>& cameraTerminal, const std::optional<Unit>& processingUnit)
    : usb_(std::move(usb)),
      identity_(identity),
      interfaceNumber_(interfaceNumber),
      cameraTerminalID_(cameraTerminal ? cameraTerminal->id : -1),
      processingUnitID_(processingUnit ? processingUnit->id : -1),
      supportedControls_(declaredControls(cameraTerminal, processingUnit)) {}

// The outermost scope opens the device and closes it; inner ones only count. With a request inside
// a caller's scope the depth goes 1, 2, 1, 0, and the device closes at 0. If the opening fails,
// the body does not run and that error is returned.
std::optional<UVCError> UVCDevice::withOpenDevice(const std::function<std::optional<UVCError>()>& body) {
    if (depth_ == 0) {
        auto opened = openHostDevice(*usb_, identity_);
        if (auto* error = std::get_if<UVCError>(&opened)) return *error;
        host_ = std::move(std::get<std::unique_ptr<platform::UsbDevice>>(opened));
    }
    // Counted after the opening has succeeded, so a failed one leaves the depth at 0 and the next
    // call tries again.
    ++depth_;
    // Leaves the scope however the body ends.
    struct Leave {
        UVCDevice& device;
        ~Leave() {
            if (--device.depth_ == 0) device.host_.reset();
        }
    } leave{*this};
    return body();
}

std::variant<std::vector<uint8_t>, UVCError> UVCDevice::controlRequest(Direction direction, UVCRequest request,
                                                                       const UVCControlDef& def, uint16_t length,
                                                                       std::span<const uint8_t> data) {
    const int unitID = def.unit == UVCUnit::cameraTerminal ? cameraTerminalID_ : processingUnitID_;
    if (unitID < 0) return UVCError::transfer(def.title + ": the camera doesn't have this control");

    // Serves both directions: a set sends these bytes, a get has them filled in.
    std::vector<uint8_t> buffer(length, 0);
    if (direction == Direction::set) {
        std::copy_n(data.begin(), std::min(data.size(), buffer.size()), buffer.begin());
    }
    // The selector goes in the high byte of value; index has the unit in its high byte and the
    // interface in its low one. Selector 2 on unit 3 of interface 1 gives value 0x0200 and index
    // 0x0301.
    const platform::UsbDeviceRequest setup{
        .requestType = direction == Direction::set ? setRequestType : getRequestType,
        .request = static_cast<uint8_t>(request),
        .value = static_cast<uint16_t>(def.selector << 8),
        .index = static_cast<uint16_t>(unitID << 8 | (interfaceNumber_ & 0xFF)),
        .length = length,
    };

    size_t transferred = 0;
    // The body can return no more than an error, so the byte count leaves it through
    // `transferred`.
    const auto failure = withOpenDevice([&]() -> std::optional<UVCError> {
        auto sent = host_->sendDeviceRequest(setup, buffer, requestTimeout);
        if (auto* error = std::get_if<platform::Error>(&sent)) {
            return UVCError::transfer(def.title + ": " + error->localizedDescription);
        }
        transferred = std::get<size_t>(sent);
        return std::nullopt;
    });
    if (failure) return *failure;
    if (direction == Direction::set) return std::vector<uint8_t>{};

    // The count comes from the device side: never take more than was asked for.
    const size_t received = std::min(transferred, size_t{length});
    // A partial answer would leave zeros at the end of the buffer that decode as a wrong value.
    // One byte of two is reported as "sent 1 of 2 bytes".
    if (received < length) {
        return UVCError::transfer(def.title + ": the camera sent " + std::to_string(received) + " of " +
                                  std::to_string(length) + " bytes");
    }
    return buffer;
}

std::variant<ControlValues, UVCError> UVCDevice::readValue(const UVCControlDef& def) {
    auto bytes = controlRequest(Direction::get, UVCRequest::GET_CUR, def, valueLength(def));
    if (auto* error = std::get_if<UVCError>(&bytes)) return *error;
    return decodeValues(std::get<std::vector<uint8_t>>(bytes), def);
}

std::optional<UVCError> UVCDevice::writeValue(const UVCControlDef& def, const ControlValues& values) {
    // The encoded bytes are a temporary that lives until this call returns, long enough for the
    // span that views them.
    auto sent = controlRequest(Direction::set, UVCRequest::SET_CUR, def, valueLength(def), encodeValues(values, def));
    if (auto* error = std::get_if<UVCError>(&sent)) return *error;
    return std::nullopt;
}

// Makes up to six requests per control: info, current value, then the four optional ones. Wrap the
// call in withOpenDevice to avoid opening the device for every request. A control whose info or
// current value fails is left out and sets someReadFailed, and the loop goes on with the next.
ControlReadout UVCDevice::readAllControls() {
    ControlReadout readout;
    for (const auto& def : supportedControls_) {
        const auto info = controlRequest(Direction::get, UVCRequest::GET_INFO, def, 1);
        if (!std::holds_alternative<std::vector<uint8_t>>(info)) {
            readout.someReadFailed = true;
            continue;
        }
        // front() has a byte to return: a one-byte get that received nothing has already failed
        // above.
        const uint8_t bits = std::get<std::vector<uint8_t>>(info).front();
        // A control that cannot be read is skipped without counting as a failure. Info bits 0x03
        // mean readable and settable, with no automatic updates.
        if (!(bits & infoGetSupported)) continue;

        auto current = readValue(def);
        if (!std::holds_alternative<ControlValues>(current)) {
            readout.someReadFailed = true;
            continue;
        }
        // The range and default are optional answers: a camera that stalls one leaves it unknown.
        const auto optionalValue = [&](UVCRequest request) -> std::optional<ControlValues> {
            auto bytes = controlRequest(Direction::get, request, def, valueLength(def));
            if (!std::holds_alternative<std::vector<uint8_t>>(bytes)) return std::nullopt;
            return decodeValues(std::get<std::vector<uint8_t>>(bytes), def);
        };
        ControlState state{.def = def,
                           .canSet = (bits & infoSetSupported) != 0,
                           .autoUpdates = (bits & infoAutoUpdate) != 0};
        state.minimum = optionalValue(UVCRequest::GET_MIN);
        state.maximum = optionalValue(UVCRequest::GET_MAX);
        state.resolution = optionalValue(UVCRequest::GET_RES);
        state.defaultValue = optionalValue(UVCRequest::GET_DEF);
        state.current = std::move(std::get<ControlValues>(current));
        readout.states.push_back(std::move(state));
    }
    return readout;
}

}  // namespace lumivane::controls
