#pragma once

namespace lumivane::demo {

// Installs the app's install tree into a temporary home (the move offer from a download), turns
// the login item on and uninstalls it again, printing each alert, the autostart entry and what was
// removed. The real Linux backends run on the temporary home; alerts are answered by a script.
// The download is the build's staged install tree. False when a step did not do what it should.
bool runInstallTour();

}  // namespace lumivane::demo
