// korvane-mode's safe switching: a switch that comes back by itself unless confirmed
// (set --confirm, confirm, revert), a program run in a mode that is put back when it ends
// (run), and the mode put back after any crash (restore), all through the journal.
//
// Decisions a caller should know:
// - The guard of `set --confirm` is korvane-mode itself, started again detached; it holds
//   no connection to the display while it waits and opens a new one at the deadline.
// - A second `set --confirm` while one waits takes it over: the mode to come back to stays
//   the one from before the first (the last mode anybody confirmed), the new deadline
//   counts, and the first guard ends without switching. Nothing flickers in between.
// - A guard woken before its deadline (confirm, revert, a take-over, or a signal) looks
//   at the journal: when its switch still waits for confirmation it puts the mode back at
//   once, since a pending switch must never be left without its guard.
// - While `run` waits for its program, the journal names it; a `set --confirm` or a
//   second `run` meanwhile is refused (the run's mode would be lost), plain `set` is not.
// - On a terminal (standard input and error, this process in its foreground) and without
//   --json, `set --confirm` also asks "Keep this layout? [y/N]", counting the seconds
//   down: y or yes confirms, anything else, the end of the input, a hang-up or a stop
//   signal reverts at once. It lets the journal and the display go while it asks, and
//   its answer acts only on the switch its own guard still guards; the guard reverts
//   when nobody answers or the asking process dies.
// - A journal that cannot be read as one (damaged, truncated, foreign, of another version)
//   or that names another display stops every command here with a clear error before
//   anything is switched or run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "display_opener.h"
#include "outcome.h"

namespace korvane {

// True for the commands below: confirm, revert, restore, run, set with --confirm, and the
// guard's own command.
bool IsSafeSwitchCommand(const std::vector<std::string>& args);

// Runs one of them (args without the program name). sayNow is given the outcome so far
// just before run starts its program, or set --confirm asks on the terminal, for what it
// says until then.
Outcome RunSafeSwitchCommand(const std::vector<std::string>& args, const DisplayOpener& openDisplay,
                             const std::function<void(Outcome&)>& sayNow);

}  // namespace korvane
