#pragma once

#include <optional>
#include <string>

namespace lumivane::model {

// One camera the app offers. Value type.
struct CameraRef {
    std::string id;    // the capture device's unique ID
    std::string name;  // its localized name
    // The USB serial number as read (untrimmed); absent when none could be read or when the
    // camera's serial key is shared by several units.
    std::optional<std::string> serial;
    // The shared serial key, for a camera whose serial several units carry.
    std::optional<std::string> sharedSerialKey;

    friend bool operator==(const CameraRef&, const CameraRef&) = default;
};

}  // namespace lumivane::model
