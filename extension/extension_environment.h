#pragma once

#include <memory>
#include <string>

#include "extension/identity.h"
#include "platform/camera_extension/camera_extension.h"
#include "platform/media/format_description.h"
#include "platform/base/host_clock.h"
#include "platform/base/log.h"
#include "platform/media/pixel_buffer.h"
#include "platform/base/serial_queue.h"

namespace lumivane::extension {

// The platform pieces the extension is built on. The composition root (the process entry, a test
// fixture, the demo) picks them.
struct ExtensionEnvironment {
    std::shared_ptr<platform::camext::Framework> framework;
    std::shared_ptr<platform::QueueFactory> queues;
    std::shared_ptr<platform::HostClock> clock;
    std::shared_ptr<platform::Log> log;
    std::shared_ptr<platform::PixelBufferAllocator> pixelBuffers;
    std::string appBundleID = std::string(appBundleIdentifier());
    // Describes the pictures the extension sends itself; none: the plain descriptions.
    std::shared_ptr<platform::FormatDescriptionMaker> formatDescriptions = nullptr;
};

}  // namespace lumivane::extension
