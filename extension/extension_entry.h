#pragma once

#include <memory>

#include "extension/extension_environment.h"
#include "extension/proxy_provider_source.h"

namespace lumivane::extension {

// The extension process's start: builds the provider source with no client queue and starts the
// provider service. The process then runs its main loop until the system ends it; the returned
// source must be kept for that long.
std::shared_ptr<ProxyProviderSource> startExtension(const ExtensionEnvironment& environment);

}  // namespace lumivane::extension
