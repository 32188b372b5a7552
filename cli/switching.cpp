/*
 * Switches the display either through the adapter, which returns a code and leaves its result to
 * be taken afterwards, or directly, returning the result itself.
 */
#include "switching.h"

#include "platform/display_policy.h"
#include "platform/platform.h"

namespace korvane {

std::optional<platform::SwitchResult> TakeAdapterResult() { return platform::CurrentPlatform().Shape().TakeLastResult(); }

// Any earlier result is dropped first, or a later TakeAdapterResult could pass it off as this
// change's.
platform::LONG ChangeThroughAdapter(platform::DEVMODEA record) {
  TakeAdapterResult();
  return platform::ChangeDisplaySettingsA(&record, 0);
}

platform::SwitchResult SwitchCustom(platform::DisplaySystem& display, int width, int height, std::uint32_t milliHz) {
  return platform::Explained(display.SwitchCustom(width, height, milliHz));
}

platform::SwitchResult SwitchBack(platform::DisplaySystem& display, const platform::DisplayMode& saved) {
  return platform::SwitchBack(display, saved);
}

}  // namespace korvane
