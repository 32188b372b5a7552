// What the running program is, on systems other than Windows (whatever the display).
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

// RESOURCE_NAME first: X11 programs let the user name their resources so.
std::string ProgramName() {
  if (const char* name = std::getenv("RESOURCE_NAME"); name && *name) return name;
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    std::string full(path, static_cast<std::size_t>(length));
    return full.substr(full.find_last_of('/') + 1);
  }
  return "korvane";
}

std::optional<std::span<const std::uint8_t>> FindProgramResource(std::string_view) { return std::nullopt; }

}  // namespace platform
