/*
 * Builds picture descriptions, either from a given format and size or from what a pixel buffer
 * reports, and checks them against buffers.
 */
#include "platform/media/format_description.h"

#include "platform/media/pixel_buffer.h"

namespace lumivane::platform {

std::shared_ptr<const FormatDescription> FormatDescription::createVideo(FourCC pixelFormat, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    return std::shared_ptr<const FormatDescription>(new FormatDescription(pixelFormat, width, height));
}

std::shared_ptr<const FormatDescription> FormatDescription::createForImageBuffer(const PixelBuffer& buffer) {
    return createVideo(buffer.pixelFormat(), buffer.width(), buffer.height());
}

// Row padding and attachments play no part, so buffers that differ only in those match the same
// description.
bool FormatDescription::matches(const PixelBuffer& buffer) const {
    return buffer.pixelFormat() == pixelFormat_ && buffer.width() == width_ && buffer.height() == height_;
}

}  // namespace lumivane::platform
