#pragma once

#include "platform/base/error.h"

namespace lumivane::platform::imaging {

// Why a piece of pixel work could not be done. Each case has one fixed text.
enum class ImagingError {
    unsupportedPixelFormat = 1,
    noBaseAddress,
    sizeMismatch,
    apertureOutsidePicture,
    invalidRequest,
    sessionInvalidated,
};

// The failure as the platform reports errors: domain "lumivane.imaging", the case as the code.
Error imagingError(ImagingError error);

}  // namespace lumivane::platform::imaging
