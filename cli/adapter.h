// The one place korvane-mode asks the Windows-shaped adapter under the component itself:
// what its last change came to, and a change to one of the component's records.
#pragma once

#include <optional>

#include "platform/display.h"

namespace korvane {

// The result of the adapter's last change since the last ask; none when nothing changed.
std::optional<platform::SwitchResult> TakeAdapterResult();
// Switches to record through the adapter, with nothing of an earlier change left to ask
// for; the adapter's code.
platform::LONG ChangeThroughAdapter(platform::DEVMODEA record);

}  // namespace korvane
