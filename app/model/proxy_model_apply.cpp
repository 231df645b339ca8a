// Changing the camera's controls: a write from the window, saved in the camera's profile as the
// camera reported it back; one control back to its default; the saved profile written to the
// camera, with modes before the values they govern; every control back to its default, with the
// profile forgotten; the profile forgotten alone; and the re-apply 1 s and 4 s after the capture
// starts. Every transfer runs on `uvcQueue`, behind the reads and polls; results come back to the
// main queue in the same order. A write that reached the camera is saved in the camera's profile
// whatever happened to the channel meanwhile; everything else of a result counts only for the
// channel it was queued for (`channelGeneration`).

#include "app/model/proxy_model.h"

#include <algorithm>
#include <utility>

#include "app/controls/control_catalogue.h"

namespace lumivane::model {

namespace {

using controls::ControlState;
using controls::ControlValues;

constexpr const char* applyPrefix = "Couldn't apply everything: ";
constexpr const char* resetPrefix = "Couldn't reset everything: ";

bool isMode(const ControlState& control) {
    const auto& kind = control.def.kind.value;
    return std::holds_alternative<controls::UVCControlKind::Choice>(kind) ||
           std::holds_alternative<controls::UVCControlKind::Toggle>(kind) ||
           std::holds_alternative<controls::UVCControlKind::ExposureMode>(kind);
}

// The line a failed write adds to an apply's or reset's problems: the control's title and what went
// wrong. A request's own texts already begin with the title, and are not given it twice.
std::string problemText(const controls::UVCControlDef& def, const controls::UVCError& error) {
    const std::string description = error.description();
    const std::string lead = def.title + ": ";
    return description.starts_with(lead) ? description : lead + description;
}

std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const auto& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// The controls an apply writes: the modes first, then the values, each with a saved entry, settable,
// and (for a value) allowed by the modes the camera will have once the profile is written.
std::vector<ControlState> controlsToApply(const std::vector<ControlState>& controls,
                                          const controls::ProfileStore::Profile& profile) {
    controls::ControlValueMap effective = controls::currentValues(controls);
    for (const auto& [id, values] : profile) effective[id] = ControlValues(values.begin(), values.end());
    std::vector<ControlState> list;
    for (bool modes : {true, false}) {
        for (const auto& control : controls) {
            if (isMode(control) != modes) continue;
            if (!profile.contains(control.def.id) || !control.canSet) continue;
            if (modes || controls::manualAllowed(control.def.id, effective)) list.push_back(control);
        }
    }
    return list;
}

// The controls a reset writes, in an order the camera accepts: the values it takes now, then the
// modes, then the values it takes only once the modes are back at their defaults.
std::vector<ControlState> controlsToReset(const std::vector<ControlState>& controls) {
    std::vector<ControlState> candidates;
    for (const auto& control : controls) {
        if (control.canSet && control.defaultValue) candidates.push_back(control);
    }
    const controls::ControlValueMap before = controls::currentValues(controls);
    controls::ControlValueMap after = before;
    for (const auto& control : candidates) after[control.def.id] = *control.defaultValue;

    std::vector<ControlState> first, modes, last;
    for (const auto& control : candidates) {
        if (isMode(control)) {
            modes.push_back(control);
        } else if (controls::manualAllowed(control.def.id, before)) {
            first.push_back(control);
        } else if (controls::manualAllowed(control.def.id, after)) {
            last.push_back(control);
        }
    }
    first.insert(first.end(), modes.begin(), modes.end());
    first.insert(first.end(), last.begin(), last.end());
    return first;
}

ControlValues readBackOr(controls::ControlChannel& channel, const controls::UVCControlDef& def, const ControlValues& fallback) {
    auto read = channel.readValue(def);
    if (auto* value = std::get_if<ControlValues>(&read)) return std::move(*value);
    return fallback;
}

void reapplyAfter(std::chrono::milliseconds wait, std::weak_ptr<ProxyModel> weak, std::shared_ptr<TaskHandle> task,
                  std::shared_ptr<platform::SerialQueue> mainQueue, bool lastPass) {
    mainQueue->asyncAfter(wait, [weak, task, mainQueue, lastPass] {
        auto model = weak.lock();
        if (task->isCancelled() || !model || !model->controller().runningID()) return;
        model->applyProfile();
        if (!lastPass) reapplyAfter(std::chrono::seconds(3), weak, task, mainQueue, true);
    });
}

}  // namespace

// What a write gives back: the value the camera reported after it, and what the write was queued
// under.
struct ProxyModel::WriteOutcome {
    std::string id;
    std::string camera;
    std::string key;
    ControlValues readBack;
    bool save = true;
    int forgetCount = 0;
    int generation = 0;
};

// What an apply or reset run gives back.
struct ProxyModel::BatchOutcome {
    std::string camera;
    int generation = 0;
    int applied = 0;
    std::vector<std::string> problems;
    controls::ControlValueMap written;
};

void ProxyModel::setControl(const std::string& id, const ControlValues& values, bool save) {
    if (!uvc_ || !uvcCameraID_) return;
    auto list = controls.get();
    const ControlState* control = findControl(list, id);
    if (!control) return;
    const ControlValues target = controls::clampToRange(values, *control);
    const std::string camera = *uvcCameraID_;
    const std::string key = profileKey(camera);
    const auto counted = forgetCounts_.find(key);
    const int forgetCount = counted == forgetCounts_.end() ? 0 : counted->second;

    ++writeGeneration_;
    ++writesInFlight_[id];
    onUVCQueue([channel = uvc_, def = control->def, target,
                outcome = WriteOutcome{id, camera, key, {}, save, forgetCount, channelGeneration_}]() mutable -> Completion {
        const auto error = channel->withOpenDevice([&]() -> std::optional<controls::UVCError> {
            if (auto failed = channel->writeValue(def, target)) return failed;
            outcome.readBack = readBackOr(*channel, def, target);
            return std::nullopt;
        });
        if (error) {
            return [id = outcome.id, generation = outcome.generation, error = *error](ProxyModel& model) {
                model.failWrite(id, generation, error);
            };
        }
        return [outcome = std::move(outcome)](ProxyModel& model) mutable { model.finishWrite(std::move(outcome)); };
    });
}

void ProxyModel::writeFinished(const std::string& id) {
    auto found = writesInFlight_.find(id);
    if (found != writesInFlight_.end() && --found->second <= 0) writesInFlight_.erase(found);
    if (!writesInFlight_.empty()) return;
    for (const auto& waiter : std::exchange(writeWaiters_, {})) {
        if (auto done = std::exchange(*waiter, nullptr)) done();
    }
}

void ProxyModel::waitForWritesInFlight(std::function<void()> done) {
    // Once stopped, nothing is saved any more.
    if (writesInFlight_.empty() || stopped_) {
        done();
        return;
    }
    auto waiter = std::make_shared<std::function<void()>>(std::move(done));
    writeWaiters_.push_back(waiter);
    mainQueue_->asyncAfter(writesInFlightWait, [waiter] {
        if (auto late = std::exchange(*waiter, nullptr)) late();
    });
}

void ProxyModel::finishWrite(WriteOutcome outcome) {
    // The write reached the camera: its value is saved, even when the channel changed meanwhile
    // (another camera selected, or this one read again after coming back), unless the settings
    // were forgotten after the write was queued.
    const auto counted = forgetCounts_.find(outcome.key);
    if ((counted == forgetCounts_.end() ? 0 : counted->second) == outcome.forgetCount) {
        profileStore_.setValues(outcome.save ? std::optional(outcome.readBack) : std::nullopt, outcome.id, outcome.key);
        if (outcome.key == outcome.camera) noteFiledUnderID(outcome.camera, outcome.id);
        syncProfileState();
    }
    writeFinished(outcome.id);
    if (outcome.generation != channelGeneration_) return;
    auto updated = controls.get();
    ControlState* control = findControl(updated, outcome.id);
    if (!control) return;
    control->current = outcome.readBack;
    ++control->revision;
    controls.set(std::move(updated));
    controlStatus.set("");
    ++writeGeneration_;
    pollControls();
}

void ProxyModel::failWrite(const std::string& id, int generation, const controls::UVCError& error) {
    writeFinished(id);
    if (generation != channelGeneration_) return;
    controlStatus.set(error.description());
    // A re-read may have dropped the control meanwhile; only a shown row is put back.
    auto updated = controls.get();
    if (ControlState* control = findControl(updated, id)) {
        ++control->revision;
        controls.set(std::move(updated));
    }
}

void ProxyModel::resetControl(const std::string& id) {
    auto list = controls.get();
    const ControlState* control = findControl(list, id);
    if (!control || !control->canSet || !control->defaultValue) return;
    if (!controls::manualAllowed(id, controls::currentValues(list))) return;
    setControl(id, *control->defaultValue, false);
}

void ProxyModel::applyProfile() {
    if (!uvc_ || !uvcCameraID_) return;
    const controls::ProfileStore::Profile* stored = storedProfile(profileKey(*uvcCameraID_));
    if (!stored || stored->empty()) return;
    const controls::ProfileStore::Profile profile = *stored;
    auto list = controlsToApply(controls, profile);
    // A change the user has just made is not overwritten by an older saved value.
    std::erase_if(list, [&](const auto& control) { return writesInFlight_.contains(control.def.id); });

    ++writeGeneration_;
    onUVCQueue([channel = uvc_, list = std::move(list), profile, camera = *uvcCameraID_,
                generation = channelGeneration_]() -> Completion {
        BatchOutcome outcome{.camera = camera, .generation = generation, .applied = 0, .problems = {}, .written = {}};
        const auto openError = channel->withOpenDevice([&]() -> std::optional<controls::UVCError> {
            for (const auto& control : list) {
                const auto& saved = profile.at(control.def.id);
                const ControlValues values(saved.begin(), saved.end());
                if (!controls::isOffered(values, control)) {
                    outcome.problems.push_back(control.def.title + ": the saved value isn't one this camera offers");
                    continue;
                }
                const ControlValues target = controls::clampToRange(values, control);
                auto current = channel->readValue(control.def);
                if (auto* value = std::get_if<ControlValues>(&current); value && *value == target) continue;
                if (auto failed = channel->writeValue(control.def, target)) {
                    outcome.problems.push_back(problemText(control.def, *failed));
                    continue;
                }
                ++outcome.applied;
                outcome.written[control.def.id] = readBackOr(*channel, control.def, target);
            }
            return std::nullopt;
        });
        if (openError) outcome.problems = {openError->description()};
        return [outcome = std::move(outcome)](ProxyModel& model) mutable { model.finishBatch(std::move(outcome), applyPrefix); };
    });
}

void ProxyModel::resetAllToDefaults() {
    if (!uvc_ || !uvcCameraID_) return;
    auto list = controlsToReset(controls);
    forgetProfile(*uvcCameraID_);
    loadPicture();
    hasProfile.set(false);
    syncProfileState();

    ++writeGeneration_;
    onUVCQueue([channel = uvc_, list = std::move(list), camera = *uvcCameraID_,
                generation = channelGeneration_]() -> Completion {
        BatchOutcome outcome{.camera = camera, .generation = generation, .applied = 0, .problems = {}, .written = {}};
        const auto openError = channel->withOpenDevice([&]() -> std::optional<controls::UVCError> {
            for (const auto& control : list) {
                if (auto failed = channel->writeValue(control.def, *control.defaultValue)) {
                    outcome.problems.push_back(problemText(control.def, *failed));
                    continue;
                }
                outcome.written[control.def.id] = readBackOr(*channel, control.def, *control.defaultValue);
            }
            return std::nullopt;
        });
        if (openError) outcome.problems = {openError->description()};
        return [outcome = std::move(outcome)](ProxyModel& model) mutable { model.finishBatch(std::move(outcome), resetPrefix); };
    });
}

void ProxyModel::finishBatch(BatchOutcome outcome, const std::string& prefix) {
    if (outcome.generation != channelGeneration_) return;
    auto updated = controls.get();
    for (auto& control : updated) {
        auto found = outcome.written.find(control.def.id);
        if (found == outcome.written.end() || found->second == control.current) continue;
        control.current = found->second;
        ++control.revision;
    }
    controls.set(std::move(updated));
    if (outcome.applied > 0) {
        appendLog("Applied " + std::to_string(outcome.applied) + " saved setting" + (outcome.applied == 1 ? "" : "s") +
                  " to the camera");
    }
    if (!outcome.problems.empty()) {
        controlStatus.set(prefix + joined(outcome.problems));
    } else if (controlStatus.get().starts_with(applyPrefix) || controlStatus.get().starts_with(resetPrefix)) {
        controlStatus.set("");
    }
    ++writeGeneration_;
    pollControls();
}

void ProxyModel::forgetSavedSettings() {
    if (selectedID.get().empty()) return;
    forgetProfile(selectedID);
    loadPicture();
    hasProfile.set(false);
    syncProfileState();
}

void ProxyModel::forgetProfile(const std::string& cameraID) {
    const std::string key = profileKey(cameraID);
    profileStore_.removeProfile(key);
    ++forgetCounts_[key];
    filedUnderID_.erase(cameraID);
    if (key != cameraID) {
        // A profile filed under the plain ID before the camera's serial number was known.
        profileStore_.removeProfile(cameraID);
        ++forgetCounts_[cameraID];
    }
}

void ProxyModel::reapplySequence(const std::shared_ptr<TaskHandle>& task) {
    reapplyAfter(std::chrono::seconds(1), weak_from_this(), task, mainQueue_, false);
}

}  // namespace lumivane::model
