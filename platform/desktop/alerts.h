#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::platform {

// A modal question to the user: a message, an informative text and buttons in their order. The
// first button is the default one unless it is the destructive one; `destructiveButton` marks one
// as destroying something, and `cancelButton` the one that leaves everything as it is, which
// closing the alert without choosing (Escape, the window's close button) chooses.
struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
    std::optional<size_t> destructiveButton;
    std::optional<size_t> cancelButton;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// Shows alerts modally and answers which button was chosen. Main queue only.
class Alerts {
public:
    virtual ~Alerts() = default;
    // The index of the chosen button in `alert.buttons`. An alert closed without choosing answers
    // its cancel button (its only button when it has one), else an index past the last one.
    virtual size_t runModal(const Alert& alert) = 0;
};

}  // namespace lumivane::platform
