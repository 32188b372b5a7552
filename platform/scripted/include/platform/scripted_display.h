// An in-memory display for tests: any mode list, any captured values, a scripted answer
// for each change, and a log of every call with the record passed. It plays a system that
// keeps Windows records of its own, and answers at both seams: the Windows-shaped calls
// the component makes (WindowsShapedDisplay, logged one by one) and the neutral display every
// backend implements (DisplaySystem, for the contract suite). A test double in a library
// of its own (korvane_platform_scripted) that only tests and fuzzers link; a test installs
// it by name with SetPlatform(ScriptedPlatform(display)).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_shape.h"
#include "platform/display_system.h"
#include "platform/platform.h"

namespace platform {

// Builds a record as a driver would fill it for a mode.
DEVMODEA MakeDevMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency = 60,
                     DWORD displayFlags = 0);

class ScriptedDisplay : public DisplaySystem, public WindowsShapedDisplay {
 public:
  struct Call {
    enum class Kind { DeviceCaps, EnumMode, ChangeMode } kind;
    int capsIndex = 0;       // DeviceCaps
    DWORD modeIndex = 0;     // EnumMode
    DEVMODEA record{};       // EnumMode: the record as passed in; ChangeMode: as passed
    DWORD flags = 0;         // ChangeMode
  };

  // The Windows-shaped calls, each logged.
  LONG DeviceCaps(int index) override;
  bool EnumMode(DWORD index, DEVMODEA& mode) override;

  // The neutral display, on the same state; a switch logs as a ChangeMode call.
  const char* Name() const override { return "scripted"; }
  std::string Description() const override { return "scripted display"; }
  DisplayCapabilities Capabilities() const override;
  Size ScreenSize() override;
  int BitsPerPixel() override;
  int Planes() override;
  std::optional<DisplayMode> Current() override;
  std::vector<DisplayMode> Modes() override;
  SwitchResult Switch(const DisplayMode& mode) override;
  Opening OpeningMode() override;
  std::vector<OutputInfo> Outputs() override;
  bool SelectOutput(const std::string& outputName, std::string& whyNot) override;
  LayoutCapabilities Layout() const override { return layout; }
  SwitchResult ApplyConfiguration(const Configuration& from, const Configuration& wanted, ApplyHow how) override;
  DisplaySystem::Change WaitForChange(std::int64_t timeoutMs) override;
  bool Lost() const override { return lost; }
  std::string DisplayName() const override { return "scripted"; }

  // What the screen shows: BITSPIXEL, HORZRES, VERTRES, PLANES.
  LONG bitsPerPixel = 0;
  LONG width = 0;
  LONG height = 0;
  LONG planes = 1;
  // The driver's mode list, in order.
  std::vector<DEVMODEA> modes;
  // Answers to the next changes, in order; when empty, a change succeeds (0) and the
  // screen then shows the record's mode.
  std::deque<LONG> changeResults;
  // Set to play a system that reports success and shows this size instead (an emulating
  // server, a driver that substitutes a mode): the read-back must catch it.
  std::optional<std::pair<LONG, LONG>> showsInstead;
  // Every call, in order.
  std::vector<Call> calls;
  // What Lost() answers: set it to play a display whose connection broke.
  bool lost = false;
  // The refresh in millihertz of the record at the same place in modes, for drivers that
  // know it exactly (59.94 Hz where the record says 59); 0 or missing: the record's.
  std::vector<std::uint32_t> exactRefresh;
  // The place in modes of the mode the monitor prefers; -1: none.
  int preferred = -1;
  // The refresh the screen shows, in whole hertz as records have it; 0: the first listed
  // mode of its size. A switch sets it from the record.
  DWORD frequency = 0;

  // The output the display works on, and the others it has. Selecting another output
  // swaps its state with the one in use (name, identity, place, modes, screen).
  struct Output {
    std::string name;
    std::string make, model, serial;
    bool connected = true;  // false: no monitor, shows nothing
    bool primary = false;
    int x = 0, y = 0;
    std::vector<DEVMODEA> modes;
    std::vector<std::uint32_t> exactRefresh;
    int preferred = -1;
    LONG width = 0, height = 0, bitsPerPixel = 0;
    DWORD frequency = 0;
  };
  std::string name = "SCRIPTED";
  std::string make, model, serial;
  bool connected = true;
  bool primary = true;
  int x = 0, y = 0;
  std::vector<Output> others;

  // What of a configuration it lets a program change: everything, tests included, unless
  // a test says otherwise.
  LayoutCapabilities layout = [] {
    LayoutCapabilities can;
    can.modes = can.positions = can.scale = can.rotation = can.reflection = can.onOff = can.primary = can.mirror =
        can.tests = can.negativePlaces = true;
    return can;
  }();
  // The rest of each output's layout, by its name (absent: scale 1, normal, no mirror).
  struct Extra {
    double scale = 1.0;
    Transform transform = Transform::Normal;
    std::string mirrorOf;
  };
  std::map<std::string, Extra> extras;
  // Answers to the next configuration applies, in order; when empty, an apply (or a test)
  // succeeds and the outputs then show what was asked.
  std::deque<SwitchResult> applyResults;
  // Every configuration apply and test, in order.
  std::vector<std::pair<Configuration, ApplyHow>> applies;

  // What each next WaitForChange comes to, in order, after what changes on the display
  // meanwhile (a monitor plugged in); when none is left, a stop signal.
  struct ScriptedChange {
    DisplaySystem::Change answer = DisplaySystem::Change::Changed;
    std::function<void(ScriptedDisplay&)> meanwhile;
  };
  std::deque<ScriptedChange> changes;
  // Every wait's timeout, in order.
  std::vector<std::int64_t> waits;

  int CountCalls(Call::Kind kind) const;

 protected:
  // ChangeMode, logged.
  SwitchResult Change(const DEVMODEA* mode, DWORD flags) override;

 private:
  // The change itself, once the call is logged; the code and its reason.
  SwitchResult Apply(const DEVMODEA* mode);
  void NoteOpening();
  DisplayMode Neutral(std::size_t index) const;
  std::optional<std::size_t> Shown() const;

  // The outputs' names in the order the first reading listed them.
  std::vector<std::string> order_;
  // The screen as the first neutral reading found it, for Restore.
  std::optional<DEVMODEA> opening_;
};

// A platform named "scripted" around the scripted display, with no window services.
std::shared_ptr<Platform> ScriptedPlatform(std::shared_ptr<ScriptedDisplay> display);
// The same around a neutral display a test controls (a test's wrapper of a real backend),
// seen by the component through the adapter.
std::shared_ptr<Platform> ScriptedPlatform(std::shared_ptr<DisplaySystem> display);

}  // namespace platform
