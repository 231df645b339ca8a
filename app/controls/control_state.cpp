/*
 * Derives from a control's state what can be shown and chosen for it, and tests or limits values
 * against what the camera reported. The text, option and check functions branch on the control's
 * kind, and components are formatted by the control's id. Every function only reads its arguments
 * and returns a new value, so calls need no particular order. A state may lack limits or even a
 * current value, and each function has its own fallback for that.
 */
#include "app/controls/control_state.h"

#include <algorithm>

#include "app/controls/control_catalogue.h"
#include "platform/base/number_text.h"
#include "platform/base/overloaded.h"

namespace lumivane::controls {

namespace {

int64_t firstOr(const ControlValues& values, int64_t fallback) { return values.empty() ? fallback : values.front(); }

// Treats a limit without components like one that was not reported, so callers have a single case
// to handle.
std::optional<int64_t> first(const std::optional<ControlValues>& values) {
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::string oneDecimal(double value, const char* suffix) { return platform::fixedText(value, 1) + suffix; }

std::string labelOr(const std::map<int64_t, std::string>& labels, int64_t value) {
    const auto it = labels.find(value);
    return it == labels.end() ? std::to_string(value) : it->second;
}

bool contains(const std::vector<int64_t>& values, int64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// If two states carry the same id, the later one wins.
ControlValueMap currentValues(const std::vector<ControlState>& controls) {
    ControlValueMap values;
    for (const auto& state : controls) values.insert_or_assign(state.def.id, state.current);
    return values;
}

std::string componentText(int64_t value, const std::string& id) {
    // The raw unit is a tenth of a millisecond: 156 shows as "15.6 ms".
    if (id == "exposure-time") return oneDecimal(static_cast<double>(value) / 10.0, " ms");
    if (id == "wb-temperature") return std::to_string(value) + " K";
    // The raw unit is an arcsecond, 3600 to the degree: 5400 shows as "1.5°".
    if (id == "pan-tilt") return oneDecimal(static_cast<double>(value) / 3600.0, "°");
    return std::to_string(value);
}

// The visitor needs a branch for each kind, so a new kind does not compile until it is handled
// here and in isOffered. An empty value gives an empty text for a pair and counts as 0 for the
// other kinds.
std::string valueText(const ControlValues& values, const ControlState& state) {
    return std::visit(platform::Overloaded{
                          [&](const UVCControlKind::Number&) { return componentText(firstOr(values, 0), state.def.id); },
                          [&](const UVCControlKind::Pair&) {
                              std::string text;
                              for (size_t i = 0; i < values.size(); ++i) {
                                  if (i > 0) text += ", ";
                                  text += componentText(values[i], state.def.id);
                              }
                              return text;
                          },
                          [&](const UVCControlKind::Choice& choice) { return labelOr(choice.labels, firstOr(values, 0)); },
                          [&](const UVCControlKind::Toggle&) {
                              return std::string(firstOr(values, 0) != 0 ? "on" : "off");
                          },
                          [&](const UVCControlKind::ExposureMode&) {
                              return labelOr(exposureModeLabels(), firstOr(values, 0));
                          },
                      },
                      state.def.kind.value);
}

std::vector<int64_t> choiceOptions(const std::map<int64_t, std::string>& labels, const ControlState& state) {
    const int64_t cur = firstOr(state.current, 0);
    std::vector<int64_t> keys;
    for (const auto& [key, label] : labels) keys.push_back(key);  // ascending: the map is ordered

    // Without a reported minimum the lowest key is the bound, so no label is dropped at the lower
    // end.
    const int64_t lo = first(state.minimum).value_or(keys.empty() ? 0 : keys.front());
    int64_t hi;
    if (const auto maximum = first(state.maximum)) {
        hi = *maximum;
    } else {
        // Without a reported maximum the highest label is held back unless the current or default
        // value reaches it. With keys 0 to 3, current 0 and default 1, hi is 2 and key 3 is not
        // offered; with current 3, hi is 3 and it is.
        const int64_t secondHighest = keys.empty() ? 0 : keys.size() == 1 ? keys.front() : keys[keys.size() - 2];
        hi = std::max({secondHighest, cur, first(state.defaultValue).value_or(cur)});
    }

    std::vector<int64_t> offered;
    for (const int64_t key : keys) {
        if (lo <= key && key <= hi) offered.push_back(key);
    }
    // The current value is offered even outside the range or without a label, so the selection has
    // an entry to show. Keys 0 to 2 in range and current 7 give 0, 1, 2, 7.
    if (!contains(offered, cur)) {
        offered.push_back(cur);
        std::sort(offered.begin(), offered.end());
    }
    return offered;
}

std::vector<int64_t> exposureModeOptions(const ControlState& state) {
    std::vector<int64_t> offered;
    if (state.resolution && !state.resolution->empty()) {
        const int64_t supported = state.resolution->front();
        // A bitmap of 9 offers modes 1 and 8. Without a bitmap only the current mode is offered.
        for (const int64_t mode : {1, 2, 4, 8}) {
            if (supported & mode) offered.push_back(mode);
        }
    }
    const int64_t cur = firstOr(state.current, 0);
    // The current mode goes to the end rather than into numeric order. With no current value this
    // adds 0, which exposureModeOptionText shows as "Mode 0".
    if (!contains(offered, cur)) offered.push_back(cur);
    return offered;
}

std::string choiceOptionText(const std::map<int64_t, std::string>& labels, int64_t value) { return labelOr(labels, value); }

std::string exposureModeOptionText(int64_t mode) {
    const auto& labels = exposureModeLabels();
    const auto it = labels.find(mode);
    return it == labels.end() ? "Mode " + std::to_string(mode) : it->second;
}

ControlValues clampToRange(const ControlValues& values, const ControlState& state) {
    const auto& kind = state.def.kind.value;
    // Limits have a meaning only for quantities; clamping a choice or a mode would turn it into a
    // different option.
    if (!std::holds_alternative<UVCControlKind::Number>(kind) && !std::holds_alternative<UVCControlKind::Pair>(kind)) {
        return values;
    }
    ControlValues clamped = values;
    for (size_t i = 0; i < clamped.size(); ++i) {
        // A component for which the limit has no counterpart stays unbounded on that side. As the
        // maximum is applied last, it wins should the two limits contradict each other.
        if (state.minimum && i < state.minimum->size()) clamped[i] = std::max(clamped[i], (*state.minimum)[i]);
        if (state.maximum && i < state.maximum->size()) clamped[i] = std::min(clamped[i], (*state.maximum)[i]);
    }
    return clamped;
}

// For numbers and pairs only the count of components is checked, not the range, which clampToRange
// deals with.
bool isOffered(const ControlValues& values, const ControlState& state) {
    return std::visit(platform::Overloaded{
                          [&](const UVCControlKind::Pair& pair) { return values.size() == pair.names.size(); },
                          [&](const UVCControlKind::Number&) { return values.size() == 1; },
                          [&](const UVCControlKind::Choice& choice) {
                              // A labelled key passes even when the camera's range leaves it out
                              // of the offered list: 3 is accepted for a choice labelled 0 to 3
                              // whose maximum is 2.
                              return values.size() == 1 && (choice.labels.contains(values[0]) ||
                                                            contains(choiceOptions(choice.labels, state), values[0]));
                          },
                          [&](const UVCControlKind::Toggle&) {
                              return values.size() == 1 && (values[0] == 0 || values[0] == 1);
                          },
                          [&](const UVCControlKind::ExposureMode&) {
                              if (values.size() != 1) return false;
                              const auto supported = first(state.resolution);
                              // With a bitmap of 9, mode 8 passes and mode 2 fails. The test for a
                              // positive value is needed because -1 has all its bits set and would
                              // match any non-zero bitmap.
                              return !supported || (values[0] > 0 && (values[0] & *supported) != 0);
                          },
                      },
                      state.def.kind.value);
}

}  // namespace lumivane::controls
