/*
 * Creates real pixel buffers from an altered copy of the request, counting those that succeed.
 */
#include "platform/sim/sim_pixel_buffer_allocator.h"

namespace lumivane::sim {

std::shared_ptr<platform::PixelBuffer> SimPixelBufferAllocator::create(const platform::PixelBufferSpec& spec) {
    if (failing_) return nullptr;
    platform::PixelBufferSpec actual = spec;
    actual.extraBytesPerRow += extraBytesPerRow_;
    // Can only withdraw addressability, never grant it against the spec.
    actual.addressable = actual.addressable && addressable_;
    auto buffer = platform::PixelBuffer::create(actual);
    if (buffer) ++created_;
    return buffer;
}

}  // namespace lumivane::sim
