#pragma once

#include <filesystem>

namespace lumivane::demo {

// The Linux camera backend on the fake kernel: cameras listed from V4L2 and sysfs, an MJPEG webcam
// captured through the engine, its camera info, an unplug mid-stream and a move to another port
// heard through udev. Real threads, real time. False when a snapshot could not be written.
bool linuxCamerasTour(const std::filesystem::path& outputDir);

}  // namespace lumivane::demo
