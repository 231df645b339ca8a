/*
 * Answers USB Video Class control requests through the Linux video driver instead of sending them
 * to the camera directly. The constructor reads the configuration descriptor to learn the
 * VideoControl interface and the kind of each unit. `sendDeviceRequest` checks a request against
 * these and passes it on: extension units get the raw bytes through UVCIOC_CTRL_QUERY, while
 * camera terminal and processing unit controls are translated to V4L2 controls and back. What
 * cannot be addressed or translated is answered as a stall, as a camera would.
 */
#include "platform/linux/uvc_v4l2_device.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>

#include "platform/linux/linux_texts.h"
#include "platform/linux/uvc_v4l2_mapping.h"

namespace lumivane::linux_os {

namespace {

// Descriptor types of the USB standard and the video interface class.
constexpr uint8_t interfaceDescriptorType = 0x04;
constexpr uint8_t classInterfaceDescriptorType = 0x24;
constexpr uint8_t videoInterfaceClass = 0x0E;

constexpr uint8_t setRequestType = 0x21;  // host to device, class, interface
constexpr uint8_t getRequestType = 0xA1;  // device to host, class, interface
// The bits of the one-byte GET_INFO answer, which `mappedRequest` puts together from the driver's
// flags: 0x03 is a control that can be both read and set.
constexpr uint8_t infoGet = 0x01;
constexpr uint8_t infoSet = 0x02;
constexpr uint8_t infoDisabledByAutoMode = 0x04;
constexpr uint8_t infoAutoUpdate = 0x08;

using Outcome = std::variant<size_t, platform::Error>;
using Encoding = UvcV4l2Mapping::Encoding;

platform::Error stall() { return {std::string(texts::errorDomain), EPIPE, std::string(texts::controlRefused)}; }

// What the driver's answer means for the request. The driver refuses what the camera would stall
// (an unknown control, a value out of range, a manual value while the automatic mode is on, a
// read-only control) and reports a stall as EPIPE; all of them read as a stall here.
platform::Error requestError(int error) {
    switch (error) {
        case ETIMEDOUT: return {std::string(texts::errorDomain), ETIMEDOUT, std::string(texts::controlTimedOut)};
        case EPIPE:
        case EINVAL:
        case EACCES:
        case ERANGE:
        case EILSEQ:
        case ENOENT:
        case EBADRQC:
        case ENOBUFS:
        case ENOTTY: return stall();
        default: return {std::string(texts::errorDomain), error, texts::reason(error)};
    }
}

int componentCount(const UvcV4l2Mapping& mapping) { return mapping.encoding == Encoding::panTilt ? 2 : 1; }

// The components' low bytes, little-endian, each `size` ÷ count wide.
void encode(const UvcV4l2Mapping& mapping, const std::vector<int64_t>& values, std::span<uint8_t> data) {
    // With a size of 8 and two components each is 4 bytes wide, the second starting at byte 4.
    const size_t width = mapping.size / static_cast<size_t>(componentCount(mapping));
    for (size_t c = 0; c < values.size(); ++c) {
        // The cast to unsigned makes the shift work on the two's complement pattern: -2 in two
        // bytes is written as FE FF.
        for (size_t b = 0; b < width; ++b) data[c * width + b] = static_cast<uint8_t>(static_cast<uint64_t>(values[c]) >> (8 * b));
    }
}

std::vector<int32_t> decode(const UvcV4l2Mapping& mapping, std::span<const uint8_t> data) {
    const auto count = static_cast<size_t>(componentCount(mapping));
    const size_t width = mapping.size / count;
    std::vector<int32_t> values;
    for (size_t c = 0; c < count; ++c) {
        uint32_t raw = 0;
        for (size_t b = 0; b < width && b < 4; ++b) raw |= uint32_t{data[c * width + b]} << (8 * b);
        // Extends the sign of a narrow value: two bytes FE FF give 0xFFFE, whose bit 15 is set, so
        // the upper half is filled and the result is -2. The width test comes first because
        // shifting a 32-bit value by 32 is undefined.
        if (mapping.isSigned && width < 4 && (raw >> (8 * width - 1) & 1)) raw |= ~uint32_t{0} << (8 * width);
        values.push_back(static_cast<int32_t>(raw));
    }
    return values;
}

}  // namespace

UvcV4l2Device::UvcV4l2Device(std::shared_ptr<SystemCalls> calls, int fd, std::optional<std::vector<uint8_t>> configuration)
    : calls_(std::move(calls)), fd_(fd), configuration_(std::move(configuration)) {
    // Without a configuration no interface number is known, and `sendDeviceRequest` then stalls
    // whatever passes its buffer check.
    if (!configuration_) return;
    // The units of the first VideoControl interface, as the driver found them.
    const auto& bytes = *configuration_;
    bool inside = false;
    for (size_t pos = 0; pos + 2 <= bytes.size();) {
        const size_t length = bytes[pos];
        // A length of zero would keep the walk on the spot for ever, and one past the end would
        // read outside the bytes. The units found up to here are kept.
        if (length == 0 || pos + length > bytes.size()) break;
        const uint8_t type = bytes[pos + 1];
        if (type == interfaceDescriptorType && length >= 9) {
            // Each interface descriptor decides anew whether the class descriptors after it count,
            // so those of a streaming interface are not taken for units. Once a number is set, no
            // later interface can replace it.
            inside = !interfaceNumber_ && bytes[pos + 5] == videoInterfaceClass && bytes[pos + 6] == UVC_SC_VIDEOCONTROL;
            if (inside) interfaceNumber_ = bytes[pos + 2];
        } else if (inside && type == classInterfaceDescriptorType && length >= 4) {
            const uint8_t subtype = bytes[pos + 2];
            const uint8_t id = bytes[pos + 3];
            // The terminal type is two bytes, low byte first: 0x0201 for a camera stands as 01 02.
            // Other input terminals are not entered, so requests to them stall.
            if (subtype == UVC_VC_INPUT_TERMINAL && length >= 6 && bytes[pos + 4] == (UVC_ITT_CAMERA & 0xFF) &&
                bytes[pos + 5] == UVC_ITT_CAMERA >> 8) {
                units_[id] = UnitKind::cameraTerminal;
            } else if (subtype == UVC_VC_PROCESSING_UNIT) {
                units_[id] = UnitKind::processingUnit;
            } else if (subtype == UVC_VC_EXTENSION_UNIT) {
                units_[id] = UnitKind::extensionUnit;
            }
        }
        pos += length;
    }
}

// The device owns the descriptor it was constructed with.
UvcV4l2Device::~UvcV4l2Device() { calls_->close(fd_); }

// Every ioctl of this class goes through here, so an interrupted call is repeated. Callers read a
// negative result as a negated errno.
int UvcV4l2Device::control(unsigned long request, void* argument) {
    return retryOnInterrupt([&] { return calls_->ioctl(fd_, request, argument); });
}

Outcome UvcV4l2Device::sendDeviceRequest(const platform::UsbDeviceRequest& request, std::span<uint8_t> data,
                                         std::chrono::milliseconds) {
    // The handlers below get exactly `length` bytes of the buffer, so it must hold at least that
    // many.
    if (data.size() < request.length) return platform::Error{std::string(texts::errorDomain), EINVAL, texts::reason(EINVAL)};
    // Only class requests to the VideoControl interface reach the driver's controls.
    if ((request.requestType != setRequestType && request.requestType != getRequestType) || !interfaceNumber_ ||
        (request.index & 0xFF) != *interfaceNumber_ || (request.value & 0xFF) != 0) {
        return stall();
    }
    // The high byte of the index names the unit, the low byte the interface: 0x0200 is unit 2 on
    // interface 0.
    const auto unit = units_.find(static_cast<uint8_t>(request.index >> 8));
    if (unit == units_.end()) return stall();
    if (unit->second == UnitKind::extensionUnit) return extensionUnitRequest(request, data.first(request.length));
    return mappedRequest(unit->second, request, data.first(request.length));
}

Outcome UvcV4l2Device::extensionUnitRequest(const platform::UsbDeviceRequest& request, std::span<uint8_t> data) {
    const bool isGet = request.requestType == getRequestType;
    // The direction must fit the request code: SET_CUR goes with the set type and every other code
    // with the get type. A GET_CUR sent as a set, for example, stalls before the driver is asked.
    if (isGet != (request.request != UVC_SET_CUR)) return stall();
    uvc_xu_control_query query{};
    query.unit = static_cast<uint8_t>(request.index >> 8);
    query.selector = static_cast<uint8_t>(request.value >> 8);
    query.query = request.request;
    query.size = request.length;
    // The driver works on the caller's buffer itself, so an answer to a get needs no copying
    // afterwards.
    query.data = data.data();
    if (const int result = control(UVCIOC_CTRL_QUERY, &query); result < 0) return requestError(-result);
    return size_t{request.length};
}

Outcome UvcV4l2Device::mappedRequest(UnitKind kind, const platform::UsbDeviceRequest& request, std::span<uint8_t> data) {
    // Extension units were branched off by `sendDeviceRequest`, so only the two other kinds arrive
    // here.
    const auto entity = kind == UnitKind::cameraTerminal ? UvcEntity::cameraTerminal : UvcEntity::processingUnit;
    const auto mapping = findUvcV4l2Mapping(entity, static_cast<uint8_t>(request.value >> 8));
    if (!mapping) return stall();
    const int count = componentCount(*mapping);
    const bool isGet = request.requestType == getRequestType;

    if (!isGet) {
        // The exact length matters to `decode`, which reads as many bytes as the mapping says.
        if (request.request != UVC_SET_CUR || request.length != mapping->size) return stall();
        auto values = decode(*mapping, data);
        if (mapping->encoding == Encoding::exposureMode) {
            // Only a single known mode bit has a menu entry.
            const auto entry = std::find(exposureModeBits.begin(), exposureModeBits.end(), values[0]);
            if (entry == exposureModeBits.end()) return stall();
            // The camera's side names a mode by a bit, V4L2 by a menu index: a bit found at
            // position 2 of the table is set as value 2. `modeBit` below goes the other way.
            values[0] = static_cast<int32_t>(entry - exposureModeBits.begin());
        }
        v4l2_ext_control controls[2]{};
        for (int c = 0; c < count; ++c) {
            controls[c].id = mapping->controls[static_cast<size_t>(c)];
            controls[c].value = values[static_cast<size_t>(c)];
        }
        // Pan and tilt go together, so the camera gets one SET_CUR.
        v4l2_ext_controls list{};
        list.which = V4L2_CTRL_WHICH_CUR_VAL;
        list.count = static_cast<uint32_t>(count);
        list.controls = controls;
        if (const int result = control(VIDIOC_S_EXT_CTRLS, &list); result < 0) return requestError(-result);
        return size_t{request.length};
    }

    // The length comes from the mapping alone, low byte first, so a size of 4 is answered as 04 00
    // without asking the driver.
    if (request.request == UVC_GET_LEN) {
        if (request.length != 2) return stall();
        data[0] = static_cast<uint8_t>(mapping->size & 0xFF);
        data[1] = static_cast<uint8_t>(mapping->size >> 8);
        return size_t{2};
    }

    // The flags serve GET_INFO, the limits, step and default the cases further down. One disabled
    // component stalls the whole control, since the two halves of a pair share one answer.
    v4l2_queryctrl queried[2]{};
    for (int c = 0; c < count; ++c) {
        queried[c].id = mapping->controls[static_cast<size_t>(c)];
        if (const int result = control(VIDIOC_QUERYCTRL, &queried[c]); result < 0) return requestError(-result);
        if (queried[c].flags & V4L2_CTRL_FLAG_DISABLED) return stall();
    }

    if (request.request == UVC_GET_INFO) {
        if (request.length != 1) return stall();
        // The flags of a pair are joined, so a restriction on either half holds for both: if only
        // tilt is read-only, the pair is not reported as settable.
        const uint32_t flags = queried[0].flags | (count > 1 ? queried[1].flags : 0);
        uint8_t info = 0;
        if (!(flags & V4L2_CTRL_FLAG_WRITE_ONLY)) info |= infoGet;
        if (!(flags & V4L2_CTRL_FLAG_READ_ONLY)) info |= infoSet;
        if (flags & V4L2_CTRL_FLAG_INACTIVE) info |= infoDisabledByAutoMode;
        if ((flags & V4L2_CTRL_FLAG_VOLATILE) || mapping->autoDriven) info |= infoAutoUpdate;
        data[0] = info;
        return size_t{1};
    }
    // `encode` fills as many bytes as the mapping says, so the buffer must have just that size.
    // GET_LEN and GET_INFO have lengths of their own and were answered before.
    if (request.length != mapping->size) return stall();

    std::vector<int64_t> values(static_cast<size_t>(count));
    const auto modeBit = [](int64_t index) -> int64_t {
        // A value the driver has no menu entry for comes as the camera sent it.
        return index >= 0 && index < static_cast<int64_t>(exposureModeBits.size()) ? exposureModeBits[static_cast<size_t>(index)]
                                                                                  : index;
    };
    switch (request.request) {
        case UVC_GET_CUR: {
            v4l2_ext_control controls[2]{};
            // Both components are read in one call, as they are set in one.
            for (int c = 0; c < count; ++c) controls[c].id = mapping->controls[static_cast<size_t>(c)];
            v4l2_ext_controls list{};
            list.which = V4L2_CTRL_WHICH_CUR_VAL;
            list.count = static_cast<uint32_t>(count);
            list.controls = controls;
            if (const int result = control(VIDIOC_G_EXT_CTRLS, &list); result < 0) return requestError(-result);
            for (int c = 0; c < count; ++c) values[static_cast<size_t>(c)] = controls[c].value;
            if (mapping->encoding == Encoding::exposureMode) values[0] = modeBit(values[0]);
            break;
        }
        case UVC_GET_MIN:
        case UVC_GET_MAX:
            // The exposure mode has no range, only the bitmap of its modes.
            if (mapping->encoding == Encoding::exposureMode) return stall();
            for (int c = 0; c < count; ++c) {
                values[static_cast<size_t>(c)] = request.request == UVC_GET_MIN ? queried[c].minimum : queried[c].maximum;
            }
            break;
        case UVC_GET_RES:
            if (mapping->encoding == Encoding::exposureMode) {
                // The modes the camera offers are the menu entries the driver lists.
                int64_t supported = 0;
                // The limits keep the index within 0 to 3, whatever range the driver reports: a
                // maximum of 10 is cut to 3, a minimum of -1 raised to 0.
                for (int32_t index = std::max(queried[0].minimum, 0); index <= std::min(queried[0].maximum, 3); ++index) {
                    v4l2_querymenu item{};
                    item.id = queried[0].id;
                    item.index = static_cast<uint32_t>(index);
                    // An index the driver refuses is a gap in the menu, not an error of the
                    // request; its bit stays clear. If only entries 1 and 3 answer, the result is
                    // the two bits at those positions joined.
                    if (control(VIDIOC_QUERYMENU, &item) == 0) supported |= exposureModeBits[static_cast<size_t>(index)];
                }
                values[0] = supported;
                break;
            }
            for (int c = 0; c < count; ++c) values[static_cast<size_t>(c)] = queried[c].step;
            break;
        case UVC_GET_DEF:
            for (int c = 0; c < count; ++c) values[static_cast<size_t>(c)] = queried[c].default_value;
            // The driver's default is a menu index too, so it is turned into its bit like the
            // current value.
            if (mapping->encoding == Encoding::exposureMode) values[0] = modeBit(values[0]);
            break;
        // A SET_CUR sent with the get type ends here too.
        default: return stall();
    }
    // Only gets come this far; the values go into the caller's buffer in the camera's own byte
    // layout.
    encode(*mapping, values, data);
    return size_t{request.length};
}

}  // namespace lumivane::linux_os
