// The X11 switch plan, worked out from plain readings: which CRTC, where, the screen's new
// size and millimetres, and whether the CRTC must go off first. No server needed.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "switch_plan.h"  // private to the backend: the plan it carries out

namespace {

using platform::x11::CrtcState;
using platform::x11::kNoId;
using platform::x11::kRotate0;
using platform::x11::kRotate90;
using platform::x11::kRotate270;
using platform::x11::PlanInput;
using platform::x11::PlanSwitch;
using platform::x11::PlanVerdict;
using platform::x11::RotationBits;
using platform::x11::ScreenArea;
using platform::x11::ScreenBounds;
using platform::x11::SizeRange;
using platform::x11::SwitchPlan;
using platform::x11::Xid;

constexpr Xid kOutput = 61;
constexpr Xid kOtherOutput = 62;
constexpr Xid kCrtc = 41;
constexpr Xid kOtherCrtc = 42;
constexpr Xid kFreeCrtc = 43;
constexpr Xid kTarget = 0x100;
constexpr Xid kShown = 0x101;
// A screen of 1024x768 at about 96 dpi.
constexpr ScreenArea kScreen{1024, 768, 271, 203};
constexpr SizeRange kAnySize{true, 320, 200, 8192, 8192};

CrtcState Showing(Xid id, int x, int y, unsigned width, unsigned height, RotationBits rotation = kRotate0,
                  std::vector<Xid> outputs = {kOutput}) {
  return {id, kShown, x, y, width, height, rotation, std::move(outputs)};
}
CrtcState Free(Xid id) { return {id, kNoId, 0, 0, 0, 0, kRotate0, {}}; }

struct Expected {
  PlanVerdict verdict;
  Xid crtc = kNoId;
  bool takesFreeCrtc = false;
  int x = 0, y = 0;
  int width = 0, height = 0;  // the CRTC on the screen once it shows the target
  RotationBits rotation = kRotate0;
  int screenWidth = 0, screenHeight = 0;
  int screenWidthMM = 0, screenHeightMM = 0;
  bool resize = false;
  bool disableFirst = false;
  std::vector<Xid> outputs = {kOutput};
};

struct Case {
  const char* name;
  unsigned targetWidth, targetHeight;
  std::optional<CrtcState> ownCrtc;
  std::vector<CrtcState> candidates;
  std::optional<ScreenBounds> bounds;
  ScreenArea screen;
  Expected expected;
};

TEST(X11SwitchPlan, WorksOutTheCrtcTheScreenAndTheOrderOfTheSteps) {
  const Case cases[] = {
      {"a mode that fits the screen beside a larger CRTC: no resize",
       800, 600, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{{kOtherCrtc, 1024, 768}}, kAnySize}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 800, 600, kRotate0, 1024, 768, 271, 203, false, false}},
      {"growing the screen: the CRTC as it is fits, nothing goes off",
       1280, 1024, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, kAnySize}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 1280, 1024, kRotate0, 1280, 1024, 339, 271, true, false}},
      {"shrinking the screen: the CRTC as it is would not fit, so it goes off first",
       640, 480, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, kAnySize}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 640, 480, kRotate0, 640, 480, 169, 127, true, true}},
      {"a CRTC right of another, smaller: its old extent is past the new screen, off first",
       800, 600, Showing(kCrtc, 1024, 0, 1024, 768), {}, ScreenBounds{{{kOtherCrtc, 1024, 768}}, kAnySize},
       {2048, 768, 542, 203},
       {PlanVerdict::Go, kCrtc, false, 1024, 0, 800, 600, kRotate0, 1824, 768, 483, 203, true, true}},
      {"a CRTC right of another, larger: it fits as it is, stays on",
       1280, 1024, Showing(kCrtc, 1024, 0, 1024, 768), {}, ScreenBounds{{{kOtherCrtc, 1024, 768}}, kAnySize},
       {2048, 768, 542, 203},
       {PlanVerdict::Go, kCrtc, false, 1024, 0, 1280, 1024, kRotate0, 2304, 1024, 610, 271, true, false}},
      {"the CRTC's own area among the others is not counted twice",
       640, 480, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{{kCrtc, 1024, 768}}, kAnySize}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 640, 480, kRotate0, 640, 480, 169, 127, true, true}},
      {"a CRTC turned 90 degrees keeps its rotation and takes the mode on its side",
       800, 600, Showing(kCrtc, 0, 0, 768, 1024, kRotate90), {}, ScreenBounds{{}, kAnySize}, {768, 1024, 203, 271},
       {PlanVerdict::Go, kCrtc, false, 0, 0, 600, 800, kRotate90, 600, 800, 159, 212, true, true}},
      {"a CRTC turned 270 degrees, growing",
       1280, 1024, Showing(kCrtc, 0, 0, 768, 1024, kRotate270), {}, ScreenBounds{{}, kAnySize}, {768, 1024, 203, 271},
       {PlanVerdict::Go, kCrtc, false, 0, 0, 1024, 1280, kRotate270, 1024, 1280, 271, 339, true, false}},
      {"the screen no smaller than the server's minimum",
       640, 480, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, {true, 800, 600, 4096, 4096}}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 640, 480, kRotate0, 800, 600, 212, 159, true, true}},
      {"past the server's maximum: too large, nothing to do",
       1280, 1024, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, {true, 320, 200, 1024, 1024}}, kScreen,
       {PlanVerdict::ScreenTooLarge, kCrtc}},
      {"a screen exactly at the server's maximum is taken",
       1280, 1024, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, {true, 320, 200, 1280, 1024}}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 1280, 1024, kRotate0, 1280, 1024, 339, 271, true, false}},
      {"only the height shrinks: the screen is resized, the CRTC off first",
       1024, 600, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, kAnySize}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 1024, 600, kRotate0, 1024, 600, 271, 159, true, true}},
      {"only the height grows: the screen is resized, the CRTC stays on",
       1024, 1024, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, kAnySize}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 1024, 1024, kRotate0, 1024, 1024, 271, 271, true, false}},
      {"a range the server did not give bounds nothing",
       4000, 3000, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, {}}, kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 4000, 3000, kRotate0, 4000, 3000, 1059, 793, true, false}},
      {"a tiny physical size keeps at least 1 mm",
       320, 200, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, kAnySize}, {1024, 768, 1, 1},
       {PlanVerdict::Go, kCrtc, false, 0, 0, 320, 200, kRotate0, 320, 200, 1, 1, true, true}},
      {"an unknown physical size is taken at 96 dpi",
       640, 480, Showing(kCrtc, 0, 0, 1024, 768), {}, ScreenBounds{{}, kAnySize}, {1024, 768, 0, 0},
       {PlanVerdict::Go, kCrtc, false, 0, 0, 640, 480, kRotate0, 640, 480, 169, 127, true, true}},
      {"an output with no CRTC takes the first free one, at the origin, unrotated",
       800, 600, std::nullopt, {Showing(kOtherCrtc, 0, 0, 1024, 768, kRotate90, {kOtherOutput}), Free(kFreeCrtc)},
       ScreenBounds{{{kOtherCrtc, 1024, 768}}, kAnySize}, kScreen,
       {PlanVerdict::Go, kFreeCrtc, true, 0, 0, 800, 600, kRotate0, 1024, 768, 271, 203, false, false}},
      {"a CRTC that shows nothing but still holds an output is not free",
       800, 600, std::nullopt, {{kOtherCrtc, kNoId, 0, 0, 0, 0, kRotate0, {kOtherOutput}}},
       ScreenBounds{{}, kAnySize}, kScreen, {PlanVerdict::NoCrtc}},
      {"no free CRTC",
       800, 600, std::nullopt, {Showing(kOtherCrtc, 0, 0, 1024, 768, kRotate0, {kOtherOutput})},
       ScreenBounds{{}, kAnySize}, kScreen, {PlanVerdict::NoCrtc}},
      {"no CRTC at all", 800, 600, std::nullopt, {}, ScreenBounds{{}, kAnySize}, kScreen, {PlanVerdict::NoCrtc}},
      {"the target shown already: nothing to do, and no bounds needed",
       1024, 768, CrtcState{kCrtc, kTarget, 0, 0, 1024, 768, kRotate0, {kOutput}}, {}, std::nullopt, kScreen,
       {PlanVerdict::AlreadyShown, kCrtc}},
      {"bounds not read yet: asked for before any size is worked out",
       800, 600, Showing(kCrtc, 0, 0, 1024, 768), {}, std::nullopt, kScreen, {PlanVerdict::NeedsBounds, kCrtc}},
      {"a CRTC of ours that drives two outputs keeps both",
       800, 600, Showing(kCrtc, 0, 0, 1024, 768, kRotate0, {kOutput, kOtherOutput}), {}, ScreenBounds{{}, kAnySize},
       kScreen,
       {PlanVerdict::Go, kCrtc, false, 0, 0, 800, 600, kRotate0, 800, 600, 212, 159, true, true,
        {kOutput, kOtherOutput}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanInput input;
    input.targetMode = kTarget;
    input.targetWidth = c.targetWidth;
    input.targetHeight = c.targetHeight;
    input.output = kOutput;
    input.ownCrtc = c.ownCrtc;
    input.candidates = c.candidates;
    input.bounds = c.bounds ? &*c.bounds : nullptr;
    input.screen = c.screen;
    const SwitchPlan plan = PlanSwitch(input);
    const Expected& e = c.expected;
    ASSERT_EQ(plan.verdict, e.verdict);
    if (e.verdict == PlanVerdict::NoCrtc) continue;
    EXPECT_EQ(plan.crtc.id, e.crtc);
    if (e.verdict != PlanVerdict::Go) continue;
    EXPECT_EQ(plan.takesFreeCrtc, e.takesFreeCrtc);
    EXPECT_EQ(plan.mode, kTarget);
    EXPECT_EQ(plan.x, e.x);
    EXPECT_EQ(plan.y, e.y);
    EXPECT_EQ(plan.width, e.width);
    EXPECT_EQ(plan.height, e.height);
    EXPECT_EQ(plan.rotation, e.rotation);
    EXPECT_EQ(plan.outputs, e.outputs);
    EXPECT_EQ(plan.screenWidth, e.screenWidth);
    EXPECT_EQ(plan.screenHeight, e.screenHeight);
    EXPECT_EQ(plan.screenWidthMM, e.screenWidthMM);
    EXPECT_EQ(plan.screenHeightMM, e.screenHeightMM);
    EXPECT_EQ(plan.resize, e.resize);
    EXPECT_EQ(plan.disableFirst, e.disableFirst);
    // What a refused step puts back is the CRTC as it was read.
    EXPECT_EQ(plan.crtc, e.takesFreeCrtc ? c.candidates.back() : *c.ownCrtc);
  }
}

}  // namespace
