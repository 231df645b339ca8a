#pragma once

#include "platform/shell_texts.h"

namespace lumivane::sim {

// The shell's texts as the system the app was first made for words them.
platform::ShellTexts simShellTexts();

}  // namespace lumivane::sim
