// An in-memory display for tests: any mode list, any captured values, a scripted answer
// for each change, and a log of every call with the record passed. A test double in a
// library of its own (korvane_platform_scripted) that only tests and fuzzers link; a test
// installs it by name with SetPlatform(ScriptedPlatform(display)).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/platform.h"

namespace platform {

// Builds a record as a driver would fill it for a mode.
DEVMODEA MakeDevMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency = 60,
                     DWORD displayFlags = 0);

class ScriptedDisplay : public DisplayBackend {
 public:
  struct Call {
    enum class Kind { DeviceCaps, EnumMode, ChangeMode } kind;
    int capsIndex = 0;       // DeviceCaps
    DWORD modeIndex = 0;     // EnumMode
    DEVMODEA record{};       // EnumMode: the record as passed in; ChangeMode: as passed
    DWORD flags = 0;         // ChangeMode
  };

  const char* Name() const override { return "scripted"; }
  LONG DeviceCaps(int index) override;
  bool EnumMode(DWORD index, DEVMODEA& mode) override;
  LONG ChangeMode(const DEVMODEA* mode, DWORD flags) override;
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
  // Every call, in order.
  std::vector<Call> calls;
  // What Lost() answers: set it to play a display whose connection broke.
  bool lost = false;

  int CountCalls(Call::Kind kind) const;
};

// A platform named "scripted" around a display a test controls (a ScriptedDisplay, or a
// test's wrapper of a real backend), with no window services.
std::shared_ptr<Platform> ScriptedPlatform(std::shared_ptr<DisplayBackend> display);

}  // namespace platform
