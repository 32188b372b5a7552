// Every way korvane-mode switches the display, in one place: through the Windows-shaped
// adapter under the component (set TEXT, set --refresh), and straight to the display for
// what the component cannot name (set --custom, the put-backs of safe switching).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/windows_shape.h"
#include "platform/display_system.h"

namespace korvane {

// The result of the adapter's last change since the last ask; none when nothing changed.
std::optional<platform::SwitchResult> TakeAdapterResult();
// Switches to record through the adapter, with nothing of an earlier change left to ask
// for; the adapter's code.
platform::LONG ChangeThroughAdapter(platform::DEVMODEA record);

// set --custom: a mode made for the display of this size and refresh. A failure without
// a reason of the display's own says its kind, as the put-backs' do.
platform::SwitchResult SwitchCustom(platform::DisplaySystem& display, int width, int height, std::uint32_t milliHz);
// Puts a saved mode back on its output: platform::SwitchBack (display_policy.h).
platform::SwitchResult SwitchBack(platform::DisplaySystem& display, const platform::DisplayMode& saved);

}  // namespace korvane
