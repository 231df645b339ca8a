/*
 * Formats a double in fixed notation with std::to_chars, which ignores the locale.
 */
#include "platform/base/number_text.h"

#include <charconv>
#include <cmath>

namespace lumivane::platform {

std::string fixedText(double value, int digits) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point.
    char text[320 + 64];
    // With 60 digits at most, a sign, 309 digits, the point and the fraction take 371 of the 384
    // characters.
    const int precision = digits < 0 ? 0 : digits > 60 ? 60 : digits;
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    return std::string(text, result.ptr);
}

}  // namespace lumivane::platform
