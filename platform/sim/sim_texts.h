#pragma once

#include "platform/desktop/platform_texts.h"

namespace lumivane::sim {

// The simulated system's wording: that of the desktop system the app was first made for.
const platform::PlatformTexts& simTexts();

}  // namespace lumivane::sim
