// korvane-mode's commands that switch nothing safely, each filling one outcome: list,
// current, outputs, info, set (TEXT, --refresh, --custom) on an open display; parse, --help
// and --version without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "display_opener.h"
#include "outcome.h"

namespace korvane {

// --output NAME as every command takes it: an output's name, or its monitor's make, model
// and serial as `outputs` prints them. Selects that output on the display and sets chosen
// to its name; else false with whyNot (the names of the outputs included, or the display's
// own reason; display.Lost() tells a lost connection). names gets every output's name;
// connectors, when an identity names more than one output, the names of those.
bool SelectRequestedOutput(platform::DisplaySystem& display, const std::string& wanted, std::string& chosen,
                           std::string& whyNot, std::vector<std::string>& names,
                           std::vector<std::string>* connectors = nullptr);

// The outputs whose monitor is identity (as `outputs` prints it); none for an empty one.
std::vector<std::string> SameMonitor(platform::DisplaySystem& display, const std::string& identity);

// The component's mode text of a mode (UTF-8).
std::string ModeTextOf(const platform::DisplayMode& mode);

// The outputs as `outputs` shows them: one line each, or "outputs" in the document.
void ShowOutputs(const std::vector<platform::OutputInfo>& outputs, Outcome& o);

// The mode TEXT names among the modes of the output in use, picked as set picks it (at
// the refresh milliHz, typed with decimals, when given) but not switched to; false after
// failing as set fails for that text.
bool ResolveSetMode(platform::DisplaySystem& display, const std::string& text, std::optional<std::uint32_t> milliHz,
                    int decimals, platform::DisplayMode& mode, Outcome& o);

// The commands that need no display: --help, -h, --version, parse. False for the others.
bool RunWithoutDisplay(const Options& options, Outcome& outcome);

// Reads the command line and runs its command, from opening the display on.
Outcome RunCommand(const std::vector<std::string>& args, const DisplayOpener& openDisplay);

// Opens the display (KORVANE_CONNECT_TIMEOUT read first); null with the failure filled in
// when none opens. others gets the platforms not in use.
OpenedPlatform OpenForCommand(const DisplayOpener& openDisplay, std::vector<std::string>& others, Outcome& outcome);

// The display stopped answering or is gone: that alone is the outcome, for every command.
Outcome ConnectionGone(platform::DisplaySystem& display, bool json);
// Runs one of the other commands on an open display, installed for the run only. What a
// display answers after its connection broke is no answer: the outcome is then the lost
// connection alone.
Outcome RunOnDisplay(const Options& options, const OpenedPlatform& opened, const std::vector<std::string>& others);

}  // namespace korvane
