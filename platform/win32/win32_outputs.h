// The display devices of the Windows desktop and their monitors (private to platform/win32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout_plan.h"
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

// How far the system's SetDisplayConfig goes, asked once: missing before Windows 7; a
// stub that answers success to anything and applies nothing (Wine's, which also ignores
// CDS_SET_PRIMARY: the X server's primary stays primary); or the real call.
enum class DisplayConfigCall { Missing, Stub, Real };
DisplayConfigCall SetDisplayConfigCall();

// The steps in one SetDisplayConfig over the paths and modes QueryDisplayConfig gives,
// applied (SDC_APPLY) or only validated (SDC_VALIDATE), never saved to the system's
// database. ERROR_SUCCESS (0), else the system's code, with whyNot naming the call.
long SetDisplayConfigSteps(const std::vector<DeviceStep>& steps, bool validateOnly, std::string& whyNot);

}  // namespace platform::win32
