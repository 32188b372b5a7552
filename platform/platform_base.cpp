// What every platform shares, apart from the table: the Platform base and the connection
// timeout. Kept out of platform.cpp so that a backend's module carries no table.
#include <cmath>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows_shape.h"

namespace platform {

Platform::Platform() = default;
Platform::~Platform() = default;

WindowsShapedDisplay& Platform::Shape() {
  // The platform outlives its shape, which holds its display without owning it.
  if (!shape_) shape_ = WindowsShape(std::shared_ptr<DisplaySystem>(std::shared_ptr<void>(), &Display()));
  return *shape_;
}

std::optional<double> ConnectTimeoutSeconds(std::string* whyNot) {
  const char* text = std::getenv("KORVANE_CONNECT_TIMEOUT");
  if (text == nullptr || *text == '\0') return kDefaultConnectSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end == '\0' && std::isfinite(seconds) && seconds >= kMinConnectSeconds && seconds <= kMaxConnectSeconds)
    return seconds;
  if (whyNot != nullptr)
    *whyNot = std::string("KORVANE_CONNECT_TIMEOUT must be a number of seconds from 0.001 to 3600, not '") + text + "'";
  return std::nullopt;
}

}  // namespace platform
