// The control channel to the selected camera: the refresh opens it and reads all controls, retries
// a failed open with back-off, re-reads quietly after a partial read, and, while the window is open,
// re-reads the current values, with a change-log line for every change that another app or the
// camera itself made. Every transfer runs on `uvcQueue`; its outcome comes back to the main queue,
// where it counts only for the channel it was queued for (`channelGeneration`).

#include "app/model/proxy_model.h"

#include <algorithm>
#include <cmath>

#include "app/controls/control_catalogue.h"
#include "app/controls/uvc_device.h"

namespace lumivane::model {

// What a read of all controls gives back: the channel and what it read, or why it failed.
struct ProxyModel::ReadOutcome {
    std::string cameraID;
    int generation = 0;
    std::shared_ptr<controls::ControlChannel> channel;
    controls::ControlReadout readout;
    std::optional<controls::UVCError> error;
};

namespace {

constexpr const char* readingText = "Reading the camera's controls…";
constexpr const char* waitingText = "Waiting for the camera…";
constexpr const char* noControlsText = "This camera reports no adjustable controls.";
constexpr const char* noAnswerText = "The camera didn't answer when its controls were read.";

bool isRetryable(const controls::UVCError& error) {
    return std::holds_alternative<controls::UVCError::NotFound>(error.value) ||
           std::holds_alternative<controls::UVCError::Transfer>(error.value);
}

// Whether the camera itself moves this control now: an autoupdate control whose automatic mode is
// on in `values`.
bool cameraDriven(const controls::ControlState& control, const controls::ControlValueMap& values) {
    return control.autoUpdates && !controls::manualAllowed(control.def.id, values);
}

}  // namespace

void ProxyModel::onUVCQueue(std::function<Completion()> work) {
    if (stopped_) return;
    uvcQueue_->async([work = std::move(work), weak = weak_from_this(), mainQueue = mainQueue_] {
        Completion completion = work();
        mainQueue->async([weak, completion = std::move(completion)] {
            if (auto model = weak.lock(); model && !model->stopped_) completion(*model);
        });
    });
}

controls::ControlState* ProxyModel::findControl(std::vector<controls::ControlState>& list, const std::string& id) const {
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& control) { return control.def.id == id; });
    return found == list.end() ? nullptr : &*found;
}

void ProxyModel::startReadingControls(const std::string& cameraID) {
    if (uvcCameraID_ != cameraID) ++channelGeneration_;
    uvcCameraID_ = cameraID;
    rereadPending_ = false;
    if (controls.get().empty() && (controlStatus.get().empty() || controlStatus.get() == waitingText)) {
        controlStatus.set(readingText);
    }
    onUVCQueue([cameraID, generation = channelGeneration_, openChannel = openChannel_]() -> Completion {
        ReadOutcome outcome{
            .cameraID = cameraID, .generation = generation, .channel = nullptr, .readout = {}, .error = std::nullopt};
        auto opened = openChannel ? openChannel(cameraID)
                                  : std::variant<std::shared_ptr<controls::ControlChannel>, controls::UVCError>(
                                        controls::UVCError::notFound());
        if (auto* error = std::get_if<controls::UVCError>(&opened)) {
            outcome.error = *error;
        } else {
            outcome.channel = std::get<std::shared_ptr<controls::ControlChannel>>(opened);
            outcome.error = outcome.channel->withOpenDevice([&]() -> std::optional<controls::UVCError> {
                outcome.readout = outcome.channel->readAllControls();
                return std::nullopt;
            });
            if (!outcome.error && outcome.readout.states.empty() && outcome.readout.someReadFailed) {
                outcome.error = controls::UVCError::transfer(noAnswerText);
            }
        }
        return [outcome = std::move(outcome)](ProxyModel& model) mutable { model.finishReadingControls(std::move(outcome)); };
    });
}

void ProxyModel::finishReadingControls(ReadOutcome outcome) {
    if (outcome.generation != channelGeneration_ || uvcCameraID_ != outcome.cameraID) return;
    const platform::HostTime now = hostNow();
    const auto after = [&](double seconds) {
        return now + std::chrono::duration_cast<platform::HostTime>(std::chrono::duration<double>(seconds));
    };

    if (outcome.error) {
        if (!controls.get().empty() && uvc_) {
            // A quiet re-read of an open channel: the shown controls stay, and it tries again.
            if (rereadsLeft_ > 0) {
                --rereadsLeft_;
                rereadPending_ = true;
                uvcRetryAfter_ = after(retryDelay_);
            }
            return;
        }
        controls.set(std::vector<controls::ControlState>{});
        controlStatus.set(outcome.error->description());
        if (isRetryable(*outcome.error)) {
            uvcCameraID_.reset();
            const double backOff = retryDelay_ * std::pow(2.0, std::min(std::max(openFailures_, 0), 30));
            uvcRetryAfter_ = after(std::min(backOff, longestRetryDelay_));
            ++openFailures_;
        }
        return;
    }

    if (outcome.readout.someReadFailed && rereadsLeft_ > 0) {
        --rereadsLeft_;
        rereadPending_ = true;
        uvcRetryAfter_ = after(retryDelay_);
    }
    openFailures_ = 0;
    uvc_ = std::move(outcome.channel);
    auto states = std::move(outcome.readout.states);
    for (auto& state : states) state.revision = 0;
    const bool none = states.empty();
    controls.set(std::move(states));
    controlStatus.set(none ? noControlsText : "");
    updateHasProfile();
    if (applyOnConnect) applyProfile();
}

void ProxyModel::pollControls() {
    if (!uvc_ || polling_ || controls.get().empty()) return;
    polling_ = true;
    std::vector<controls::UVCControlDef> defs;
    for (const auto& control : controls.get()) defs.push_back(control.def);
    const int generation = writeGeneration_;
    onUVCQueue([channel = uvc_, defs = std::move(defs), generation, channelGeneration = channelGeneration_]() -> Completion {
        controls::ControlValueMap values;
        channel->withOpenDevice([&]() -> std::optional<controls::UVCError> {
            for (const auto& def : defs) {
                auto read = channel->readValue(def);
                if (auto* value = std::get_if<controls::ControlValues>(&read)) values[def.id] = std::move(*value);
            }
            return std::nullopt;
        });
        return [values = std::move(values), generation, channelGeneration](ProxyModel& model) {
            // Values of a channel since forgotten: its poll is over, and the new channel's own
            // poll may be under way.
            if (channelGeneration == model.channelGeneration_) model.finishPolling(values, generation);
        };
    });
}

void ProxyModel::finishPolling(const controls::ControlValueMap& values, int generation) {
    polling_ = false;
    if (generation != writeGeneration_) {
        // The values may be older than a change this app made meanwhile.
        pollControls();
        return;
    }
    controls::ControlValueMap merged = controls::currentValues(controls);
    for (const auto& [id, value] : values) merged[id] = value;

    auto updated = controls.get();
    for (auto& control : updated) {
        auto found = values.find(control.def.id);
        if (found == values.end() || found->second == control.current) continue;
        if (!cameraDriven(control, merged)) {
            appendLog(control.def.title + ": " + controls::valueText(control.current, control) + " → " +
                      controls::valueText(found->second, control) + " (changed outside Lumivane)");
        }
        // The revision stays, so a slider the user is dragging is not moved.
        control.current = found->second;
    }
    controls.set(std::move(updated));
}

ProxyModel::OpenChannel ProxyModel::openUVCDevice(std::shared_ptr<platform::UsbHost> usb) {
    return [usb = std::move(usb)](const std::string& id)
               -> std::variant<std::shared_ptr<controls::ControlChannel>, controls::UVCError> {
        auto made = controls::UVCDevice::create(usb, id);
        if (auto* failure = std::get_if<controls::UVCError>(&made)) return *failure;
        return std::get<std::shared_ptr<controls::UVCDevice>>(made);
    };
}

}  // namespace lumivane::model
