#pragma once

#include "platform/camera_extension/camera_extension.h"

namespace lumivane::extension {

// One frame at 30 frames per second.
inline constexpr platform::MediaTime canvasFrameDuration = platform::MediaTime::make(1, 30);

// The properties both streams serve, filled for those asked for: active format index 0 and a
// frame duration of 1/30 s.
platform::camext::StreamProperties commonStreamProperties(const platform::camext::PropertySet& properties);

}  // namespace lumivane::extension
