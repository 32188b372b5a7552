// The in-memory display most tests start from: a screen showing one mode and a driver
// mode list.
#pragma once

#include <memory>
#include <vector>

#include "platform/scripted_display.h"

namespace testsupport {

// A scripted display showing width x height at bitsPerPixel and listing these records;
// not yet installed as the display backend.
std::shared_ptr<platform::ScriptedDisplay> ScriptedScreen(platform::LONG width, platform::LONG height,
                                                          platform::LONG bitsPerPixel,
                                                          std::vector<platform::DEVMODEA> modes);

}  // namespace testsupport
