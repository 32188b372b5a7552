// How korvane-mode gets the display it works on: from the platform table, or from a
// test's own display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvane {

// An opened platform, or null and the kind of the failure: NotSupported when there is no
// display to be had, TimedOut when one is there and does not answer.
struct OpenedPlatform : std::shared_ptr<platform::Platform> {
  OpenedPlatform(std::shared_ptr<platform::Platform> platform,
                 platform::SwitchKind failure = platform::SwitchKind::NotSupported)
      : std::shared_ptr<platform::Platform>(std::move(platform)), failure(failure) {}
  OpenedPlatform(std::nullptr_t) : OpenedPlatform(std::shared_ptr<platform::Platform>()) {}
  platform::SwitchKind failure;
};

// Opens the platform whose display the tool works on, and sets others to one line per
// platform not in use, with why. On failure returns null with its kind and sets whyNot to
// one line per platform tried, saying why, without the program's name.
using DisplayOpener = std::function<OpenedPlatform(std::string& whyNot, std::vector<std::string>& others)>;

// The platform table's choice (KORVANE_PLATFORM, else the first that opens; none only
// when asked for by name).
OpenedPlatform OpenDisplayFromEnvironment(std::string& whyNot, std::vector<std::string>& others);

}  // namespace korvane
