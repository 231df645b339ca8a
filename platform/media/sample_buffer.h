#pragma once

#include <memory>

#include "platform/media/attachments.h"
#include "platform/media/format_description.h"
#include "platform/base/media_time.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::platform {

struct SampleTiming {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
};

// One media sample: usually a picture with its timing. Shared ownership; the sample keeps its
// pixel buffer alive. The sample attachments are thread-safe; everything else is fixed at creation.
class SampleBuffer {
public:
    // A ready sample over a picture; none when the buffer or description is missing or they
    // disagree on size or format.
    static std::shared_ptr<SampleBuffer> createReadyWithImageBuffer(std::shared_ptr<PixelBuffer> imageBuffer,
                                                                    std::shared_ptr<const FormatDescription> format,
                                                                    const SampleTiming& timing);
    // A sample that carries no picture (as other media or a marker sample would).
    static std::shared_ptr<SampleBuffer> createWithoutImage(const SampleTiming& timing);

    // A new sample sharing this one's picture, description and timing, with a copy of its
    // sample attachments.
    std::shared_ptr<SampleBuffer> copy() const;

    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return imageBuffer_; }
    const std::shared_ptr<const FormatDescription>& formatDescription() const { return format_; }
    MediaTime presentationTimeStamp() const { return timing_.presentationTimeStamp; }
    MediaTime decodeTimeStamp() const { return timing_.decodeTimeStamp; }
    MediaTime duration() const { return timing_.duration; }

    Attachments& sampleAttachments() { return attachments_; }
    const Attachments& sampleAttachments() const { return attachments_; }

private:
    SampleBuffer(std::shared_ptr<PixelBuffer> imageBuffer, std::shared_ptr<const FormatDescription> format,
                 const SampleTiming& timing)
        : imageBuffer_(std::move(imageBuffer)), format_(std::move(format)), timing_(timing) {}

    std::shared_ptr<PixelBuffer> imageBuffer_;
    std::shared_ptr<const FormatDescription> format_;
    SampleTiming timing_;
    Attachments attachments_;
};

}  // namespace lumivane::platform
