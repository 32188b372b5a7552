// The short list of platforms and the one in use.
#include "platform/platform.h"

#include <cmath>
#include <cstdlib>

#include "platform_internal.h"

namespace platform {
namespace {

std::shared_ptr<Platform>& Installed() {
  static std::shared_ptr<Platform> platform;
  return platform;
}

// The system's own when it opens, else none, whose windows then fail as the system's would.
std::shared_ptr<Platform> Choose() {
  std::string whyNot, windowsWhyNot;
  if (auto own = OpenOwnSystemPlatform(whyNot, windowsWhyNot)) return own;
  return MakeNonePlatform(windowsWhyNot);
}

}  // namespace

Platform& CurrentPlatform() {
  auto& platform = Installed();
  if (!platform) platform = Choose();
  return *platform;
}

void SetPlatform(std::shared_ptr<Platform> platform) { Installed() = std::move(platform); }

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

std::shared_ptr<Platform> OpenSystemPlatform(std::string& whyNot) {
  std::string windowsWhyNot;
  return OpenOwnSystemPlatform(whyNot, windowsWhyNot);
}

}  // namespace platform
