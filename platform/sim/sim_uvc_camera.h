#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/usb/usb_host.h"

namespace lumivane::sim {

// Request codes and GET_INFO bits of the USB Video Class, as the simulated camera reads them.
namespace uvc {
inline constexpr uint8_t setRequestType = 0x21;  // host to device, class, interface
inline constexpr uint8_t getRequestType = 0xA1;  // device to host, class, interface
inline constexpr uint8_t SET_CUR = 0x01;
inline constexpr uint8_t GET_CUR = 0x81;
inline constexpr uint8_t GET_MIN = 0x82;
inline constexpr uint8_t GET_MAX = 0x83;
inline constexpr uint8_t GET_RES = 0x84;
inline constexpr uint8_t GET_INFO = 0x86;
inline constexpr uint8_t GET_DEF = 0x87;
inline constexpr uint8_t infoGet = 0x01;
inline constexpr uint8_t infoSet = 0x02;
inline constexpr uint8_t infoAutoMode = 0x04;  // disabled due to an automatic mode
inline constexpr uint8_t infoAutoUpdate = 0x08;
}  // namespace uvc

// The automatic mode that governs a control's value, as exposure time is governed by the
// auto-exposure mode: its unit and selector, and which of its values leave the value manual (a
// mode sharing a bit with `manualModes`; with `manualModes` 0, the mode 0, that is auto off).
struct SimUvcGovernor {
    uint8_t unitID = 0;
    uint8_t selector = 0;
    int64_t manualModes = 0;
};

// One control of a simulated camera: where it lives, what GET_INFO says, and its values, one
// integer per component (two for pan/tilt). A missing MIN, MAX, RES or DEF makes that request
// stall, as on cameras that leave it out (the exposure mode has no MIN or MAX). Value type.
struct SimUvcControl {
    uint8_t unitID = 0;
    uint8_t selector = 0;
    uint8_t info = uvc::infoGet | uvc::infoSet;
    uint16_t size = 2;  // bytes of the value, all components together
    int components = 1;
    bool isSigned = false;
    // The value is one mode bit out of the RES bitmap (the auto-exposure mode) rather than a
    // number within MIN … MAX.
    bool modeBitmap = false;
    std::optional<std::vector<int64_t>> minimum = std::nullopt;
    std::optional<std::vector<int64_t>> maximum = std::nullopt;
    std::optional<std::vector<int64_t>> resolution = std::nullopt;
    std::optional<std::vector<int64_t>> defaultValue = std::nullopt;
    std::vector<int64_t> current = {};
    // While the governing mode is automatic, the camera refuses a manual value (SET_CUR stalls and
    // GET_INFO sets D2) and moves the value itself (`runAutomaticModes`).
    std::optional<SimUvcGovernor> governedBy = std::nullopt;
};

// A fault the camera shows on the requests it matches. Value type.
struct RequestFault {
    enum class Kind {
        stall,          // the camera stalls endpoint 0
        timeout,        // the camera never answers; the request runs out of its time-out
        shortAnswer,    // a get answers with `answerLength` bytes only
        overlongCount,  // the platform reports more bytes transferred than were asked for
    };
    Kind kind = Kind::stall;
    std::optional<uint8_t> request = std::nullopt;   // bRequest; none matches every request
    std::optional<uint8_t> unitID = std::nullopt;    // none matches every unit
    std::optional<uint8_t> selector = std::nullopt;  // none matches every selector
    size_t answerLength = 0;
    std::optional<int> times = std::nullopt;  // how many matching requests it hits; none: all of them
};

// A simulated USB camera with a VideoControl interface: its configuration descriptor as raw bytes,
// and a control table that answers class requests to that interface the way cameras do. SET_CUR
// clamps to MIN … MAX and snaps to RES; GET_* answer with the control's length; a request for an
// unknown unit or selector, with the wrong length, or that the control's GET_INFO does not allow
// stalls. Failure injection covers a refused open, stalls, time-outs, short answers and changes
// made by another app.
//
// Any thread: guarded by `lock`; the observer is called outside it.
class SimUvcCamera final {
public:
    struct Identity {
        uint16_t vendor = 0;
        uint16_t product = 0;
        uint32_t location = 0;
        std::optional<std::string> serialNumber;
    };

    // Called whenever a control's CUR value changes, on the thread that changed it, with the new
    // value's bytes as the camera would send them.
    using Observer = std::function<void(uint8_t unitID, uint8_t selector, const std::vector<uint8_t>& current)>;

    // Error codes of the platform errors the simulated transfers give (domain "usb").
    static constexpr int64_t stalledCode = 32;
    static constexpr int64_t timedOutCode = 60;
    static constexpr int64_t goneCode = 19;
    static constexpr int64_t busyCode = 16;
    static constexpr int64_t badBufferCode = 22;

    // `configurationDescriptor` none: the device has no active configuration.
    static std::shared_ptr<SimUvcCamera> create(Identity identity,
                                                std::optional<std::vector<uint8_t>> configurationDescriptor,
                                                uint8_t videoControlInterface, std::vector<SimUvcControl> controls);

    const Identity& identity() const { return identity_; }
    // The unique ID the capture framework gives this camera: "0x", the location in hexadecimal,
    // then four hexadecimal digits each of vendor and product.
    std::string uniqueID() const;

    std::optional<std::vector<uint8_t>> configurationDescriptor() const;

    // Answers one request on endpoint 0 (used by the simulated bus).
    std::variant<size_t, platform::Error> handleRequest(const platform::UsbDeviceRequest& request,
                                                        std::span<uint8_t> data);

    // Failure injection.
    // Opening fails with `error` while it is set (another client holds the device).
    void refuseOpen(std::optional<platform::Error> error);
    void addFault(RequestFault fault);
    void clearFaults();
    // Another app sets the control as SET_CUR would (clamped); false when there is no such control
    // or the camera refuses the value.
    bool changeCurrentValue(uint8_t unitID, uint8_t selector, const std::vector<int64_t>& values);
    // One step of the camera's automatic loops: every value whose governing mode is automatic moves
    // on within its range, as exposure time follows the light under auto exposure.
    void runAutomaticModes();

    // What the camera holds and saw.
    std::optional<std::vector<int64_t>> currentValue(uint8_t unitID, uint8_t selector) const;
    // Every request received, in order, failed ones included.
    std::vector<platform::UsbDeviceRequest> requests() const;
    void clearRequests();
    int openCount() const;         // successful opens so far
    int openHandleCount() const;   // opens not closed yet

    void setObserver(Observer observer);

    // Used by the simulated bus when a client opens and closes the device.
    std::optional<platform::Error> noteOpened();
    void noteClosed();

private:
    SimUvcCamera(Identity identity, std::optional<std::vector<uint8_t>> configurationDescriptor,
                 uint8_t videoControlInterface, std::vector<SimUvcControl> controls);

    struct Answer {
        std::variant<size_t, platform::Error> outcome;
        std::optional<std::vector<uint8_t>> changed = std::nullopt;  // the new CUR bytes, when CUR changed
        uint8_t unitID = 0;
        uint8_t selector = 0;
    };

    // Under `lock`.
    Answer answer(const platform::UsbDeviceRequest& request, std::span<uint8_t> data);
    std::optional<RequestFault> takeFault(const platform::UsbDeviceRequest& request);
    SimUvcControl* findControl(uint8_t unitID, uint8_t selector);
    // Whether the control's governing mode is automatic now.
    bool underAutomaticMode(const SimUvcControl& control);
    // Stores a new CUR value; none when the camera refuses it, else whether it changed.
    std::optional<bool> store(SimUvcControl& control, std::vector<int64_t> values);
    void notify(const Answer& answer);

    const Identity identity_;
    const uint8_t videoControlInterface_;

    mutable std::mutex lock;
    std::optional<std::vector<uint8_t>> configurationDescriptor_;
    std::vector<SimUvcControl> controls_;
    std::vector<RequestFault> faults_;
    std::optional<platform::Error> openRefusal_;
    std::vector<platform::UsbDeviceRequest> requests_;
    int openCount_ = 0;
    int openHandles_ = 0;
    Observer observer_;
};

}  // namespace lumivane::sim
