// What a korvane-mode command came to, in one word: its exit status for scripts and its
// name in JSON, both from one table.
#pragma once

#include "platform/display_mode.h"

namespace korvane {

enum ExitStatus : int {
  kExitDone = 0,
  kExitFailed = 1,      // the display refused or failed
  kExitUsage = 2,       // the command line is wrong
  kExitCannot = 3,      // this system cannot do it at all: no display, not supported, emulated
  kExitConnection = 4,  // the connection to the display was lost, or it stopped answering
};

enum class Kind {
  Done,
  // A switch's own kinds, as the display answered.
  Refused,
  BadMode,
  NeedsRestart,
  NotSupported,
  Emulated,
  Lost,
  TimedOut,
  // The tool's.
  Usage,
  NoDisplay,
  UnknownOutput,
  Failed,  // the last: kind.cpp's table has a row for each
};

// The exit status of a kind.
int StatusOf(Kind kind);
// The kind's name in a JSON failure ("bad_mode").
const char* JsonName(Kind kind);
// The kind that names a whole exit status where only the status is known (safe switching's
// failures): usage, no_display, lost or failed.
Kind KindOfStatus(int status);
// A switch result's kind as the tool's.
Kind KindOf(platform::SwitchKind kind);

}  // namespace korvane
