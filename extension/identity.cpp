/*
 * Takes the app's identifier from a build macro and derives the extension's by appending a suffix.
 */
#include "extension/identity.h"

namespace lumivane::extension {

std::string_view appBundleIdentifier() { return LUMIVANE_APP_BUNDLE_ID; }

std::string extensionBundleIdentifier(std::string_view appBundleID) { return std::string(appBundleID) + ".Extension"; }

}  // namespace lumivane::extension
