#pragma once

#include <atomic>
#include <memory>

#include "platform/media/format_description.h"

namespace lumivane::sim {

// The simulated system's format descriptions: as the plain ones, or refused while a test asks.
// Any thread.
class SimFormatDescriptionMaker final : public platform::FormatDescriptionMaker {
public:
    std::shared_ptr<const platform::FormatDescription> createForImageBuffer(const platform::PixelBuffer& buffer) override;

    void setFailing(bool failing) { failing_ = failing; }
    size_t refusedCount() const { return refused_; }

private:
    std::atomic<bool> failing_ = false;
    std::atomic<size_t> refused_ = 0;
};

}  // namespace lumivane::sim
