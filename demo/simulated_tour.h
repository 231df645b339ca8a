#pragma once

#include <filesystem>

namespace lumivane::demo {

// The tour of the whole product on the simulated system, on real threads and in real time: the
// app's model activates the extension, discovers the cameras, runs the selected one exactly while a
// video app reads "Lumivane" or the preview is on screen, follows it to another USB port, and shows
// its camera info and change log. Writes its snapshots into `outputDir`. True when every step did
// what it should.
bool runSimulatedTour(const std::filesystem::path& outputDir);

}  // namespace lumivane::demo
