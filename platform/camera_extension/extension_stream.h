#pragma once

#include <memory>
#include <string>

#include "platform/camera_extension/camera_extension.h"

namespace lumivane::platform {

// A stream as a camera-extension host publishes it: what it is, fixed at creation, and the
// extension's source, held weakly. The host's own stream type says what becomes of the samples
// sent, consumed and scheduled on it.
//
// Any thread.
class ExtensionStream : public camext::Stream {
public:
    struct Description {
        std::string localizedName;
        std::string streamID;
        camext::StreamDirection direction = camext::StreamDirection::source;
        camext::StreamClockType clockType = camext::StreamClockType::hostTime;
        std::weak_ptr<camext::StreamSource> source;
    };

    const std::string& localizedName() const override { return description_.localizedName; }
    const std::string& streamID() const override { return description_.streamID; }
    camext::StreamDirection direction() const override { return description_.direction; }
    camext::StreamClockType clockType() const override { return description_.clockType; }
    std::shared_ptr<camext::StreamSource> source() const override { return description_.source.lock(); }

protected:
    explicit ExtensionStream(Description description) : description_(std::move(description)) {}

private:
    const Description description_;
};

}  // namespace lumivane::platform
