// Names and descriptions of the neutral display values, for messages.
#include "platform/display_mode.h"

#include <cstdio>

namespace platform {

// No default label, so a compiler that warns about unhandled enumerators can name one left out. A
// value outside the enum falls to the "?" below.
const char* SwitchKindName(SwitchKind kind) {
  switch (kind) {
    case SwitchKind::Done: return "done";
    case SwitchKind::Refused: return "refused";
    case SwitchKind::BadMode: return "bad mode";
    case SwitchKind::NeedsRestart: return "needs restart";
    case SwitchKind::NotSupported: return "not supported";
    case SwitchKind::Emulated: return "emulated";
    case SwitchKind::Lost: return "lost";
    case SwitchKind::TimedOut: return "timed out";
  }
  return "?";
}

const char* SwitchLastsName(SwitchLasts lasts) {
  switch (lasts) {
    case SwitchLasts::UntilChangedBack: return "until changed back";
    case SwitchLasts::UntilProgramEnds: return "until the program ends";
    case SwitchLasts::Stored: return "stored";
  }
  return "?";
}

std::string DescribeMode(const DisplayMode& mode) {
  std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height);
  if (mode.bitsPerPixel) text += " " + std::to_string(*mode.bitsPerPixel) + " bpp";
  // A refresh of 0 is left out of the text instead of being printed as "0.00 Hz".
  if (mode.refreshMilliHz != 0) {
    char hertz[32];
    // Integer arithmetic cuts to hundredths and does not round: 59940 gives "59.94" and 59999
    // gives "59.99". The %02u keeps the zero of 60050, "60.05".
    std::snprintf(hertz, sizeof hertz, " @ %u.%02u Hz", mode.refreshMilliHz / 1000, (mode.refreshMilliHz % 1000) / 10);
    text += hertz;
  }
  return text;
}

}  // namespace platform
