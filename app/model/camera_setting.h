#pragma once

#include <string>

namespace lumivane::model {

// One name/value line of the camera info. Value type.
struct CameraSetting {
    std::string name;
    std::string value;

    friend bool operator==(const CameraSetting&, const CameraSetting&) = default;
};

}  // namespace lumivane::model
