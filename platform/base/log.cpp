/*
 * Prints a last message and aborts the process.
 */
#include "platform/base/log.h"

#include <cstdio>
#include <cstdlib>

namespace lumivane::platform {

void fatalError(std::string_view message) {
    // The length is passed because a view needn't end in a null.
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace lumivane::platform
