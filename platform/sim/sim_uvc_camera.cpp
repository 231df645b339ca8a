/*
 * Plays the device side of UVC control requests: it decodes a request's unit and selector, finds
 * the control, and reads or stores its value as little-endian bytes. Every request is logged, then
 * checked against the injected faults, then answered; whatever is not explicitly answered stalls.
 * Writes from the bus and from changeCurrentValue both go through store, which applies the limits
 * and refuses controls held by an automatic mode. State is guarded by one lock, and observers are
 * told of changes only after it is released.
 */
#include "platform/sim/sim_uvc_camera.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace lumivane::sim {

namespace {

constexpr const char* errorDomain = "usb";

platform::Error stalled() { return {errorDomain, SimUvcCamera::stalledCode, "The USB pipe stalled."}; }
platform::Error timedOut() { return {errorDomain, SimUvcCamera::timedOutCode, "The USB request timed out."}; }

// At least 1, so the divisions in encode and decode cannot divide by zero.
int componentCount(const SimUvcControl& control) { return std::max(control.components, 1); }

// Splits the control's size evenly among its components, low byte first. With size 2, the value −2
// becomes FE FF; with size 8 and two components, the second starts at byte 4. Missing values are
// written as zero.
std::vector<uint8_t> encode(const SimUvcControl& control, const std::vector<int64_t>& values) {
    const int count = componentCount(control);
    const size_t width = control.size / static_cast<size_t>(count);
    std::vector<uint8_t> bytes(control.size, 0);
    for (int c = 0; c < count; ++c) {
        const auto value = static_cast<uint64_t>(c < static_cast<int>(values.size()) ? values[static_cast<size_t>(c)] : 0);
        for (size_t b = 0; b < width && b < 8; ++b) {
            bytes[static_cast<size_t>(c) * width + b] = static_cast<uint8_t>(value >> (8 * b));
        }
    }
    return bytes;
}

// Reverses encode and needs at least control.size bytes.
std::vector<int64_t> decode(const SimUvcControl& control, std::span<const uint8_t> bytes) {
    const int count = componentCount(control);
    const size_t stride = control.size / static_cast<size_t>(count);
    const size_t width = std::min<size_t>(stride, 8);
    std::vector<int64_t> values;
    for (int c = 0; c < count; ++c) {
        uint64_t raw = 0;
        for (size_t b = 0; b < width; ++b) raw |= uint64_t{bytes[static_cast<size_t>(c) * stride + b]} << (8 * b);
        // Extends the sign of a narrow value: FE FF reads as 65534, and with bit 15 set the upper
        // 48 bits are filled to give −2. The width limits keep the shift counts valid, since
        // shifting a 64-bit value by 64 is undefined.
        if (control.isSigned && width > 0 && width < 8 && ((raw >> (8 * width - 1)) & 1)) raw |= ~uint64_t{0} << (8 * width);
        values.push_back(static_cast<int64_t>(raw));
    }
    return values;
}

std::optional<int64_t> component(const std::optional<std::vector<int64_t>>& list, size_t index) {
    if (!list || index >= list->size()) return std::nullopt;
    return (*list)[index];
}

// A field the fault leaves unset matches anything, so a fault with no fields set hits every
// request.
bool matches(const RequestFault& fault, const platform::UsbDeviceRequest& request) {
    return (!fault.request || *fault.request == request.request) &&
           (!fault.unitID || *fault.unitID == static_cast<uint8_t>(request.index >> 8)) &&
           (!fault.selector || *fault.selector == static_cast<uint8_t>(request.value >> 8));
}

std::string hex(uint32_t value, int minimumDigits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", minimumDigits, value);
    return text;
}

}  // namespace

std::shared_ptr<SimUvcCamera> SimUvcCamera::create(Identity identity,
                                                   std::optional<std::vector<uint8_t>> configurationDescriptor,
                                                   uint8_t videoControlInterface, std::vector<SimUvcControl> controls) {
    return std::shared_ptr<SimUvcCamera>(new SimUvcCamera(std::move(identity), std::move(configurationDescriptor),
                                                          videoControlInterface, std::move(controls)));
}

SimUvcCamera::SimUvcCamera(Identity identity, std::optional<std::vector<uint8_t>> configurationDescriptor,
                           uint8_t videoControlInterface, std::vector<SimUvcControl> controls)
    : identity_(std::move(identity)),
      videoControlInterface_(videoControlInterface),
      configurationDescriptor_(std::move(configurationDescriptor)),
      controls_(std::move(controls)) {}

std::string SimUvcCamera::uniqueID() const {
    // The location is not padded, while vendor and product fill four digits: location 0x14200000,
    // vendor 0x12 and product 0xab give "0x14200000001200ab".
    return "0x" + hex(identity_.location, 1) + hex(identity_.vendor, 4) + hex(identity_.product, 4);
}

std::optional<std::vector<uint8_t>> SimUvcCamera::configurationDescriptor() const {
    std::lock_guard guard(lock);
    return configurationDescriptor_;
}

std::variant<size_t, platform::Error> SimUvcCamera::handleRequest(const platform::UsbDeviceRequest& request,
                                                                  std::span<uint8_t> data) {
    Answer result;
    {
        std::lock_guard guard(lock);
        // Logged before it is answered, so requests() also lists those that stall, time out or are
        // malformed.
        requests_.push_back(request);
        result = answer(request, data);
    }
    notify(result);
    return result.outcome;
}

// Works out the reply with the lock already held by handleRequest. The outcome starts as a stall,
// so each early return below refuses the request unless it sets something else.
SimUvcCamera::Answer SimUvcCamera::answer(const platform::UsbDeviceRequest& request, std::span<uint8_t> data) {
    Answer result{.outcome = stalled()};
    // Checked first, so a short buffer uses up no fault, and the copies and reads below stay
    // within the buffer.
    if (data.size() < request.length) {
        result.outcome = platform::Error{errorDomain, badBufferCode, "The data buffer is shorter than wLength."};
        return result;
    }
    // Taken before the request is validated, so a fault can also hit a unit or selector that the
    // camera does not have.
    const auto fault = takeFault(request);
    if (fault && fault->kind == RequestFault::Kind::stall) return result;
    if (fault && fault->kind == RequestFault::Kind::timeout) {
        result.outcome = timedOut();
        return result;
    }

    const bool isGet = request.requestType == uvc::getRequestType;
    // The index holds the unit in its high byte and the interface in its low byte, and the value
    // holds the selector in its high byte with the low byte zero. Index 0x0200 addresses unit 2 on
    // interface 0.
    if ((!isGet && request.requestType != uvc::setRequestType) ||
        static_cast<uint8_t>(request.index & 0xFF) != videoControlInterface_ || (request.value & 0xFF) != 0) {
        return result;
    }
    result.unitID = static_cast<uint8_t>(request.index >> 8);
    result.selector = static_cast<uint8_t>(request.value >> 8);
    SimUvcControl* control = findControl(result.unitID, result.selector);
    if (!control) return result;

    // These two faults falsify only the reported count; the data is still copied in full. For a
    // 2-byte value, an overlong count reports 6.
    const auto answerWith = [&](const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), data.begin());
        size_t sent = bytes.size();
        if (fault && fault->kind == RequestFault::Kind::shortAnswer) sent = std::min(sent, fault->answerLength);
        if (fault && fault->kind == RequestFault::Kind::overlongCount) sent = request.length + size_t{4};
        result.outcome = sent;
    };
    // A wrong length, a control that cannot be read or a limit the control does not define leaves
    // the stall in place.
    const auto answerValue = [&](const std::optional<std::vector<int64_t>>& value) {
        if (request.length != control->size || !(control->info & uvc::infoGet) || !value) return;
        answerWith(encode(*control, *value));
    };

    if (isGet) {
        switch (request.request) {
            case uvc::GET_INFO:
                if (request.length == 1) {
                    // The automatic-mode bit is computed for each request, so it follows the
                    // governing control's current value.
                    answerWith({static_cast<uint8_t>(control->info | (underAutomaticMode(*control) ? uvc::infoAutoMode : 0))});
                }
                break;
            case uvc::GET_CUR: answerValue(control->current); break;
            case uvc::GET_MIN: answerValue(control->minimum); break;
            case uvc::GET_MAX: answerValue(control->maximum); break;
            case uvc::GET_RES: answerValue(control->resolution); break;
            case uvc::GET_DEF: answerValue(control->defaultValue); break;
            default: break;
        }
        return result;
    }
    if (request.request != uvc::SET_CUR || request.length != control->size || !(control->info & uvc::infoSet)) {
        return result;
    }
    // An empty result means that store refused the value, and the request stalls. An out-of-range
    // value is not refused but adjusted.
    const auto changed = store(*control, decode(*control, data.first(request.length)));
    if (!changed) return result;
    // Encoded from the stored value, not from the bytes sent, so observers see the result of
    // clamping and rounding.
    if (*changed) result.changed = encode(*control, control->current);
    result.outcome = fault && fault->kind == RequestFault::Kind::overlongCount ? request.length + size_t{4}
                                                                                 : size_t{request.length};
    return result;
}

// The earliest added fault that matches wins. One with a count of 2 serves two requests and is
// then removed; one without a count stays until clearFaults.
std::optional<RequestFault> SimUvcCamera::takeFault(const platform::UsbDeviceRequest& request) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!matches(*it, request)) continue;
        // Copied first, because erasing the entry invalidates the iterator.
        RequestFault fault = *it;
        if (it->times && --*it->times <= 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// The pointer leads into controls_, so use it only while the lock is held.
SimUvcControl* SimUvcCamera::findControl(uint8_t unitID, uint8_t selector) {
    const auto it = std::find_if(controls_.begin(), controls_.end(), [&](const SimUvcControl& control) {
        return control.unitID == unitID && control.selector == selector;
    });
    return it == controls_.end() ? nullptr : &*it;
}

bool SimUvcCamera::underAutomaticMode(const SimUvcControl& control) {
    if (!control.governedBy) return false;
    const SimUvcControl* mode = findControl(control.governedBy->unitID, control.governedBy->selector);
    if (!mode || mode->current.empty()) return false;
    const int64_t value = mode->current.front();
    // With manualModes 0 the governing control is a plain switch: nonzero means automatic.
    // Otherwise it is a bitmap: with manualModes 5, mode 4 shares a bit and is manual, while mode
    // 8 shares none and is automatic.
    return control.governedBy->manualModes == 0 ? value != 0 : (value & control.governedBy->manualModes) == 0;
}

// Gives nothing when the value is refused, false when it was accepted but equals the current one,
// and true when it changed. Surplus values are dropped and missing ones become zero. The caller
// holds the lock.
std::optional<bool> SimUvcCamera::store(SimUvcControl& control, std::vector<int64_t> values) {
    if (underAutomaticMode(control)) return std::nullopt;
    values.resize(static_cast<size_t>(componentCount(control)), 0);
    if (control.modeBitmap) {
        const int64_t mode = values[0];
        const auto supported = component(control.resolution, 0);
        // A mode has to be exactly one bit, and the resolution serves as the bitmap of supported
        // modes: with 9, modes 1 and 8 are accepted, while 2 is unsupported and 9 has two bits.
        if (mode <= 0 || !std::has_single_bit(static_cast<uint64_t>(mode)) || (supported && !(*supported & mode))) {
            return std::nullopt;
        }
    } else {
        for (size_t c = 0; c < values.size(); ++c) {
            int64_t& value = values[c];
            const auto low = component(control.minimum, c);
            const auto high = component(control.maximum, c);
            const auto step = component(control.resolution, c);
            if (low) value = std::max(value, *low);
            if (high) value = std::min(value, *high);
            // Cameras keep a value on the grid of RES steps from MIN, rounding to the nearest step
            // and staying within MAX.
            if (low && step && *step > 1) {
                // From MIN 2800 with step 10, 2806 becomes 2800 + (6 + 5) / 10 * 10 = 2810. With
                // MIN 0, MAX 25 and step 10, 25 rounds up to 30 and drops back to 20. Clamping to
                // MIN beforehand matters, as integer division would round negative offsets
                // differently.
                value = *low + (value - *low + *step / 2) / *step * *step;
                if (high && value > *high) value -= *step;
            }
        }
    }
    const bool changed = values != control.current;
    control.current = std::move(values);
    return changed;
}

void SimUvcCamera::notify(const Answer& answer) {
    if (!answer.changed) return;
    Observer observer;
    {
        std::lock_guard guard(lock);
        // Copied so that it can run unlocked: the webcam's observer reads the controls back
        // through currentValue, which takes this lock.
        observer = observer_;
    }
    if (observer) observer(answer.unitID, answer.selector, *answer.changed);
}

// The refusal applies to every open until it is replaced; passing nothing lets opens succeed
// again.
void SimUvcCamera::refuseOpen(std::optional<platform::Error> error) {
    std::lock_guard guard(lock);
    openRefusal_ = std::move(error);
}

void SimUvcCamera::addFault(RequestFault fault) {
    std::lock_guard guard(lock);
    faults_.push_back(fault);
}

void SimUvcCamera::clearFaults() {
    std::lock_guard guard(lock);
    faults_.clear();
}

// Bypasses the request path: nothing is logged, no fault applies and the control's settable flag
// is not consulted. The limits and the automatic-mode refusal in store still hold.
bool SimUvcCamera::changeCurrentValue(uint8_t unitID, uint8_t selector, const std::vector<int64_t>& values) {
    Answer result{.outcome = size_t{0}, .unitID = unitID, .selector = selector};
    {
        std::lock_guard guard(lock);
        SimUvcControl* control = findControl(unitID, selector);
        if (!control) return false;
        const auto changed = store(*control, values);
        if (!changed) return false;
        if (*changed) result.changed = encode(*control, control->current);
    }
    notify(result);
    return true;
}

// Moves the first component of each governed control one step. It writes the value directly,
// because store would refuse a control that is under an automatic mode.
void SimUvcCamera::runAutomaticModes() {
    std::vector<Answer> changes;
    {
        std::lock_guard guard(lock);
        for (auto& control : controls_) {
            if (!underAutomaticMode(control) || control.current.empty()) continue;
            const int64_t low = component(control.minimum, 0).value_or(0);
            const int64_t high = component(control.maximum, 0).value_or(low + 255);
            const int64_t resolution = std::max<int64_t>(component(control.resolution, 0).value_or(1), 1);
            // An eighth of the range per step, on the grid of RES steps, starting over at the bottom.
            const int64_t step = std::max<int64_t>((high - low) / 8 / resolution, 1) * resolution;
            int64_t next = control.current.front() + step;
            if (next > high) next = low;
            // A range with a single value wraps onto itself, which is no change to report.
            if (next == control.current.front()) continue;
            control.current.front() = next;
            changes.push_back({.outcome = size_t{0}, .changed = encode(control, control.current), .unitID = control.unitID,
                               .selector = control.selector});
        }
    }
    // Sent after the loop, once the lock is released, so an observer already sees all of this
    // round's new values.
    for (const auto& change : changes) notify(change);
}

std::optional<std::vector<int64_t>> SimUvcCamera::currentValue(uint8_t unitID, uint8_t selector) const {
    std::lock_guard guard(lock);
    // Repeats the search of findControl, which is not const and so cannot be called here.
    const auto it = std::find_if(controls_.begin(), controls_.end(), [&](const SimUvcControl& control) {
        return control.unitID == unitID && control.selector == selector;
    });
    if (it == controls_.end()) return std::nullopt;
    return it->current;
}

std::vector<platform::UsbDeviceRequest> SimUvcCamera::requests() const {
    std::lock_guard guard(lock);
    return requests_;
}

void SimUvcCamera::clearRequests() {
    std::lock_guard guard(lock);
    requests_.clear();
}

int SimUvcCamera::openCount() const {
    std::lock_guard guard(lock);
    return openCount_;
}

int SimUvcCamera::openHandleCount() const {
    std::lock_guard guard(lock);
    return openHandles_;
}

// There is one observer at a time, and null removes it. A notification that has already copied the
// old one still calls it.
void SimUvcCamera::setObserver(Observer observer) {
    std::lock_guard guard(lock);
    observer_ = std::move(observer);
}

std::optional<platform::Error> SimUvcCamera::noteOpened() {
    std::lock_guard guard(lock);
    // Refused opens are left out of both counters. openCount_ only grows, while openHandles_ falls
    // again with each noteClosed.
    if (openRefusal_) return openRefusal_;
    ++openCount_;
    ++openHandles_;
    return std::nullopt;
}

void SimUvcCamera::noteClosed() {
    std::lock_guard guard(lock);
    --openHandles_;
}

}  // namespace lumivane::sim
