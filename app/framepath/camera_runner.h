#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/media/capture.h"

namespace lumivane::framepath {

// Runs and stops a camera; what the capture controller needs of the capture engine. Main thread.
class CameraRunner {
public:
    virtual ~CameraRunner() = default;
    // Captures from `camera`, replacing whatever was captured before, or stops capturing when it
    // is none. None on success, else a message for the user (and the camera is not captured).
    virtual std::optional<std::string> run(std::shared_ptr<platform::capture::Device> camera) = 0;
    // The same as `run` with none.
    virtual void stop() = 0;
};

}  // namespace lumivane::framepath
