#pragma once

#include <memory>

#include "platform/base/four_cc.h"

namespace lumivane::platform {

class PixelBuffer;

// Describes the pictures of a video stream: size and pixel format, no extensions. Immutable.
class FormatDescription {
public:
    // None when the size is not positive.
    static std::shared_ptr<const FormatDescription> createVideo(FourCC pixelFormat, int width, int height);
    static std::shared_ptr<const FormatDescription> createForImageBuffer(const PixelBuffer& buffer);

    FourCC pixelFormat() const { return pixelFormat_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Whether a buffer may be described by this description.
    bool matches(const PixelBuffer& buffer) const;

private:
    FormatDescription(FourCC pixelFormat, int width, int height)
        : pixelFormat_(pixelFormat), width_(width), height_(height) {}

    FourCC pixelFormat_;
    int width_;
    int height_;
};

// Makes the description of a picture as the system does, which may refuse. Any thread.
class FormatDescriptionMaker {
public:
    virtual ~FormatDescriptionMaker() = default;
    virtual std::shared_ptr<const FormatDescription> createForImageBuffer(const PixelBuffer& buffer) = 0;
};

}  // namespace lumivane::platform
