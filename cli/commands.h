// korvane-mode's commands that switch nothing safely, each filling one outcome: list,
// current, outputs, info, set (TEXT, --refresh, --custom) on an open display; parse, --help
// and --version without one.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "display_opener.h"
#include "outcome.h"

namespace korvane {

// --output NAME as every command takes it: an output's name, or its monitor's make, model
// and serial as `outputs` prints them. Selects that output on the display and sets chosen
// to its name; else false with whyNot (the names of the outputs included, or the display's
// own reason; display.Lost() tells a lost connection). names gets every output's name.
bool SelectRequestedOutput(platform::DisplaySystem& display, const std::string& wanted, std::string& chosen,
                           std::string& whyNot, std::vector<std::string>& names);

// The commands that need no display: --help, -h, --version, parse. False for the others.
bool RunWithoutDisplay(const Options& options, Outcome& outcome);

// Reads the command line and runs its command, from opening the display on.
Outcome RunCommand(const std::vector<std::string>& args, const DisplayOpener& openDisplay);

// Opens the display (KORVANE_CONNECT_TIMEOUT read first); null with the failure filled in
// when none opens. others gets the platforms not in use.
OpenedPlatform OpenForCommand(const DisplayOpener& openDisplay, std::vector<std::string>& others, Outcome& outcome);

// Runs one of the other commands on an open display, installed for the run only. What a
// display answers after its connection broke is no answer: the outcome is then the lost
// connection alone.
Outcome RunOnDisplay(const Options& options, const OpenedPlatform& opened, const std::vector<std::string>& others);

}  // namespace korvane
