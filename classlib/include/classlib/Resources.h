// Data resources carried in the executable, found by name (the stored layouts, icons).
// korvane_add_resource() in CMake compiles or embeds a file and registers it at start; on
// Windows they are the executable's own RCDATA resources, compiled in by windres.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "classlib/SysUtils.h"

namespace vcl {

// Raised by LoadResource: "Resource <name> not found".
class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

// Makes data known under name; data must stay valid for the program's life (the
// generated sources pass static arrays). Registering a name again replaces the data.
// Returns true, so that a generated source can call it from a static initialiser.
bool RegisterResource(std::string_view name, std::span<const std::uint8_t> data);
// Names compare without regard to ASCII letter case, as resource names of the original
// platform do.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name);
// As FindResource; raises EResNotFound when there is no such resource.
std::span<const std::uint8_t> LoadResource(std::string_view name);

}  // namespace vcl
