// korvane-mode, the display-mode component's command line, as a function of its arguments
// and streams so that it runs the same on the Windows desktop, a real X server and the
// scripted display.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvane {

// An opened platform, or null and the kind of the failure: NotSupported when there is no
// display to be had, TimedOut when one is there and does not answer.
struct OpenedPlatform : std::shared_ptr<platform::Platform> {
  OpenedPlatform(std::shared_ptr<platform::Platform> platform,
                 platform::SwitchKind failure = platform::SwitchKind::NotSupported)
      : std::shared_ptr<platform::Platform>(std::move(platform)), failure(failure) {}
  OpenedPlatform(std::nullptr_t) : OpenedPlatform(std::shared_ptr<platform::Platform>()) {}
  platform::SwitchKind failure;
};

// Opens the platform whose display the tool works on, and sets others to one line per
// platform not in use, with why. On failure returns null with its kind and sets whyNot to
// one line per platform tried, saying why, without the program's name.
using DisplayOpener = std::function<OpenedPlatform(std::string& whyNot, std::vector<std::string>& others)>;

// The platform table's choice (KORVANE_PLATFORM, else the first that opens; none only
// when asked for by name).
OpenedPlatform OpenDisplayFromEnvironment(std::string& whyNot, std::vector<std::string>& others);

// --output NAME as every command takes it: an output's name, or its monitor's make, model
// and serial as `outputs` prints them. Selects that output on the display and sets chosen
// to its name; else false with whyNot (the names of the outputs included, or the display's
// own reason; display.Lost() tells a lost connection). names gets every output's name.
bool SelectRequestedOutput(platform::DisplaySystem& display, const std::string& wanted, std::string& chosen,
                           std::string& whyNot, std::vector<std::string>& names);

// Runs one command (args without the program name); returns the exit status: 0 success,
// 1 failure, 2 usage error. Output is UTF-8. The opener is called only by the commands
// that need a display, and the platform it gives is installed for the run only.
int RunModeTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DisplayOpener& openDisplay);

}  // namespace korvane
