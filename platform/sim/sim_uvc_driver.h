#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "platform/sim/sim_uvc_camera.h"

namespace lumivane::sim {

// The kernel's camera driver (uvcvideo) as far as one simulated webcam's controls go: the V4L2
// controls it maps onto the camera terminal's and processing unit's UVC controls, and its query
// ioctl for extension units, answered by sending UVC class requests to the camera as the driver
// does. Written from the driver's behaviour: ranges read once and kept, GET_INFO read once and
// turned into flags, menus for the exposure mode and the power-line frequency, integers rounded to
// their step and clamped, a manual control refused (EACCES) while its automatic master is on, a
// stalled request as EPIPE and a time-out as ETIMEDOUT. Current values are read from the camera on
// every get rather than from a driver cache.
//
// Not thread-safe: the fake kernel calls it under its lock.
class SimUvcDriver final {
public:
    // Binds to the camera: finds its VideoControl interface, units and UVC version in its
    // configuration descriptor, as the driver does at probe.
    explicit SimUvcDriver(std::shared_ptr<SimUvcCamera> camera);

    // Answers a control ioctl on the camera's capture node: VIDIOC_QUERYCTRL, VIDIOC_QUERYMENU,
    // VIDIOC_G_CTRL, VIDIOC_S_CTRL, VIDIOC_G_EXT_CTRLS, VIDIOC_S_EXT_CTRLS, VIDIOC_TRY_EXT_CTRLS and
    // UVCIOC_CTRL_QUERY. −ENOTTY for any other request.
    int ioctl(unsigned long request, void* argument);

    // The driver leaves this V4L2 control out, as its per-device quirks do for controls that
    // misbehave on some cameras.
    void hideControl(uint32_t id) { hidden_.insert(id); }

    // One V4L2 control of the driver's table.
    struct Mapping;

private:
    struct Range {
        int32_t minimum = 0;
        int32_t maximum = 0;
        int32_t step = 0;
        int32_t defaultValue = 0;
    };

    const Mapping* mappingOf(uint32_t id) const;
    std::optional<uint8_t> unitOf(const Mapping& mapping) const;
    int query(uint8_t unit, uint8_t selector, uint8_t request, std::span<uint8_t> data);
    uint8_t infoOf(const Mapping& mapping);
    int rangeOf(const Mapping& mapping, Range& range);
    int currentValue(const Mapping& mapping, int32_t& value);
    int queryControl(void* argument);
    int queryMenu(void* argument);
    int getControls(uint32_t count, void* controls, uint32_t& errorIndex);
    int setControls(uint32_t count, void* controls, uint32_t& errorIndex, bool apply);
    int extensionUnitQuery(void* argument);

    const std::shared_ptr<SimUvcCamera> camera_;
    uint8_t interfaceNumber_ = 0;
    uint16_t uvcVersion_ = 0x0100;
    std::optional<uint8_t> cameraTerminal_;
    std::optional<uint8_t> processingUnit_;
    std::vector<uint8_t> cameraTerminalControls_;
    std::vector<uint8_t> processingUnitControls_;
    std::map<uint8_t, std::vector<uint8_t>> extensionUnits_;  // id → bmControls
    std::map<uint16_t, uint8_t> info_;                         // (unit, selector) → GET_INFO
    std::map<uint32_t, Range> ranges_;                         // read once, kept for good
    std::set<uint32_t> hidden_;
};

}  // namespace lumivane::sim
