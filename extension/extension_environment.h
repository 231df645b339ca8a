#pragma once

#include <memory>
#include <string>

#include "extension/identity.h"
#include "platform/camera_extension.h"
#include "platform/format_description.h"
#include "platform/host_clock.h"
#include "platform/log.h"
#include "platform/pixel_buffer.h"
#include "platform/serial_queue.h"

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
