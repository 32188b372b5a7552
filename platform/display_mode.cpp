// Names and descriptions of the neutral display values, for messages.
#include "platform/display_mode.h"

#include <cstdio>

namespace platform {

// Turns neutral display values into short text for messages: fixed words for the two enums, and
// for a mode a line such as 1920x1080 32 bpp @ 59.94 Hz, whose rate HertzText writes.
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

std::string HertzText(std::uint32_t milliHz) {
  // Adding 5 before dividing by 10 rounds to the nearest hundredth: 59940 gives 5994, shown as
  // 59.94, and 59999 gives 6000, shown as 60.00. The sum is 64 bits wide so that the largest rates
  // do not wrap.
  const std::uint64_t hundredths = (std::uint64_t{milliHz} + 5) / 10;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}

std::string DescribeMode(const DisplayMode& mode) {
  std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height);
  if (mode.bitsPerPixel) text += " " + std::to_string(*mode.bitsPerPixel) + " bpp";
  // A rate of 0 is left out rather than shown as 0.00 Hz.
  if (mode.refreshMilliHz != 0) text += " @ " + HertzText(mode.refreshMilliHz) + " Hz";
  return text;
}

}  // namespace platform
