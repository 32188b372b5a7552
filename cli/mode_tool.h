// korvane-mode, the display-mode component's command line, as a function of its arguments
// and streams so that it runs the same on the Windows desktop, a real X server and the
// scripted display.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "display_opener.h"

namespace korvane {

// Runs one command (args without the program name): chooses it, runs it and writes its
// outcome once; returns the exit status (kind.h). Output is UTF-8. The opener is called
// only by the commands that need a display, and the platform it gives is installed for the
// run only.
int RunModeTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DisplayOpener& openDisplay);

}  // namespace korvane
