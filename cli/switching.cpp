#include "switching.h"

#include "platform/display_policy.h"
#include "platform/platform.h"

namespace korvane {
namespace {

// A failure without words of its own says its kind.
platform::SwitchResult Explained(platform::SwitchResult result) {
  if (!result.Done() && result.reason.empty()) result.reason = platform::SwitchKindName(result.kind);
  return result;
}

}  // namespace

std::optional<platform::SwitchResult> TakeAdapterResult() { return platform::CurrentPlatform().Shape().TakeLastResult(); }

platform::LONG ChangeThroughAdapter(platform::DEVMODEA record) {
  TakeAdapterResult();
  return platform::ChangeDisplaySettingsA(&record, 0);
}

platform::SwitchResult SwitchCustom(platform::DisplaySystem& display, int width, int height, std::uint32_t milliHz) {
  return Explained(display.SwitchCustom(width, height, milliHz));
}

platform::SwitchResult SwitchBack(platform::DisplaySystem& display, const platform::DisplayMode& saved) {
  return platform::SwitchBack(display, saved);
}

}  // namespace korvane
