#pragma once

#include <string>

namespace lumivane::platform {

// Decimal texts that read the same whatever the process locale says (a decimal point, an ASCII
// hyphen-minus, no grouping): the texts the system shows and writes never follow the user's
// locale, which the UI toolkit sets for the whole process. Any thread.

// `value` rounded to `digits` digits after the point, as printf's "%.<digits>f" would write it in
// the "C" locale: 15.6, -1.5, 1.50. Not-a-number and infinities give "nan", "inf" and "-inf".
std::string fixedText(double value, int digits);

}  // namespace lumivane::platform
