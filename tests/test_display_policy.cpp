// The policy every display shares (display_policy.h), over the scripted display, whose log
// shows the very record each switch passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/display_policy.h"
#include "platform/layout_policy.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"

namespace {

using platform::DEVMODEA;
using platform::DisplayMode;
using platform::SwitchKind;
using Kind = platform::ScriptedDisplay::Call::Kind;

// A driver's record with a member of its own set, which a record made by hand lacks.
DEVMODEA DriversRecord(platform::DWORD width, platform::DWORD height, platform::DWORD hertz) {
  DEVMODEA record = platform::MakeDevMode(width, height, 32, hertz);
  record.dmPanningWidth = width + hertz;
  return record;
}

DisplayMode Saved(int width, int height, std::uint32_t milliHz, std::string output = {}) {
  DisplayMode mode;
  mode.width = width;
  mode.height = height;
  mode.bitsPerPixel = 32;
  mode.refreshMilliHz = milliHz;
  mode.output = std::move(output);
  return mode;
}

// A mode kept by its numbers goes back through the listed record that matches it in every
// number (the driver's own, whole), else through one made by hand; on its own output.
TEST(SwitchBack, GoesBackThroughTheListedModeOfItsNumbersOnItsOutput) {
  struct Case {
    const char* what;
    DisplayMode saved;
    SwitchKind kind;
    bool listedRecord;     // the switch passed the driver's own record
    const char* outputInUse;
  };
  const Case cases[] = {
      {"listed at that refresh", Saved(800, 600, 75000), SwitchKind::Done, true, "SCRIPTED"},
      {"listed, but not at that refresh: by hand", Saved(800, 600, 70000), SwitchKind::Done, false, "SCRIPTED"},
      {"on another output", Saved(800, 600, 75000, "OTHER"), SwitchKind::Done, true, "OTHER"},
      {"on an output that is gone", Saved(800, 600, 75000, "GONE"), SwitchKind::Refused, false, "SCRIPTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto display = testsupport::ScriptedScreen(
        1024, 768, 32, {DriversRecord(1024, 768, 60), DriversRecord(800, 600, 60), DriversRecord(800, 600, 75)});
    platform::ScriptedDisplay::Output other;
    other.name = "OTHER";
    other.modes = display->modes;
    other.width = 1024;
    other.height = 768;
    other.bitsPerPixel = 32;
    display->others.push_back(other);

    const platform::SwitchResult result = platform::SwitchBack(*display, c.saved);
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    EXPECT_EQ(display->name, c.outputInUse);
    if (c.kind != SwitchKind::Done) {
      EXPECT_EQ(result.reason, "scripted: no output named 'GONE'");
      EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
      continue;
    }
    ASSERT_EQ(display->CountCalls(Kind::ChangeMode), 1);
    const DEVMODEA& passed = display->calls.back().record;
    const DEVMODEA listed = DriversRecord(800, 600, 75);
    EXPECT_EQ(std::memcmp(&passed, &listed, sizeof passed) == 0, c.listedRecord);
    EXPECT_EQ(passed.dmPelsWidth, 800u);
    EXPECT_EQ(passed.dmDisplayFrequency, c.saved.refreshMilliHz / 1000);
  }
}

// The read-back compares what the display shows with what was asked for, as far as the
// request says: size always, refresh within a millihertz when asked, depth when both have one.
TEST(ReadBack, IsDoneOnlyWhenTheDisplayShowsWhatWasAsked) {
  const auto mode = [](int width, int height, std::uint32_t milliHz, std::optional<int> bits) {
    DisplayMode m;
    m.width = width;
    m.height = height;
    m.refreshMilliHz = milliHz;
    m.bitsPerPixel = bits;
    return m;
  };
  struct Case {
    const char* what;
    DisplayMode asked;
    std::optional<DisplayMode> shown;
    bool takesItsWord;
    const char* reason;  // empty: done
    bool ownWords = false;  // the system words a mode shown instead itself
  };
  const Case cases[] = {
      {"the same", mode(800, 600, 60000, 32), mode(800, 600, 60000, 32), false, ""},
      {"any refresh", mode(800, 600, 0, 32), mode(800, 600, 59940, 32), false, ""},
      {"a millihertz off", mode(800, 600, 59940, {}), mode(800, 600, 59941, 32), false, ""},
      {"two millihertz off", mode(800, 600, 59940, {}), mode(800, 600, 59942, {}), false,
       "t: asked for 800x600, the display still shows 800x600 @ 59.94 Hz"},
      {"another size", mode(800, 600, 0, {}), mode(640, 480, 0, {}), false,
       "t: asked for 800x600, the display still shows 640x480"},
      {"another depth", mode(800, 600, 0, 16), mode(800, 600, 0, 32), false,
       "t: asked for 800x600, the display still shows 800x600 32 bpp"},
      {"no depth read", mode(800, 600, 0, 16), mode(800, 600, 0, {}), false, ""},
      {"nothing shown", mode(800, 600, 0, {}), std::nullopt, false, "t: it reads no mode"},
      {"nothing shown, the system's word taken", mode(800, 600, 0, {}), std::nullopt, true, ""},
      {"another size, the system's word taken", mode(800, 600, 0, {}), mode(640, 480, 0, {}), true, ""},
      {"another size in the system's words", mode(800, 600, 0, {}), mode(640, 480, 0, {}), false,
       "t: head shows 640x480", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ReadBackHooks hooks;
    hooks.takesItsWord = c.takesItsWord;
    if (c.ownWords)
      hooks.stillShows = [](const DisplayMode& shown) { return "head shows " + platform::DescribeMode(shown); };
    const platform::SwitchResult result = platform::ReadBack("t", c.asked, c.shown, "it reads no mode", hooks);
    EXPECT_EQ(result.kind, *c.reason ? SwitchKind::Refused : SwitchKind::Done);
    EXPECT_EQ(result.reason, c.reason);
  }
}

// A desktop whose origin is its primary's corner, as Windows keeps it: whatever place is
// asked for the primary, every output moves by as much.
class OriginAtPrimary final : public platform::DisplaySystem {
 public:
  explicit OriginAtPrimary(bool says) : says_(says) {}
  const char* Name() const override { return "origin"; }
  std::string Description() const override { return {}; }
  platform::DisplayCapabilities Capabilities() const override { return {}; }
  Size ScreenSize() override { return {}; }
  int BitsPerPixel() override { return 32; }
  int Planes() override { return 1; }
  std::optional<DisplayMode> Current() override { return shown_.outputs[0].mode; }
  std::vector<DisplayMode> Modes() override { return {}; }
  platform::SwitchResult Switch(const DisplayMode&) override { return {}; }
  bool Lost() const override { return false; }
  std::string DisplayName() const override { return {}; }
  platform::LayoutCapabilities Layout() const override {
    platform::LayoutCapabilities can;
    can.modes = can.positions = true;
    can.originAtPrimary = says_;
    return can;
  }
  platform::Configuration ReadConfiguration() override { return shown_; }
  platform::SwitchResult ApplyConfiguration(const platform::Configuration&, const platform::Configuration& wanted,
                                            platform::ApplyHow) override {
    shown_ = wanted;
    for (const platform::OutputInfo& output : wanted.outputs) {
      if (!output.primary) continue;
      for (platform::OutputInfo& moved : shown_.outputs) moved.x -= output.x, moved.y -= output.y;
    }
    return {};
  }

  platform::Configuration shown_;

 private:
  bool says_;
};

// Such a desktop is done when it shows the layout asked for moved to its primary; a
// display that does not say so, showing the same, is not.
TEST(LayoutReadBack, ComparesPlacesFromThePrimaryWhereItIsTheOrigin) {
  for (const bool says : {true, false}) {
    SCOPED_TRACE(says ? "says so" : "does not say so");
    OriginAtPrimary display(says);
    platform::OutputInfo first;
    first.name = "ONE";
    first.enabled = first.primary = true;
    first.mode = Saved(1024, 768, 60000);
    platform::OutputInfo second = first;
    second.name = "TWO";
    second.primary = false;
    second.x = 1024;
    display.shown_.outputs = {first, second};
    platform::Configuration wanted = display.shown_;
    wanted.outputs[0].y = 768;  // the primary below the other
    wanted.outputs[1].x = 0;
    const platform::SwitchResult result =
        platform::ApplyLayout(display, display.ReadConfiguration(), wanted, platform::ApplyHow::Apply);
    EXPECT_EQ(display.shown_.outputs[1].y, -768);
    if (says) {
      EXPECT_TRUE(result.Done()) << result.reason;
    } else {
      EXPECT_EQ(result.kind, SwitchKind::Refused);
      EXPECT_EQ(result.reason.rfind("origin: asked for ONE 1024x768", 0), 0u) << result.reason;
    }
  }
}

}  // namespace
