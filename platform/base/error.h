#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumivane::platform {

// An error as the system reports it: a domain, a code and its localized description.
struct Error {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;

    friend bool operator==(const Error&, const Error&) = default;
};

// Outcome of a call that only succeeds or fails: none on success.
using Status = std::optional<Error>;

}  // namespace lumivane::platform
