/*
 * Turns an imaging failure into the platform's general error value, pairing the case's number with
 * one fixed English sentence.
 */
#include "platform/imaging/imaging_error.h"

namespace lumivane::platform::imaging {

namespace {

const char* text(ImagingError error) {
    switch (error) {
        case ImagingError::unsupportedPixelFormat:
            return "The picture's pixel format isn't supported.";
        case ImagingError::noBaseAddress:
            return "The picture's memory can't be read or written.";
        case ImagingError::sizeMismatch:
            return "The pictures' sizes don't fit together.";
        case ImagingError::apertureOutsidePicture:
            return "The clean aperture reaches outside the picture.";
        case ImagingError::invalidRequest:
            return "The requested scale or region is unusable.";
        case ImagingError::sessionInvalidated:
            return "The transfer session was invalidated.";
    }
    // Reached only by a value that is none of the enumerators; with no default label, compilers
    // that check enum switches can point out a case left without text.
    return "Unknown imaging error.";
}

}  // namespace

Error imagingError(ImagingError error) {
    // The code is the enumerator's number, counted from 1, so sizeMismatch gives 3; reordering the
    // cases would change the codes.
    return Error{"lumivane.imaging", static_cast<int64_t>(error), text(error)};
}

}  // namespace lumivane::platform::imaging
