/*
 * Hands a BGRA picture's own rows to libpng's simplified write API, so no second pixel array is
 * built on the way to the file.
 */
#include "demo/png_snapshot.h"

#include <png.h>

namespace lumivane::demo {

bool writePng(platform::PixelBuffer& picture, const std::string& path) {
    if (picture.pixelFormat() != platform::pixel_format::bgra) return false;
    // Held until return, because libpng reads straight from the base address.
    platform::PixelBufferLock lock(picture);
    const uint8_t* base = picture.baseAddress();
    if (base == nullptr) return false;

    // Zeroed with the version set, as libpng demands before any png_image call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width());
    image.height = static_cast<png_uint_32>(picture.height());
    image.format = PNG_FORMAT_BGRA;
    // The stride counts 8-bit components, that is bytes.
    const auto stride = static_cast<png_int_32>(picture.bytesPerRow());
    const int written = png_image_write_to_file(&image, path.c_str(), 0, base, stride, nullptr);
    png_image_free(&image);
    return written != 0;
}

}  // namespace lumivane::demo
