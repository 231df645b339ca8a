#pragma once

#include <filesystem>

namespace lumivane::demo {

// The app's window on the simulated system, rendered offscreen at three moments: the preview with
// the test card and the camera's controls, the camera info and change log, and a zoom of 1.50×
// with pan. Writes window-controls.png, window-info.png and window-zoom.png into `outputDir`. True
// when every picture was written and shows what it should.
bool renderWindowScreenshots(const std::filesystem::path& outputDir);

}  // namespace lumivane::demo
