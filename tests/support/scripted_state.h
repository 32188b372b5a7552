// A scripted display kept in a file, so that several korvane-mode processes (a guarded
// switch, its detached guard, a revert, the program a run starts) share one display, as
// they share a real one: each opens the file's display, and writes it back after every
// change. Only the layout is kept: outputs, their modes, what each shows and where.
#pragma once

#include <memory>
#include <string>

#include "platform/scripted_display.h"

namespace testsupport {

// The display in the file at path; null and why when it cannot be read.
std::shared_ptr<platform::ScriptedDisplay> LoadScriptedDisplay(const std::string& path, std::string& why);
// Writes the display to path in one step (a new file renamed over it), the output in use
// first, the others by name; false and why when it cannot.
bool SaveScriptedDisplay(platform::ScriptedDisplay& display, const std::string& path, std::string& why);

// The file the test program korvane-mode-scripted works on.
inline constexpr const char kScriptedStateVariable[] = "KORVANE_SCRIPTED_STATE";

}  // namespace testsupport
