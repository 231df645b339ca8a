#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::platform {

// A modal question to the user: a message, an informative text and buttons in their order. The
// first button is the default one; `destructiveButton` marks one as destroying something.
struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
    std::optional<size_t> destructiveButton;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// Shows alerts modally and answers which button was chosen. Main queue only.
class Alerts {
public:
    virtual ~Alerts() = default;
    // The index of the chosen button in `alert.buttons`; an index past the last one when the alert
    // was dismissed without choosing.
    virtual size_t runModal(const Alert& alert) = 0;
};

}  // namespace lumivane::platform
