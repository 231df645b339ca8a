#pragma once

#include <filesystem>

namespace lumivane::demo {

// The real-system part of the demo: a private PipeWire, the real `lumivane-extension` read by
// GStreamer's pipewiresrc, and the app's frame path feeding it from a synthetic webcam through the
// Linux sink link. Writes the frame GStreamer received to `pipewire-frame.png` in `outputDir`.
// Skipped, with the reason printed, where PipeWire or GStreamer cannot run. False when it ran and
// something did not work.
bool runPipewireTour(const std::filesystem::path& outputDir);

}  // namespace lumivane::demo
