/*
 * Passes pixel buffers to the plain description factory, or while failing counts the request and
 * returns null instead.
 */
#include "platform/sim/sim_format_description_maker.h"

namespace lumivane::sim {

std::shared_ptr<const platform::FormatDescription> SimFormatDescriptionMaker::createForImageBuffer(
    const platform::PixelBuffer& buffer) {
    if (failing_) {
        ++refused_;
        return nullptr;
    }
    return platform::FormatDescription::createForImageBuffer(buffer);
}

}  // namespace lumivane::sim
