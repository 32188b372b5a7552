// The display devices of the Windows desktop and their monitors (private to platform/win32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/configuration.h"

namespace platform::win32 {

// Every display device of the desktop in the system's order, mirroring drivers left out:
// name, the monitor's make, model and serial, attached, primary. Modes and positions are
// the caller's (they come through the display calls its tests watch).
std::vector<OutputInfo> DisplayDevices();
// The name of the primary display device; empty when the system names none.
std::string PrimaryDevice();
// The exact refresh of the mode a display device shows now, in millihertz, from
// QueryDisplayConfig; 0 where the system has no such call or does not say.
std::uint32_t ExactRefreshMilliHz(const std::string& device);

}  // namespace platform::win32
