/*
 * Makes samples that tie a picture to its description and timing, or carry timing alone, and
 * copies them without duplicating pixels.
 */
#include "platform/media/sample_buffer.h"

namespace lumivane::platform {

std::shared_ptr<SampleBuffer> SampleBuffer::createReadyWithImageBuffer(std::shared_ptr<PixelBuffer> imageBuffer,
                                                                       std::shared_ptr<const FormatDescription> format,
                                                                       const SampleTiming& timing) {
    if (!imageBuffer || !format || !format->matches(*imageBuffer)) return nullptr;
    return std::shared_ptr<SampleBuffer>(new SampleBuffer(std::move(imageBuffer), std::move(format), timing));
}

std::shared_ptr<SampleBuffer> SampleBuffer::createWithoutImage(const SampleTiming& timing) {
    return std::shared_ptr<SampleBuffer>(new SampleBuffer(nullptr, nullptr, timing));
}

std::shared_ptr<SampleBuffer> SampleBuffer::copy() const {
    auto copied = std::shared_ptr<SampleBuffer>(new SampleBuffer(imageBuffer_, format_, timing_));
    // The attachments are copied, so later changes to one sample's set leave the other's alone.
    // The pixel buffer is shared: pixels written through one sample show in both.
    copied->attachments_ = attachments_;
    return copied;
}

}  // namespace lumivane::platform
