// The platform table and the one platform in use.
#include "platform/platform.h"

#include <cmath>
#include <cstdlib>

#include "platform/windows_shape.h"
#include "platform_internal.h"

namespace platform {
namespace {

constexpr PlatformEntry kTable[] = {
#ifdef _WIN32
    {"win32", &OpenWin32Platform},
#endif
#ifdef KORVANE_HAVE_GNOME
    {"gnome", &OpenGnomePlatform},
#endif
#ifdef KORVANE_HAVE_WAYLAND
    {"wayland", &OpenWaylandPlatform},
#endif
#ifdef KORVANE_HAVE_X11
    {"x11", &OpenX11PlatformOnDisplay},
#endif
    {"none", &OpenNonePlatform},
};

std::shared_ptr<Platform>& Installed() {
  static std::shared_ptr<Platform> platform;
  return platform;
}

// KORVANE_PLATFORM, or empty when unset.
std::string Forced() {
  const char* name = std::getenv("KORVANE_PLATFORM");
  return name != nullptr ? name : "";
}

const PlatformEntry* Find(const std::string& name) {
  for (const PlatformEntry& entry : kTable)
    if (name == entry.name) return &entry;
  return nullptr;
}

std::string UnknownPlatform(const std::string& name) {
  std::string known;
  for (const PlatformEntry& entry : kTable) known += std::string(known.empty() ? "" : ", ") + entry.name;
  return "KORVANE_PLATFORM names no platform of this build: '" + name + "' (known: " + known + ")";
}

struct Choice {
  std::shared_ptr<Platform> platform;
  std::string whyNot;         // one line per candidate that did not open, or the unknown name
  std::string windowsWhyNot;  // the first candidate's, for none's windows
  std::vector<std::string> others;
  SwitchKind failure = SwitchKind::NotSupported;  // the kind of the candidate that ended the choice
};

// The forced entry, else the first that opens; none only when includeNone.
Choice Choose(bool includeNone) {
  Choice choice;
  const std::string forced = Forced();
  if (!forced.empty() && Find(forced) == nullptr) {
    choice.whyNot = UnknownPlatform(forced);
    choice.windowsWhyNot = choice.whyNot;
    return choice;
  }
  for (const PlatformEntry& entry : kTable) {
    const std::string name = entry.name;
    if (!forced.empty() && forced != name) {
      choice.others.push_back(name + ": not tried: KORVANE_PLATFORM=" + forced);
      continue;
    }
    if (choice.platform) {
      choice.others.push_back(name + ": not tried: " + choice.platform->Name() + " opened first");
      continue;
    }
    if (choice.failure != SwitchKind::NotSupported) continue;
    if (name == "none" && forced.empty() && !includeNone) continue;
    std::string whyNot, windowsWhyNot;
    SwitchKind failure = SwitchKind::NotSupported;
    // none's windows fail as the first candidate's would have ("X11: cannot open display").
    choice.platform = name == "none" && !choice.windowsWhyNot.empty()
                          ? MakeNonePlatform(choice.windowsWhyNot)
                          : entry.open(whyNot, windowsWhyNot, failure);
    if (choice.platform) continue;
    // A display that is there and stopped answering ends the choice: working around it
    // (x11 under a silent Mutter) would switch the screen behind its compositor's back.
    if (failure != SwitchKind::NotSupported) choice.failure = failure;
    choice.whyNot += (choice.whyNot.empty() ? "" : "\n") + whyNot;
    if (choice.windowsWhyNot.empty()) choice.windowsWhyNot = windowsWhyNot;
    choice.others.push_back(whyNot);
  }
  return choice;
}

}  // namespace

Platform::Platform() = default;
Platform::~Platform() = default;

WindowsShapedDisplay& Platform::Shape() {
  // The platform outlives its shape, which holds its display without owning it.
  if (!shape_) shape_ = WindowsShape(std::shared_ptr<DisplaySystem>(std::shared_ptr<void>(), &Display()));
  return *shape_;
}

std::span<const PlatformEntry> PlatformTable() { return kTable; }

Platform& CurrentPlatform() {
  auto& platform = Installed();
  if (!platform) {
    Choice choice = Choose(true);
    // Nothing opened, not even a forced none: no display, and windows fail as the first
    // candidate's would.
    platform = choice.platform ? std::move(choice.platform) : MakeNonePlatform(choice.windowsWhyNot);
  }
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

std::shared_ptr<Platform> OpenSystemPlatform(std::string& whyNot, std::vector<std::string>* others,
                                             SwitchKind* failure) {
  Choice choice = Choose(false);
  whyNot = choice.platform ? std::string() : choice.whyNot;
  if (failure != nullptr) *failure = choice.platform ? SwitchKind::NotSupported : choice.failure;
  if (others != nullptr) *others = choice.platform ? choice.others : std::vector<std::string>{};
  return choice.platform;
}

}  // namespace platform
