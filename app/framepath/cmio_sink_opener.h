#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "app/framepath/sink_link.h"
#include "app/framepath/sink_open_failure.h"

namespace lumivane::framepath {

// Finds the virtual camera among the system's cameras by its device ID, picks its input stream,
// takes the stream's buffer queue and starts the stream, and remembers why the last open failed.
// Any thread: `open` blocks while the system answers; `lock` guards only `reason`.
class CMIOSinkOpener {
public:
    static constexpr std::string_view virtualCameraDeviceID = "6B1F2B7E-5C0A-4D0E-9C77-2E4F5C1A9D10";

    explicit CMIOSinkOpener(std::shared_ptr<platform::cmio::DeviceInterface> system) : system_(std::move(system)) {}

    // An open link, or none when the open failed (the reason is then recorded).
    std::shared_ptr<SinkLink> open();
    std::optional<SinkOpenFailure> failureOfLastOpen() const;

private:
    struct Outcome {
        std::shared_ptr<SinkLink> link;
        std::optional<SinkOpenFailure> failure;
    };
    Outcome openLink() const;

    const std::shared_ptr<platform::cmio::DeviceInterface> system_;
    mutable std::mutex lock;
    std::optional<SinkOpenFailure> reason;
};

}  // namespace lumivane::framepath
