/*
 * Describes the outcome of a capture controller call as one of five alternatives in a variant, of
 * which Failed alone carries data. The static functions build the alternatives, and the defaulted
 * comparisons make two outcomes equal when both alternative and message match.
 */
#pragma once

#include <string>
#include <variant>

namespace lumivane::model {

// What a capture controller call changed. Value type.
struct CaptureChange {
    struct Started {
        friend bool operator==(const Started&, const Started&) = default;
    };
    struct Stopped {
        friend bool operator==(const Stopped&, const Stopped&) = default;
    };
    struct Unchanged {
        friend bool operator==(const Unchanged&, const Unchanged&) = default;
    };
    // The wanted camera is still held off after a runtime error, so the call started nothing.
    struct Retrying {
        friend bool operator==(const Retrying&, const Retrying&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<Started, Stopped, Unchanged, Retrying, Failed> value;

    static CaptureChange started() { return {Started{}}; }
    static CaptureChange stopped() { return {Stopped{}}; }
    static CaptureChange unchanged() { return {Unchanged{}}; }
    static CaptureChange retrying() { return {Retrying{}}; }
    static CaptureChange failed(std::string message) { return {Failed{std::move(message)}}; }

    friend bool operator==(const CaptureChange&, const CaptureChange&) = default;
};

}  // namespace lumivane::model
