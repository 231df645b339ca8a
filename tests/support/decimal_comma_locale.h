#pragma once

#include <clocale>
#include <string>

namespace lumivane::testing {

// Switches the process's numeric locale to one that writes decimals with a comma (as the UI
// toolkit does from the user's environment) for the scope's life, then restores the one before.
// `active()` is false when the system has no such locale; the test should skip then.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) previous_ = current;
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point == std::string(",")) {
                active_ = true;
                return;
            }
        }
        std::setlocale(LC_ALL, previous_.c_str());
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string previous_ = "C";
    bool active_ = false;
};

}  // namespace lumivane::testing
