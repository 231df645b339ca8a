/*
 * Hands frames to one display surface, wrapping each in a new sample buffer around the same
 * picture, so that the mark for immediate display is set on the copy and the caller's frame keeps
 * its own attachments and timing.
 */
#include "app/framepath/preview_relay.h"

namespace lumivane::framepath {

void PreviewRelay::attach(std::shared_ptr<platform::DisplaySurface> surface) {
    std::lock_guard guard(lock);
    // Without this return, attaching the current surface again would flush it and blank the
    // picture it shows.
    if (surface == layer) return;
    if (layer) layer->flushAndRemoveImage();
    layer = std::move(surface);
}

void PreviewRelay::show(const std::shared_ptr<platform::SampleBuffer>& frame) {
    std::lock_guard guard(lock);
    if (!layer || !frame) return;
    auto copy = displayCopy(*frame);
    if (!copy) return;
    if (layer->status() == platform::DisplaySurface::Status::failed) layer->flush();
    layer->enqueue(std::move(copy));
}

void PreviewRelay::removeImage() {
    std::lock_guard guard(lock);
    if (layer) layer->flushAndRemoveImage();
}

std::shared_ptr<platform::SampleBuffer> PreviewRelay::displayCopy(const platform::SampleBuffer& frame) {
    if (!frame.imageBuffer() || !frame.formatDescription()) return nullptr;
    auto copy = platform::SampleBuffer::createReadyWithImageBuffer(
        frame.imageBuffer(), frame.formatDescription(),
        {frame.duration(), frame.presentationTimeStamp(), platform::MediaTime::invalidTime()});
    if (copy) copy->sampleAttachments().set(platform::attachment_key::displayImmediately, true);
    return copy;
}

}  // namespace lumivane::framepath
