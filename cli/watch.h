// korvane-mode watch: stays in the foreground (for a service manager) and, each time the
// set of connected monitors changes and has then been still for a settle time, applies the
// profile made for exactly those monitors, if one matches best. It waits on the display's
// own events, so it costs nothing while nothing changes; SIGTERM, SIGINT and SIGHUP end it
// at once, between two steps of the system (an apply under way ends first).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "display_opener.h"
#include "outcome.h"

namespace korvane {

bool IsWatchCommand(const std::vector<std::string>& args);

// Runs `watch [--settle SECONDS]` (args without the program name); say is given each line
// for people as it happens (standard error), and each also goes to the system log.
Outcome RunWatch(const std::vector<std::string>& args, const DisplayOpener& openDisplay,
                 const std::function<void(const std::string& line)>& say);

}  // namespace korvane
