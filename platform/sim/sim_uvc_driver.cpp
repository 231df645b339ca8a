/*
 * Turns V4L2 control ioctls into UVC class requests on a simulated camera, and the answers back
 * into V4L2 structures and negative errno values. The constructor walks the configuration
 * descriptor once for unit IDs and control bitmaps. `mappingOf` checks the static table against
 * these, so a control that is hidden or that the camera does not declare looks unknown. `ioctl`
 * picks a handler, and the handlers reach the camera through `query`. GET_INFO and range answers
 * are kept in `info_` and `ranges_`, while current values are asked for afresh. `*unitOf(mapping)`
 * needs a mapping that came from `mappingOf`, which has made sure the unit exists.
 */
#include "platform/sim/sim_uvc_driver.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumivane::sim {

namespace {

// Descriptor types of the USB standard and the video interface class.
constexpr uint8_t interfaceDescriptorType = 0x04;
constexpr uint8_t classInterfaceDescriptorType = 0x24;
constexpr uint8_t videoInterfaceClass = 0x0E;

// Decides where a control's range comes from (the camera for `integer`, fixed limits for the
// others) and what a set does with an out-of-range value: integers and booleans are clamped, menus
// refuse it.
enum class Type { integer, boolean, exposureMenu, powerLineMenu };

// The two GET_INFO bits the handlers test. Other bits, such as the automatic-mode one, stay in the
// cached byte but are not looked at.
constexpr uint8_t getInfoSupported = 0x01;
constexpr uint8_t setInfoSupported = 0x02;

// The exposure-mode menu: the UVC mode bit of each entry, and the entries' names.
constexpr uint8_t exposureModeBits[] = {2, 1, 4, 8};
constexpr const char* exposureModeNames[] = {"Auto Mode", "Manual Mode", "Shutter Priority Mode", "Aperture Priority Mode"};
// Indexed by the UVC value itself, so unlike the exposure modes no translation is needed. "Auto"
// is reachable only when `rangeOf` gives a maximum of 3.
constexpr const char* powerLineNames[] = {"Disabled", "50 Hz", "60 Hz", "Auto"};

// Zeroing the field first and copying at most `size - 1` characters keeps the name terminated; a
// longer name is cut off.
void copyName(uint8_t* field, size_t size, const char* name) {
    std::memset(field, 0, size);
    std::strncpy(reinterpret_cast<char*>(field), name, size - 1);
}

// Bits count from the lowest bit of the first byte: bit 17 is bit 1 of byte 2. A bitmap too short
// to hold the bit counts as not having it, so a two-byte bitmap leaves bit 17 unsupported.
bool bitSet(const std::vector<uint8_t>& bitmap, int bit) {
    const auto byte = static_cast<size_t>(bit / 8);
    return byte < bitmap.size() && (bitmap[byte] >> (bit % 8) & 1) != 0;
}

}  // namespace

// One V4L2 control of the driver: the UVC control it lives in and the field of its bytes it takes.
struct SimUvcDriver::Mapping {
    uint32_t id;
    const char* name;
    bool cameraTerminal;
    uint8_t selector;
    uint16_t size;  // bytes of the whole UVC control
    int bit;        // in the unit's bmControls
    // First byte of this control's field within the UVC control, with `width` bytes following from
    // there. Pan takes bytes 0 to 3 and tilt bytes 4 to 7 of the same eight. `offset + width` must
    // not exceed `size`, as `field` and `putField` index without a check.
    uint8_t offset;
    uint8_t width;
    Type type;
    // Governs sign extension in `field` and whether `setControls` clamps with signed or unsigned
    // comparison.
    bool isSigned;
    bool hasRange;    // GET_MIN, GET_MAX and GET_RES are asked for
    bool hasDefault;  // GET_DEF is asked for
    // V4L2 ID of the automatic mode that governs this control; 0 means there is none.
    uint32_t master = 0;
    int32_t manualValue = 0;  // the master's value under which this control may be set
};

namespace {

// Values for the `cameraTerminal` column, which selects the unit ID in `unitOf` and the bitmap in
// `mappingOf`.
constexpr bool CT = true;
constexpr bool PU = false;

// The driver's table of standard controls, in its own terms.
const SimUvcDriver::Mapping mappings[] = {
    {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", CT, UVC_CT_AE_MODE_CONTROL, 1, 1, 0, 1, Type::exposureMenu, false, false, true},
    {V4L2_CID_EXPOSURE_AUTO_PRIORITY, "Exposure, Dynamic Framerate", CT, UVC_CT_AE_PRIORITY_CONTROL, 1, 2, 0, 1,
     Type::boolean, false, false, false},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", CT, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, 3, 0, 4,
     Type::integer, false, true, true, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
    {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", CT, UVC_CT_FOCUS_ABSOLUTE_CONTROL, 2, 5, 0, 2, Type::integer, false, true,
     true, V4L2_CID_FOCUS_AUTO, 0},
    {V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", CT, UVC_CT_FOCUS_AUTO_CONTROL, 1, 17, 0, 1, Type::boolean, false,
     false, true},
    {V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", CT, UVC_CT_ZOOM_ABSOLUTE_CONTROL, 2, 9, 0, 2, Type::integer, false, true, true},
    {V4L2_CID_PAN_ABSOLUTE, "Pan (Absolute)", CT, UVC_CT_PANTILT_ABSOLUTE_CONTROL, 8, 11, 0, 4, Type::integer, true, true, true},
    {V4L2_CID_TILT_ABSOLUTE, "Tilt (Absolute)", CT, UVC_CT_PANTILT_ABSOLUTE_CONTROL, 8, 11, 4, 4, Type::integer, true, true, true},
    {V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation", PU, UVC_PU_BACKLIGHT_COMPENSATION_CONTROL, 2, 8, 0, 2,
     Type::integer, false, true, true},
    {V4L2_CID_BRIGHTNESS, "Brightness", PU, UVC_PU_BRIGHTNESS_CONTROL, 2, 0, 0, 2, Type::integer, true, true, true},
    {V4L2_CID_CONTRAST, "Contrast", PU, UVC_PU_CONTRAST_CONTROL, 2, 1, 0, 2, Type::integer, false, true, true},
    {V4L2_CID_GAIN, "Gain", PU, UVC_PU_GAIN_CONTROL, 2, 9, 0, 2, Type::integer, false, true, true},
    {V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", PU, UVC_PU_POWER_LINE_FREQUENCY_CONTROL, 1, 10, 0, 1,
     Type::powerLineMenu, false, false, true},
    {V4L2_CID_HUE, "Hue", PU, UVC_PU_HUE_CONTROL, 2, 2, 0, 2, Type::integer, true, true, true},
    {V4L2_CID_SATURATION, "Saturation", PU, UVC_PU_SATURATION_CONTROL, 2, 3, 0, 2, Type::integer, false, true, true},
    {V4L2_CID_SHARPNESS, "Sharpness", PU, UVC_PU_SHARPNESS_CONTROL, 2, 4, 0, 2, Type::integer, false, true, true},
    {V4L2_CID_GAMMA, "Gamma", PU, UVC_PU_GAMMA_CONTROL, 2, 5, 0, 2, Type::integer, false, true, true},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", PU, UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL, 2, 6, 0,
     2, Type::integer, false, true, true, V4L2_CID_AUTO_WHITE_BALANCE, 0},
    {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", PU, UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, 1, 12, 0, 1,
     Type::boolean, false, false, true},
};

}  // namespace

// Sends one class request and returns 0 or a negative errno, which callers pass on unchanged. The
// selector goes in the high byte of `value`, the unit in the high byte of `index` with the
// interface number below it: selector 4 of unit 2 on interface 0 gives 0x0400 and 0x0200. The size
// of `data` is the requested length, so the span must be exactly as long as the control.
int SimUvcDriver::query(uint8_t unit, uint8_t selector, uint8_t request, std::span<uint8_t> data) {
    const platform::UsbDeviceRequest setup{
        .requestType = request == UVC_SET_CUR ? uvc::setRequestType : uvc::getRequestType,
        .request = request,
        .value = static_cast<uint16_t>(selector << 8),
        .index = static_cast<uint16_t>(unit << 8 | interfaceNumber_),
        .length = static_cast<uint16_t>(data.size()),
    };
    const auto outcome = camera_->handleRequest(setup, data);
    if (const auto* error = std::get_if<platform::Error>(&outcome)) {
        // Only a time-out keeps its own code; a stall and every other platform error come back as
        // -EPIPE.
        return error->code == SimUvcCamera::timedOutCode ? -ETIMEDOUT : -EPIPE;
    }
    // A short answer is a protocol error as the driver sees it.
    return std::get<size_t>(outcome) == data.size() ? 0 : -EPIPE;
}

// With no active configuration both unit IDs and the extension-unit map stay empty, so lookups
// find no controls and no request is sent.
SimUvcDriver::SimUvcDriver(std::shared_ptr<SimUvcCamera> camera) : camera_(std::move(camera)) {
    const auto descriptor = camera_->configurationDescriptor();
    if (!descriptor) return;
    const auto& bytes = *descriptor;
    bool inside = false;
    bool found = false;
    for (size_t pos = 0; pos + 2 <= bytes.size();) {
        const size_t length = bytes[pos];
        // A zero length would keep the loop at the same place for ever, and a length past the end
        // would let the reads below leave the buffer. Either ends the walk, keeping what was found
        // so far.
        if (length == 0 || pos + length > bytes.size()) break;
        const uint8_t type = bytes[pos + 1];
        if (type == interfaceDescriptorType && length >= 9) {
            // Each interface descriptor re-decides `inside`, so class descriptors of a streaming
            // interface are not taken for units: their subtype numbers overlap. `found` limits the
            // walk to the first VideoControl interface.
            inside = !found && bytes[pos + 5] == videoInterfaceClass && bytes[pos + 6] == UVC_SC_VIDEOCONTROL;
            if (inside) {
                interfaceNumber_ = bytes[pos + 2];
                found = true;
            }
        } else if (inside && type == classInterfaceDescriptorType && length >= 4) {
            const uint8_t subtype = bytes[pos + 2];
            const uint8_t id = bytes[pos + 3];
            // Reads a bitmap stored as a length byte at `sizeAt`, relative to the descriptor's
            // start, followed by that many bytes. Gives none when the length byte or the bitmap
            // would run past the descriptor; the unit is then not recorded.
            const auto bitmap = [&](size_t sizeAt) -> std::optional<std::vector<uint8_t>> {
                if (sizeAt >= length || sizeAt + 1 + bytes[pos + sizeAt] > length) return std::nullopt;
                const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(pos + sizeAt + 1);
                return std::vector<uint8_t>(start, start + bytes[pos + sizeAt]);
            };
            if (subtype == UVC_VC_HEADER && length >= 5) {
                // Little-endian binary-coded decimal: bytes 0x50 0x01 give 0x0150, version 1.5,
                // which `rangeOf` compares against.
                uvcVersion_ = static_cast<uint16_t>(bytes[pos + 3] | bytes[pos + 4] << 8);
            } else if (subtype == UVC_VC_INPUT_TERMINAL && length >= 15 && bytes[pos + 4] == 0x01 && bytes[pos + 5] == 0x02) {
                // Only terminals of type 0x0201, the camera type, get here; other input terminals
                // have no such bitmap. If several qualify, the last one is used.
                if (auto controls = bitmap(14)) {
                    cameraTerminal_ = id;
                    cameraTerminalControls_ = std::move(*controls);
                }
            } else if (subtype == UVC_VC_PROCESSING_UNIT && length >= 8) {
                if (auto controls = bitmap(7)) {
                    processingUnit_ = id;
                    processingUnitControls_ = std::move(*controls);
                }
            } else if (subtype == UVC_VC_EXTENSION_UNIT && length >= 22) {
                // The list of source pins, one byte each, comes before the bitmap and shifts it:
                // with one pin the length byte is at offset 23, with two at 24.
                if (auto controls = bitmap(22 + size_t{bytes[pos + 21]})) extensionUnits_[id] = std::move(*controls);
            }
        }
        pos += length;
    }
}

// Gives the table entry only if the control is not hidden, its unit was found and the unit's
// bitmap declares it; otherwise null. A master is looked up this way too, so hiding it also lifts
// its hold on the controls it governs.
const SimUvcDriver::Mapping* SimUvcDriver::mappingOf(uint32_t id) const {
    if (hidden_.contains(id)) return nullptr;
    for (const Mapping& mapping : mappings) {
        if (mapping.id != id) continue;
        const auto& bitmap = mapping.cameraTerminal ? cameraTerminalControls_ : processingUnitControls_;
        return unitOf(mapping) && bitSet(bitmap, mapping.bit) ? &mapping : nullptr;
    }
    return nullptr;
}

std::optional<uint8_t> SimUvcDriver::unitOf(const Mapping& mapping) const {
    return mapping.cameraTerminal ? cameraTerminal_ : processingUnit_;
}

// Keyed by UVC control rather than V4L2 ID, so pan and tilt share one entry and one GET_INFO. The
// fallback after a failed request is stored as well, which means the camera is not asked again.
uint8_t SimUvcDriver::infoOf(const Mapping& mapping) {
    const uint8_t unit = *unitOf(mapping);
    const auto key = static_cast<uint16_t>(unit << 8 | mapping.selector);
    if (auto found = info_.find(key); found != info_.end()) return found->second;
    uint8_t info = 0;
    // A camera that does not answer keeps the driver's defaults: get and set.
    if (query(unit, mapping.selector, UVC_GET_INFO, std::span(&info, 1)) != 0) info = getInfoSupported | setInfoSupported;
    info_[key] = info;
    return info;
}

namespace {

// Assembles the little-endian field. A narrow signed value is sign-extended by filling the bits
// above it: bytes 0x9C 0xFF give 0xFF9C, then 0xFFFFFF9C, which is -100. Four-byte fields skip
// this, since the cast already yields the sign and a shift by 32 would be undefined.
int32_t field(const SimUvcDriver::Mapping& mapping, std::span<const uint8_t> bytes) {
    uint32_t raw = 0;
    for (size_t b = 0; b < mapping.width; ++b) raw |= uint32_t{bytes[mapping.offset + b]} << (8 * b);
    if (mapping.isSigned && mapping.width < 4 && (raw >> (8 * mapping.width - 1) & 1)) raw |= ~uint32_t{0} << (8 * mapping.width);
    return static_cast<int32_t>(raw);
}

// Inverse of `field`: writes the low `width` bytes and leaves the others alone, so several fields
// can be placed in one buffer in turn.
void putField(const SimUvcDriver::Mapping& mapping, std::span<uint8_t> bytes, int32_t value) {
    for (size_t b = 0; b < mapping.width; ++b) bytes[mapping.offset + b] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
}

// Turns a UVC exposure-mode bit into its V4L2 menu index: 2 becomes 0, 1 stays 1, 4 becomes 2 and
// 8 becomes 3. Values that are not exactly one of these bits, such as 0 or 3, give none. Other
// types pass through.
std::optional<int32_t> menuIndex(Type type, int32_t raw) {
    if (type != Type::exposureMenu) return raw;
    for (size_t index = 0; index < std::size(exposureModeBits); ++index) {
        if (exposureModeBits[index] == raw) return static_cast<int32_t>(index);
    }
    return std::nullopt;
}

}  // namespace

// The result is stored only once every request has succeeded. After a failure `range` is
// untouched, the errno is returned and the next call asks the camera again. The key is the V4L2 ID
// because controls sharing a UVC control, like pan and tilt, have separate ranges.
int SimUvcDriver::rangeOf(const Mapping& mapping, Range& range) {
    if (auto found = ranges_.find(mapping.id); found != ranges_.end()) {
        range = found->second;
        return 0;
    }
    const uint8_t unit = *unitOf(mapping);
    std::vector<uint8_t> bytes(mapping.size);
    const auto read = [&](uint8_t request, int32_t& value) {
        if (const int result = query(unit, mapping.selector, request, bytes)) return result;
        value = field(mapping, bytes);
        return 0;
    };
    Range fresh;
    if (mapping.hasDefault) {
        if (const int result = read(UVC_GET_DEF, fresh.defaultValue)) return result;
    }
    switch (mapping.type) {
        case Type::integer:
            if (const int result = read(UVC_GET_MIN, fresh.minimum)) return result;
            if (const int result = read(UVC_GET_MAX, fresh.maximum)) return result;
            if (const int result = read(UVC_GET_RES, fresh.step)) return result;
            break;
        case Type::boolean:
            fresh.maximum = 1;
            fresh.step = 1;
            break;
        case Type::exposureMenu:
            fresh.maximum = 3;
            fresh.step = 1;
            // GET_DEF answered with a mode bit, while V4L2 expects a menu index; a default
            // matching no entry becomes index 0.
            fresh.defaultValue = menuIndex(mapping.type, fresh.defaultValue).value_or(0);
            break;
        case Type::powerLineMenu:
            // The fourth entry, "Auto", exists from UVC 1.5 on; older cameras get indexes 0 to 2.
            fresh.maximum = uvcVersion_ >= 0x0150 ? 3 : 2;
            fresh.step = 1;
            break;
    }
    ranges_[mapping.id] = fresh;
    range = fresh;
    return 0;
}

// Fetches the whole UVC control even when the mapping covers only part of it, then extracts the
// field. `value` is left as it was if the request fails.
int SimUvcDriver::currentValue(const Mapping& mapping, int32_t& value) {
    std::vector<uint8_t> bytes(mapping.size);
    if (const int result = query(*unitOf(mapping), mapping.selector, UVC_GET_CUR, bytes)) return result;
    value = field(mapping, bytes);
    // A current value that matches no menu entry is given as it came.
    if (mapping.type == Type::exposureMenu) value = menuIndex(mapping.type, value).value_or(value);
    return 0;
}

int SimUvcDriver::ioctl(unsigned long request, void* argument) {
    switch (request) {
        case VIDIOC_QUERYCTRL: return queryControl(argument);
        case VIDIOC_QUERYMENU: return queryMenu(argument);
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* control = static_cast<v4l2_control*>(argument);
            // The single-control ioctls run as a list of one, so they follow the same checks as
            // the extended ones. The caller's structure is written only on success; after a set it
            // holds the value as rounded and clamped.
            v4l2_ext_control single{};
            single.id = control->id;
            single.value = control->value;
            uint32_t errorIndex = 0;
            const int result = request == VIDIOC_G_CTRL ? getControls(1, &single, errorIndex)
                                                        : setControls(1, &single, errorIndex, true);
            if (result == 0) control->value = single.value;
            return result;
        }
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS: {
            auto* controls = static_cast<v4l2_ext_controls*>(argument);
            if (request == VIDIOC_G_EXT_CTRLS) return getControls(controls->count, controls->controls, controls->error_idx);
            return setControls(controls->count, controls->controls, controls->error_idx, request == VIDIOC_S_EXT_CTRLS);
        }
        case UVCIOC_CTRL_QUERY: return extensionUnitQuery(argument);
        default: return -ENOTTY;
    }
}

// Nothing is written to the caller's structure until the range is known, so a failing camera
// leaves it as passed in.
int SimUvcDriver::queryControl(void* argument) {
    auto* control = static_cast<v4l2_queryctrl*>(argument);
    const Mapping* mapping = mappingOf(control->id);
    if (!mapping) return -EINVAL;
    Range range;
    if (const int result = rangeOf(*mapping, range)) return result;
    const uint8_t info = infoOf(*mapping);
    // Saved because the structure is cleared next, which zeroes the flags and reserved fields.
    const uint32_t id = control->id;
    *control = {};
    control->id = id;
    control->type = mapping->type == Type::integer   ? V4L2_CTRL_TYPE_INTEGER
                    : mapping->type == Type::boolean ? V4L2_CTRL_TYPE_BOOLEAN
                                                     : V4L2_CTRL_TYPE_MENU;
    copyName(control->name, sizeof control->name, mapping->name);
    control->minimum = range.minimum;
    control->maximum = range.maximum;
    control->step = range.step;
    control->default_value = range.defaultValue;
    if (!(info & getInfoSupported)) control->flags |= V4L2_CTRL_FLAG_WRITE_ONLY;
    if (!(info & setInfoSupported)) control->flags |= V4L2_CTRL_FLAG_READ_ONLY;
    if (mapping->master) {
        int32_t master = 0;
        // The master is read live, so the flag follows mode changes between calls. Exposure time
        // is inactive for any exposure mode but 1 (manual). If the master is not available or
        // cannot be read, the flag stays clear.
        if (mappingOf(mapping->master) && currentValue(*mappingOf(mapping->master), master) == 0 &&
            master != mapping->manualValue) {
            control->flags |= V4L2_CTRL_FLAG_INACTIVE;
        }
    }
    return 0;
}

int SimUvcDriver::queryMenu(void* argument) {
    auto* item = static_cast<v4l2_querymenu*>(argument);
    const Mapping* mapping = mappingOf(item->id);
    if (!mapping || (mapping->type != Type::exposureMenu && mapping->type != Type::powerLineMenu)) return -EINVAL;
    Range range;
    if (const int result = rangeOf(*mapping, range)) return result;
    const auto index = static_cast<int32_t>(item->index);
    // An index above the `int32_t` range turns negative in the cast and is refused by the lower
    // bound. This check must come before the name tables, which have four entries each, are
    // indexed.
    if (index < range.minimum || index > range.maximum) return -EINVAL;
    const char* name = powerLineNames[index];
    if (mapping->type == Type::exposureMenu) {
        // Only the modes the camera's GET_RES bitmap offers.
        uint8_t supported = 0;
        if (const int result = query(*unitOf(*mapping), mapping->selector, UVC_GET_RES, std::span(&supported, 1))) return result;
        // The menu can have gaps: with a bitmap of 0x09 indexes 1 and 3 exist while 0 and 2 give
        // -EINVAL, so a caller has to try every index up to the maximum instead of stopping at the
        // first refusal.
        if (!(supported & exposureModeBits[index])) return -EINVAL;
        name = exposureModeNames[index];
    }
    const uint32_t id = item->id;
    const uint32_t at = item->index;
    *item = {};
    item->id = id;
    item->index = at;
    copyName(item->name, sizeof item->name, name);
    return 0;
}

// Stops at the first failure with `errorIndex` naming that entry; entries before it have already
// received their values.
int SimUvcDriver::getControls(uint32_t count, void* controls, uint32_t& errorIndex) {
    auto* list = static_cast<v4l2_ext_control*>(controls);
    for (uint32_t i = 0; i < count; ++i) {
        errorIndex = i;
        const Mapping* mapping = mappingOf(list[i].id);
        if (!mapping) return -EINVAL;
        if (!(infoOf(*mapping) & getInfoSupported)) return -EACCES;
        int32_t value = 0;
        if (const int result = currentValue(*mapping, value)) return result;
        list[i].value = value;
    }
    errorIndex = count;
    return 0;
}

// Works in three passes: check, adjust, send. No SET_CUR goes out before the first two have
// succeeded for the whole list, so a bad entry leaves the camera unchanged. With `apply` false it
// ends after the second pass, and the caller sees the adjusted values.
int SimUvcDriver::setControls(uint32_t count, void* controls, uint32_t& errorIndex, bool apply) {
    auto* list = static_cast<v4l2_ext_control*>(controls);
    // First every control is checked, with a master set in the same request counting as set.
    for (uint32_t i = 0; i < count; ++i) {
        errorIndex = i;
        const Mapping* mapping = mappingOf(list[i].id);
        if (!mapping) return -EINVAL;
        if (!(infoOf(*mapping) & setInfoSupported)) return -EACCES;
        // A mere try skips the master check, so a governed control can be tried while its
        // automatic mode is on.
        if (!apply || !mapping->master) continue;
        const Mapping* master = mappingOf(mapping->master);
        if (!master) continue;
        std::optional<int32_t> masterValue;
        for (uint32_t j = 0; j < count; ++j) {
            // No early exit here: if the master is listed more than once, its last value counts,
            // which is also the one that ends up in the SET_CUR.
            if (list[j].id == mapping->master) masterValue = int32_t{list[j].value};
        }
        if (!masterValue) {
            int32_t value = 0;
            if (const int result = currentValue(*master, value)) return result;
            masterValue = value;
        }
        if (*masterValue != mapping->manualValue) return -EACCES;
    }
    // Then each value is brought into range, as the driver does.
    for (uint32_t i = 0; i < count; ++i) {
        errorIndex = i;
        const Mapping& mapping = *mappingOf(list[i].id);
        Range range;
        if (const int result = rangeOf(mapping, range)) return result;
        int32_t value = list[i].value;
        switch (mapping.type) {
            case Type::integer: {
                // A camera may report a resolution of 0; using 1 avoids dividing by zero.
                const int32_t step = range.step == 0 ? 1 : range.step;
                // Rounds to the nearest step counted from the minimum, not from zero. For -36000
                // to 36000 in steps of 3600, a value of 5000 has offset 41000; adding 1800 and
                // dividing gives 11 steps, 39600, and so 3600. Unsigned arithmetic keeps extreme
                // values from overflowing a signed type.
                const auto offset = static_cast<uint32_t>(value) - static_cast<uint32_t>(range.minimum);
                value = static_cast<int32_t>(static_cast<uint32_t>(range.minimum) +
                                             (offset + static_cast<uint32_t>(step) / 2) / static_cast<uint32_t>(step) *
                                                 static_cast<uint32_t>(step));
                // Clamping follows rounding because rounding up can pass the maximum: with 0 to
                // 255 in steps of 10, 255 rounds to 260 and comes back to 255. Unsigned controls
                // compare as unsigned, since a four-byte maximum with its top bit set is negative
                // in `int32_t`.
                value = mapping.isSigned ? std::clamp(value, range.minimum, range.maximum)
                                         : static_cast<int32_t>(std::clamp(static_cast<uint32_t>(value),
                                                                           static_cast<uint32_t>(range.minimum),
                                                                           static_cast<uint32_t>(range.maximum)));
                break;
            }
            case Type::boolean: value = std::clamp(value, 0, 1); break;
            case Type::exposureMenu:
            case Type::powerLineMenu: {
                // This also keeps the index within `exposureModeBits`, both just below and when
                // the send pass translates it back to a mode bit.
                if (value < range.minimum || value > range.maximum) return -ERANGE;
                if (mapping.type == Type::exposureMenu) {
                    uint8_t supported = 0;
                    if (const int result = query(*unitOf(mapping), mapping.selector, UVC_GET_RES, std::span(&supported, 1))) {
                        return result;
                    }
                    if (!(supported & exposureModeBits[value])) return -EINVAL;
                }
                break;
            }
        }
        list[i].value = value;
    }
    errorIndex = count;
    if (!apply) return 0;
    // One SET_CUR per UVC control, carrying every field the request sets in it.
    std::vector<bool> done(count, false);
    // Requests go out in list order, each at the place of its control's first entry, so a master
    // listed ahead of the control it governs reaches the camera first.
    for (uint32_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        const Mapping& mapping = *mappingOf(list[i].id);
        const uint8_t unit = *unitOf(mapping);
        std::vector<uint8_t> bytes(mapping.size, 0);
        // A mapping that covers only part of its UVC control starts from the current bytes;
        // without this, setting pan alone would send a tilt of 0.
        if (mapping.width < mapping.size) {
            if (const int result = query(unit, mapping.selector, UVC_GET_CUR, bytes)) return result;
        }
        // Entries before `i` need no look: one sharing this UVC control would already have marked
        // `i` as done. If an ID appears twice, the later value overwrites the earlier one in the
        // buffer.
        for (uint32_t j = i; j < count; ++j) {
            const Mapping& other = *mappingOf(list[j].id);
            if (other.cameraTerminal != mapping.cameraTerminal || other.selector != mapping.selector) continue;
            const int32_t value = other.type == Type::exposureMenu ? exposureModeBits[list[j].value] : list[j].value;
            putField(other, bytes, value);
            done[j] = true;
        }
        if (const int result = query(unit, mapping.selector, UVC_SET_CUR, bytes)) return result;
    }
    return 0;
}

int SimUvcDriver::extensionUnitQuery(void* argument) {
    auto* xu = static_cast<uvc_xu_control_query*>(argument);
    const auto unit = extensionUnits_.find(xu->unit);
    // Selectors count from 1 and bitmap bits from 0, so selector 1 is bit 0. Selector 0 is refused
    // first, as it would give bit -1.
    if (unit == extensionUnits_.end() || xu->selector == 0 || !bitSet(unit->second, xu->selector - 1)) return -ENOENT;
    switch (xu->query) {
        case UVC_SET_CUR:
        case UVC_GET_CUR:
        case UVC_GET_MIN:
        case UVC_GET_MAX:
        case UVC_GET_RES:
        case UVC_GET_DEF: break;
        case UVC_GET_INFO:
            // GET_INFO answers with one byte and GET_LEN with two, so their sizes are checked
            // here. For the other requests the caller's size goes to the camera as it is.
            if (xu->size != 1) return -ENOBUFS;
            break;
        case UVC_GET_LEN:
            if (xu->size != 2) return -ENOBUFS;
            break;
        default: return -EBADRQC;
    }
    if (!xu->data) return -EFAULT;
    return query(xu->unit, xu->selector, xu->query, std::span(xu->data, xu->size));
}

}  // namespace lumivane::sim
