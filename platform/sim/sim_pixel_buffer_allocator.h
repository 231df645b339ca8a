#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/media/pixel_buffer.h"

namespace lumivane::sim {

// The simulated system's buffer allocator: pads rows, withholds the base address or refuses to
// make buffers, as a test asks. Any thread.
class SimPixelBufferAllocator final : public platform::PixelBufferAllocator {
public:
    std::shared_ptr<platform::PixelBuffer> create(const platform::PixelBufferSpec& spec) override;

    void setExtraBytesPerRow(size_t extra) { extraBytesPerRow_ = extra; }
    void setAddressable(bool addressable) { addressable_ = addressable; }
    void setFailing(bool failing) { failing_ = failing; }
    size_t createdCount() const { return created_; }

private:
    std::atomic<size_t> extraBytesPerRow_ = 0;
    std::atomic<bool> addressable_ = true;
    std::atomic<bool> failing_ = false;
    std::atomic<size_t> created_ = 0;
};

}  // namespace lumivane::sim
