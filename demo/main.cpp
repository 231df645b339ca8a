// The embedded default: the whole product on the simulated system, on real threads; the Linux
// camera backend and camera controls on the fake kernel; then the real virtual camera on a private
// PipeWire where this machine can run one; the window rendered offscreen; installing, the login
// item and uninstalling in a temporary home.

#include <filesystem>

#include "demo/install_tour.h"
#include "demo/linux_cameras.h"
#include "demo/linux_controls.h"
#include "demo/pipewire_tour.h"
#include "demo/simulated_tour.h"
#include "demo/window_screenshots.h"

int main(int argc, char** argv) {
    const std::filesystem::path outputDir = argc > 1 ? argv[1] : "demo-output";
    std::filesystem::remove_all(outputDir);
    std::filesystem::create_directories(outputDir);
    bool ok = true;
    ok &= lumivane::demo::runSimulatedTour(outputDir);
    ok &= lumivane::demo::linuxCamerasTour(outputDir);
    ok &= lumivane::demo::linuxControlsTour();
    ok &= lumivane::demo::runPipewireTour(outputDir);
    ok &= lumivane::demo::renderWindowScreenshots(outputDir);
    ok &= lumivane::demo::runInstallTour();
    return ok ? 0 : 1;
}
