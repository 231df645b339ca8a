#pragma once

#include <string>
#include <vector>

#include "platform/media/capture.h"

namespace lumivane::framepath {

// One of a camera's formats as the format report sees it: its picture size and the largest
// maximum frame rate among its frame-rate ranges (0 when it lists none). Value type.
struct CaptureFormat {
    int width = 0;
    int height = 0;
    double maxFrameRate = 0;

    static CaptureFormat from(const platform::capture::DeviceFormat& format);

    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// The report given once per run: "Reading the camera at W×H, up to F fps." and, when the camera
// lists formats, " Its largest picture is LW×LH." W × H is the picture being converted; F is the
// camera's highest frame rate at its active settings, rounded (0 without a camera or a usable
// frame duration); LW × LH is the largest of its formats by area, the first one on a tie.
std::string formatReport(const platform::capture::Device* camera, int width, int height);

}  // namespace lumivane::framepath
