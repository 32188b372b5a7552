// The policy every display shares, over the neutral interface.
#include "platform/display_policy.h"

#include <string>

namespace platform {

bool SameMode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.refreshMilliHz == b.refreshMilliHz &&
         a.interlaced == b.interlaced && (!a.bitsPerPixel || !b.bitsPerPixel || *a.bitsPerPixel == *b.bitsPerPixel);
}

SwitchResult GoBackTo(DisplaySystem& display, const DisplayMode& saved) {
  DisplayMode wanted = saved;
  if (!saved.native) {
    for (const DisplayMode& listed : display.Modes()) {
      if (SameMode(listed, saved)) {
        wanted = listed;
        break;
      }
    }
  }
  SwitchResult result = display.Switch(wanted);
  if (!result.Done() && result.reason.empty()) result.reason = SwitchKindName(result.kind);
  return result;
}

SwitchResult SwitchBack(DisplaySystem& display, const DisplayMode& saved) {
  if (!saved.output.empty()) {
    std::string whyNot;
    if (!display.SelectOutput(saved.output, whyNot)) return {SwitchKind::Refused, whyNot, std::nullopt};
  }
  return GoBackTo(display, saved);
}

}  // namespace platform
