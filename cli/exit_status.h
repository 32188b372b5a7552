// korvane-mode's exit statuses, one meaning each, for scripts.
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

inline int ExitStatusOf(platform::SwitchKind kind) {
  switch (kind) {
    case platform::SwitchKind::Done: return kExitDone;
    case platform::SwitchKind::NotSupported:
    case platform::SwitchKind::Emulated: return kExitCannot;
    case platform::SwitchKind::Lost:
    case platform::SwitchKind::TimedOut: return kExitConnection;
    case platform::SwitchKind::Refused:
    case platform::SwitchKind::BadMode:
    case platform::SwitchKind::NeedsRestart: break;
  }
  return kExitFailed;
}

}  // namespace korvane
