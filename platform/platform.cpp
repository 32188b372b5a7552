// The platform table and the one platform in use.
#include "platform/platform.h"

#include <cstdlib>

#include "backend_module.h"
#include "platform_internal.h"

namespace platform {
namespace {

// The window services of this build, whichever display answers: X11's on DISPLAY, which
// in a Wayland or GNOME session is Xwayland. (win32 and x11 bring their own.)
std::unique_ptr<WindowSystem> OpenBuildWindows(const char* platform, std::string* error) {
#ifdef KORVANE_HAVE_X11
  (void)platform;
  std::string whyNot;
  const BackendModule* x11 = X11WindowsBackend(whyNot);
  if (x11 == nullptr) {
    if (error != nullptr) *error = whyNot;
    return nullptr;
  }
  return x11->openX11Windows(nullptr, error);
#else
  if (error != nullptr) *error = std::string(platform) + ": this build has no window services (they come from X11)";
  return nullptr;
#endif
}

// A display that brings no windows, with the build's.
class DisplayWithBuildWindows final : public Platform {
 public:
  DisplayWithBuildWindows(const char* name, std::shared_ptr<DisplaySystem> display)
      : name_(name), display_(std::move(display)) {}
  const char* Name() const override { return name_; }
  DisplaySystem& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override { return OpenBuildWindows(name_, error); }

 private:
  const char* name_;
  std::shared_ptr<DisplaySystem> display_;
};

using DisplayOpener = std::shared_ptr<DisplaySystem> (*)(std::string& whyNot, SwitchKind& failure);

// The table's opener of such a display. Its windows say nothing when it does not open: the
// window services are the next candidate's or the build's, and say why themselves; unless
// its failure ends the choice, or the build has none, when its own reason is theirs.
template <const char* kName, DisplayOpener kOpen>
std::shared_ptr<Platform> OpenWithBuildWindows(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure) {
  windowsWhyNot.clear();
  auto display = kOpen(whyNot, failure);
  if (!display) {
#ifdef KORVANE_HAVE_X11
    if (failure != SwitchKind::NotSupported) windowsWhyNot = whyNot;
#else
    windowsWhyNot = whyNot;
#endif
    return nullptr;
  }
  whyNot.clear();
  return std::make_shared<DisplayWithBuildWindows>(kName, std::move(display));
}

#ifdef KORVANE_HAVE_GNOME
constexpr char kGnome[] = "gnome";
// Mutter on this environment's session bus; a Mutter that is there and silent ends the choice.
std::shared_ptr<DisplaySystem> OpenGnome(std::string& whyNot, SwitchKind& failure) {
  const BackendModule* gnome = GnomeBackend(whyNot);
  return gnome != nullptr ? gnome->openGnome("", whyNot, &failure) : nullptr;
}
#endif
#ifdef KORVANE_HAVE_WAYLAND
constexpr char kWayland[] = "wayland";
constexpr char kKde[] = "kde";
// A compositor that does not answer is passed over, as one with no output management.
std::shared_ptr<DisplaySystem> OpenWayland(std::string& whyNot, SwitchKind&) {
  const BackendModule* wayland = WaylandBackend(whyNot);
  return wayland != nullptr ? wayland->openWayland(whyNot) : nullptr;
}
std::shared_ptr<DisplaySystem> OpenKde(std::string& whyNot, SwitchKind&) {
  const BackendModule* wayland = WaylandBackend(whyNot);
  if (wayland == nullptr) {
    if (whyNot.rfind("wayland: ", 0) == 0) whyNot.replace(0, 9, "kde: ");
    return nullptr;
  }
  return wayland->openKde(whyNot);
}
#endif
#ifdef KORVANE_HAVE_X11
// X11 brings its own windows, on the display's connection.
std::shared_ptr<Platform> OpenX11(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure) {
  const BackendModule* x11 = X11Backend(whyNot);
  if (x11 == nullptr) {
    windowsWhyNot = whyNot;
    return nullptr;
  }
  return x11->openX11(whyNot, windowsWhyNot, failure);
}
#endif

constexpr PlatformEntry kTable[] = {
#ifdef _WIN32
    {"win32", &OpenWin32Platform},
#endif
#ifdef KORVANE_HAVE_GNOME
    {kGnome, &OpenWithBuildWindows<kGnome, &OpenGnome>},
#endif
#ifdef KORVANE_HAVE_WAYLAND
    {kWayland, &OpenWithBuildWindows<kWayland, &OpenWayland>},
    // By name only: in the order tried, wayland already opens KWin's display.
    {kKde, &OpenWithBuildWindows<kKde, &OpenKde>, true},
#endif
#ifdef KORVANE_HAVE_X11
    {"x11", &OpenX11},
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
    // An entry for use by name only is no candidate otherwise, and no other.
    if (entry.byNameOnly && forced != name) continue;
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

std::shared_ptr<Platform> OpenSystemPlatform(std::string& whyNot, std::vector<std::string>* others,
                                             SwitchKind* failure) {
  Choice choice = Choose(false);
  whyNot = choice.platform ? std::string() : choice.whyNot;
  if (failure != nullptr) *failure = choice.platform ? SwitchKind::NotSupported : choice.failure;
  if (others != nullptr) *others = choice.platform ? choice.others : std::vector<std::string>{};
  return choice.platform;
}

}  // namespace platform
