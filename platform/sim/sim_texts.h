#pragma once

#include "platform/platform_texts.h"

namespace lumivane::sim {

// The simulated system's wording: that of the desktop system the app was first made for.
const platform::PlatformTexts& simTexts();

}  // namespace lumivane::sim
