/*
 * Builds the source first, since the framework's service is started with the provider that source
 * holds.
 */
#include "extension/extension_entry.h"

namespace lumivane::extension {

std::shared_ptr<ProxyProviderSource> startExtension(const ExtensionEnvironment& environment) {
    auto source = ProxyProviderSource::create(nullptr, environment);
    environment.framework->startService(source->provider());
    return source;
}

}  // namespace lumivane::extension
