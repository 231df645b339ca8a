#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace lumivane::framepath {

// Why opening the virtual camera's sink failed. Each case has one fixed text, a sentence fragment
// meant to follow a colon. Value type.
struct SinkOpenFailure {
    struct QueueUnavailable {
        int32_t status;
        friend bool operator==(const QueueUnavailable&, const QueueUnavailable&) = default;
    };
    struct StartFailed {
        int32_t status;
        friend bool operator==(const StartFailed&, const StartFailed&) = default;
    };
    struct DeviceNotFound {
        friend bool operator==(const DeviceNotFound&, const DeviceNotFound&) = default;
    };
    struct NoSinkStream {
        friend bool operator==(const NoSinkStream&, const NoSinkStream&) = default;
    };

    std::variant<QueueUnavailable, StartFailed, DeviceNotFound, NoSinkStream> value;

    static SinkOpenFailure queueUnavailable(int32_t status) { return {QueueUnavailable{status}}; }
    static SinkOpenFailure startFailed(int32_t status) { return {StartFailed{status}}; }
    static SinkOpenFailure deviceNotFound() { return {DeviceNotFound{}}; }
    static SinkOpenFailure noSinkStream() { return {NoSinkStream{}}; }

    std::string description() const;

    friend bool operator==(const SinkOpenFailure&, const SinkOpenFailure&) = default;
};

}  // namespace lumivane::framepath
