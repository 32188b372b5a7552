// The X11 switch plan and layout plan, worked out from plain readings: which CRTC, where,
// turned how, the screen's new size and millimetres, and which CRTCs must go off first.
// No server needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include "layout_plan.h"  // private to the backend: the plans it carries out
#include "switch_plan.h"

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

// Outputs, CRTCs and modes are all plain Xid values, so the compiler can't tell one kind from
// another. Outputs sit in the 60s, CRTCs in the 40s and modes from 0x100 up. An id handed over as
// the wrong kind then matches nothing by chance, and a failed comparison shows which kind it got.
constexpr Xid kOutput = 61;
constexpr Xid kOtherOutput = 62;
constexpr Xid kCrtc = 41;
constexpr Xid kOtherCrtc = 42;
constexpr Xid kFreeCrtc = 43;
constexpr Xid kTarget = 0x100;
// The mode Showing() puts on a CRTC. It has to differ from kTarget, or the cases that expect a
// switch would describe a CRTC that already shows the target.
constexpr Xid kShown = 0x101;
// A screen of 1024x768 at about 96 dpi.
constexpr ScreenArea kScreen{1024, 768, 271, 203};
// The leading true marks the range as given by the server. Then come the smallest width and height
// and the largest. One case below passes an empty range instead, and there a 4000x3000 screen is
// expected to go through.
constexpr SizeRange kAnySize{true, 320, 200, 8192, 8192};

// Width and height are the area covered on the screen, after the turn: a 1024x768 mode at 90
// degrees is passed as 768x1024. A case about another output's CRTC must name its outputs, since
// the default would give it kOutput.
CrtcState Showing(Xid id, int x, int y, unsigned width, unsigned height, RotationBits rotation = kRotate0,
                  std::vector<Xid> outputs = {kOutput}) {
  return {id, kShown, x, y, width, height, rotation, std::move(outputs)};
}
// Free takes both halves: no mode and no outputs. A case below builds a CRTC with no mode that
// still holds kOtherOutput, and expects NoCrtc for it.
CrtcState Free(Xid id) { return {id, kNoId, 0, 0, 0, 0, kRotate0, {}}; }

// The defaults let a refused case give just its verdict, and its CRTC where there is one. The loop
// stops comparing before it reaches the remaining fields. The rows are filled by position, so a
// field added in the middle shifts the values after it.
struct Expected {
  PlanVerdict verdict;
  Xid crtc = kNoId;
  bool takesFreeCrtc = false;
  int x = 0, y = 0;
  // The size after the turn, not the mode's own: 800x600 on a CRTC turned 90 degrees is expected
  // as 600x800.
  int width = 0, height = 0;  // the CRTC on the screen once it shows the target
  RotationBits rotation = kRotate0;
  // The screen has to reach the far edge of every CRTC. With one of 1024x768 at the origin and the
  // target 800x600 at x = 1024, the width is 1024 + 800 = 1824 and the height is the larger of 768
  // and 600. The server's minimum can raise it further, as from 640x480 to 800x600.
  int screenWidth = 0, screenHeight = 0;
  // Scaled from the present screen so that its dpi stays the same, to the nearest millimetre: 640
  // * 271 / 1024 = 169.4 gives 169, and 480 * 203 / 768 = 126.9 gives 127.
  int screenWidthMM = 0, screenHeightMM = 0;
  bool resize = false;
  // RandR refuses a screen size that leaves an active CRTC partly outside it, so a CRTC whose old
  // area would stick out must be off before the resize. At x = 1024 and 1024 wide it ends at 2048,
  // past a new width of 1824, so this is true; with a new width of 2304 it can stay on.
  bool disableFirst = false;
  std::vector<Xid> outputs = {kOutput};
};

struct Case {
  const char* name;
  unsigned targetWidth, targetHeight;
  // Empty when the output has no CRTC now. In those cases the plan has to find a free one among
  // the candidates.
  std::optional<CrtcState> ownCrtc;
  // Where a case expects a free CRTC to be taken, that one must stand last, because the loop
  // compares the plan's CRTC with candidates.back().
  std::vector<CrtcState> candidates;
  // The areas of the CRTCs by id, then the range of screen sizes. Empty stands for bounds that
  // have not been read: the expected answer is NeedsBounds, or AlreadyShown when the CRTC has the
  // target mode, as that needs no sizes.
  std::optional<ScreenBounds> bounds;
  ScreenArea screen;
  Expected expected;
};

// Runs each row through PlanSwitch and compares as much of the plan as its verdict gives meaning
// to: nothing more for NoCrtc, the CRTC's id for the other refusals, and the full plan for Go.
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
    // The input holds a pointer, not a copy. It points into the cases array, which outlives the
    // call, and null says the bounds have not been read.
    input.bounds = c.bounds ? &*c.bounds : nullptr;
    input.screen = c.screen;
    const SwitchPlan plan = PlanSwitch(input);
    const Expected& e = c.expected;
    // Fatal, because the fields below mean nothing under another verdict. It ends the whole test,
    // so the rows after a wrong verdict are not run.
    ASSERT_EQ(plan.verdict, e.verdict);
    if (e.verdict == PlanVerdict::NoCrtc) continue;
    EXPECT_EQ(plan.crtc.id, e.crtc);
    // AlreadyShown, NeedsBounds and ScreenTooLarge still name the CRTC they are about, which is
    // why its id is compared before this line and the rest of the plan after it.
    if (e.verdict != PlanVerdict::Go) continue;
    EXPECT_EQ(plan.takesFreeCrtc, e.takesFreeCrtc);
    EXPECT_EQ(plan.mode, kTarget);
    EXPECT_EQ(plan.x, e.x);
    EXPECT_EQ(plan.y, e.y);
    EXPECT_EQ(plan.width, e.width);
    EXPECT_EQ(plan.height, e.height);
    EXPECT_EQ(plan.rotation, e.rotation);
    // Compared as a list, order included. A CRTC that drives two outputs has to keep both, since
    // setting it with one would turn the other off.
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

using platform::Transform;
using platform::x11::kReflectX;
using platform::x11::kReflectY;
using platform::x11::kRotate180;
using platform::x11::LayoutCrtc;
using platform::x11::LayoutInput;
using platform::x11::LayoutOutput;
using platform::x11::LayoutPlan;
using platform::x11::LayoutVerdict;
using platform::x11::PlanLayout;
using platform::x11::RotationFor;
using platform::x11::TransformOf;

// Masks of what a CRTC can show, not one rotation. A rotation in force has a single turn bit, with
// or without reflections.
constexpr RotationBits kEveryTurn = kRotate0 | kRotate90 | kRotate180 | kRotate270;
constexpr RotationBits kEverything = kEveryTurn | kReflectX | kReflectY;

// RandR's bits and wl_output's transforms, both ways, with the masks a CRTC may have.
TEST(X11LayoutPlan, RotationBitsAndTransformsMapBothWays) {
  struct Case {
    RotationBits bits;
    Transform transform;
  };
  // Fourteen sets of bits read as eight transforms, so several sets can mean the same picture. For
  // Rotate_90 with Reflect_Y, the reflection counts as Reflect_X plus 180 degrees, and 90 + 180 =
  // 270 gives Flipped270. From Rotate_270 it is 450, a full turn and 90, so Flipped90.
  const Case read[] = {
      {kRotate0, Transform::Normal},
      {kRotate90, Transform::Rotate90},
      {kRotate180, Transform::Rotate180},
      {kRotate270, Transform::Rotate270},
      {kRotate0 | kReflectX, Transform::Flipped},
      {kRotate90 | kReflectX, Transform::Flipped90},
      {kRotate180 | kReflectX, Transform::Flipped180},
      {kRotate270 | kReflectX, Transform::Flipped270},
      // Reflect_Y is Reflect_X turned a half more; both together are a plain half turn.
      {kRotate0 | kReflectY, Transform::Flipped180},
      {kRotate90 | kReflectY, Transform::Flipped270},
      {kRotate180 | kReflectY, Transform::Flipped},
      {kRotate270 | kReflectY, Transform::Flipped90},
      {kRotate0 | kReflectX | kReflectY, Transform::Rotate180},
      {kRotate90 | kReflectX | kReflectY, Transform::Rotate270},
  };
  for (const Case& c : read) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(TransformOf(c.bits), c.transform);
  }
  struct Asked {
    Transform transform;
    // The turns and reflections the CRTC offers. The answer may use no bit outside this mask.
    RotationBits allowed;
    RotationBits bits;  // 0: the CRTC cannot show it
  };
  // Where Reflect_X is missing, Reflect_Y can stand in if the opposite turn is there too. Flipped
  // becomes Rotate_180 with Reflect_Y, as 180 + 180 is a full turn. The last row lacks Rotate_180,
  // so no set of bits gives that picture.
  const Asked asked[] = {
      {Transform::Normal, kRotate0, kRotate0},
      {Transform::Rotate90, kRotate0, 0},
      {Transform::Rotate270, kEveryTurn, kRotate270},
      {Transform::Flipped, kEveryTurn, 0},
      {Transform::Flipped90, kEverything, kRotate90 | kReflectX},
      // Only Reflect_Y: the other half turn with it shows the same picture.
      {Transform::Flipped90, kEveryTurn | kReflectY, kRotate270 | kReflectY},
      {Transform::Flipped, kRotate0 | kRotate180 | kReflectY, kRotate180 | kReflectY},
      {Transform::Flipped, kRotate0 | kReflectY, 0},
  };
  for (const Asked& c : asked) {
    SCOPED_TRACE(static_cast<int>(c.transform));
    EXPECT_EQ(RotationFor(c.transform, c.allowed), c.bits);
    // Reading the chosen bits back must give the transform that was asked for. Zero is left out:
    // it is the refusal and has no turn bit, while even the normal position has one, Rotate_0.
    if (c.bits != 0) EXPECT_EQ(TransformOf(c.bits), c.transform);
  }
}

// On() works out an output's size from these ids. A mode of any other size needs its own branch
// there, or it is taken as 1024x768.
constexpr Xid kMode1024 = 0x200;
constexpr Xid kMode800 = 0x201;
constexpr Xid kMode640 = 0x202;
constexpr Xid kOther1024 = 0x203;  // the second output's own mode of the same numbers
constexpr Xid kThirdOutput = 63;
constexpr Xid kThirdCrtc = 44;

// A CRTC as read: showing a mode of this size at a place, or idle; every turn or only the normal.
LayoutCrtc Crtc(Xid id, Xid mode, int x, int y, unsigned width, unsigned height, std::vector<Xid> outputs,
                std::vector<Xid> possible, RotationBits rotations = kRotate0) {
  // The rotation as read is normal in every CRTC built here. The rotations argument is the mask of
  // what it can show, and possible lists the outputs it can drive, which may be more than those it
  // drives now.
  return {{id, mode, x, y, width, height, kRotate0, std::move(outputs)}, rotations, std::move(possible)};
}
LayoutCrtc Idle(Xid id, std::vector<Xid> possible, RotationBits rotations = kRotate0) {
  return Crtc(id, kNoId, 0, 0, 0, 0, {}, std::move(possible), rotations);
}
// What is asked of an output that is to be on. crtc is the one it has now, or kNoId, and crtcs are
// those it can use. mirrorOf is the lead's index in the case's list of outputs, not its id, and -1
// means it mirrors nothing.
LayoutOutput On(Xid id, Xid crtc, std::vector<Xid> crtcs, Xid mode, int x, int y,
                Transform transform = Transform::Normal, int mirrorOf = -1) {
  // The mode's size before any turn. kMode1024 and kOther1024 both fall through to 1024x768, so
  // the two differ by id alone, which is what decides whether a mirror can share its lead's CRTC.
  const unsigned width = mode == kMode800 ? 800 : mode == kMode640 ? 640 : 1024;
  const unsigned height = mode == kMode800 ? 600 : mode == kMode640 ? 480 : 768;
  return {id, crtc, std::move(crtcs), true, mode, width, height, x, y, transform, mirrorOf};
}
// An output to be off still names the CRTC it holds now. That is how the plan learns which CRTC is
// to be let go.
LayoutOutput OffOutput(Xid id, Xid crtc, std::vector<Xid> crtcs) {
  return {id, crtc, std::move(crtcs), false, kNoId, 0, 0, 0, 0, Transform::Normal, -1};
}

// One CRTC the plan changes, as it is to be.
struct ChangeSeen {
  Xid crtc;
  Xid mode;  // kNoId: off
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  RotationBits rotation = kRotate0;
  std::vector<Xid> outputs;
  bool disableFirst = false;
  // Compares every field, so a change that is right but for its outputs or its disableFirst still
  // fails.
  bool operator==(const ChangeSeen&) const = default;
};
// googletest finds this by the argument's type, so it must stay in the namespace of ChangeSeen.
// Without it a failure would print raw bytes.
void PrintTo(const ChangeSeen& c, std::ostream* out) {
  *out << "CRTC " << c.crtc << " mode " << c.mode << " at " << c.x << "," << c.y << " " << c.width << "x" << c.height
       << " rotation " << c.rotation << " outputs";
  for (Xid o : c.outputs) *out << " " << o;
  *out << (c.disableFirst ? " off first" : "");
}
// A CRTC that goes off is expected with disableFirst set even when the screen keeps its size, as
// in the case where every output is off.
ChangeSeen Goes(Xid crtc) { return {crtc, kNoId, 0, 0, 0, 0, kRotate0, {}, true}; }

// Each row gives the CRTCs as read and the outputs as wanted, and PlanLayout has to answer for all
// of them at once. Changes are expected in the order the row lists its CRTCs, and a CRTC that
// stays as it is does not appear among them.
TEST(X11LayoutPlan, PlacesEveryOutputOnACrtcAndTheScreenAroundThemAll) {
  // Two outputs of the dummy driver's kind: each can use its own CRTC alone.
  const LayoutCrtc firstShowing = Crtc(kCrtc, kMode1024, 0, 0, 1024, 768, {kOutput}, {kOutput});
  const LayoutCrtc secondIdle = Idle(kOtherCrtc, {kOtherOutput});
  const LayoutCrtc secondBeside = Crtc(kOtherCrtc, kOther1024, 1024, 0, 1024, 768, {kOtherOutput}, {kOtherOutput});
  struct Case {
    const char* name;
    std::vector<LayoutCrtc> crtcs;
    std::vector<LayoutOutput> outputs;
    LayoutVerdict verdict;
    // An index into outputs, not an id. It stays -1 where no single output is to blame, as when
    // the whole screen is too large.
    int about = -1;  // the output a refusal names
    std::vector<ChangeSeen> changes = {};
    int screenWidth = 0, screenHeight = 0;
    bool resize = false;
    // The screen before the change. It decides resize and the scale of the millimetres, so rows
    // that start with two outputs side by side pass kWide.
    ScreenArea screen = kScreen;  // now
  };
  constexpr ScreenArea kWide{2048, 768, 542, 203};  // two side by side
  // In the row where both outputs move, the new screen is 800 + 1024 = 1824 wide. The second
  // CRTC's old area ends at 2048 and must go off first, while the first one's ends at 1024 and
  // stays on. A quarter turn does the same to a lone CRTC: its old width of 1024 is past the new
  // 768.
  const Case cases[] = {
      {"nothing asked that is not so: nothing to do",
       {firstShowing, secondIdle},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0), OffOutput(kOtherOutput, kNoId, {kOtherCrtc})},
       LayoutVerdict::Go, -1, {}, 1024, 768, false},
      {"a second output turned on beside the first takes its free CRTC; the screen grows once",
       {firstShowing, secondIdle},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0), On(kOtherOutput, kNoId, {kOtherCrtc}, kMode800, 1024, 0)},
       LayoutVerdict::Go, -1, {{kOtherCrtc, kMode800, 1024, 0, 800, 600, kRotate0, {kOtherOutput}}}, 1824, 768, true},
      {"both move at once: the one whose old place lies past the new screen goes off first",
       {firstShowing, secondBeside},
       {On(kOutput, kCrtc, {kCrtc}, kMode800, 0, 0), On(kOtherOutput, kOtherCrtc, {kOtherCrtc}, kOther1024, 800, 0)},
       LayoutVerdict::Go, -1,
       {{kCrtc, kMode800, 0, 0, 800, 600, kRotate0, {kOutput}},
        {kOtherCrtc, kOther1024, 800, 0, 1024, 768, kRotate0, {kOtherOutput}, true}},
       1824, 768, true, kWide},
      {"one turned off: its CRTC goes off first and the screen shrinks to the other",
       {firstShowing, secondBeside},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0), OffOutput(kOtherOutput, kOtherCrtc, {kOtherCrtc})},
       LayoutVerdict::Go, -1, {Goes(kOtherCrtc)}, 1024, 768, true, kWide},
      {"every output off: every CRTC goes off and the screen keeps its size",
       {firstShowing, secondIdle},
       {OffOutput(kOutput, kCrtc, {kCrtc}), OffOutput(kOtherOutput, kNoId, {kOtherCrtc})},
       LayoutVerdict::Go, -1, {Goes(kCrtc)}, 1024, 768, false},
      {"turned on: an idle CRTC it can use, not one that cannot drive it nor one let go now",
       {firstShowing, Idle(kOtherCrtc, {kOutput}), Crtc(kFreeCrtc, kMode800, 1024, 0, 800, 600, {kThirdOutput},
                                                       {kOtherOutput, kThirdOutput}),
        Idle(kThirdCrtc, {kOtherOutput, kThirdOutput})},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0),
        On(kOtherOutput, kNoId, {kOtherCrtc, kFreeCrtc, kThirdCrtc}, kMode800, 1024, 0),
        OffOutput(kThirdOutput, kFreeCrtc, {kFreeCrtc, kThirdCrtc})},
       LayoutVerdict::Go, -1,
       {Goes(kFreeCrtc), {kThirdCrtc, kMode800, 1024, 0, 800, 600, kRotate0, {kOtherOutput}}}, 1824, 768, true},
      {"a mirror that can drive its lead's CRTC in the same mode shares it",
       {Crtc(kCrtc, kMode1024, 0, 0, 1024, 768, {kOutput}, {kOutput, kOtherOutput}), secondBeside},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0),
        On(kOtherOutput, kOtherCrtc, {kCrtc, kOtherCrtc}, kMode1024, 1024, 0, Transform::Normal, 0)},
       LayoutVerdict::Go, -1,
       {{kCrtc, kMode1024, 0, 0, 1024, 768, kRotate0, {kOutput, kOtherOutput}}, Goes(kOtherCrtc)}, 1024, 768, true,
       kWide},
      {"a mirror whose CRTC drives it alone shows its own mode of those numbers at its lead's place and turn",
       {Crtc(kCrtc, kMode1024, 0, 0, 768, 1024, {kOutput}, {kOutput}, kEveryTurn),
        Idle(kOtherCrtc, {kOtherOutput}, kEveryTurn)},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0, Transform::Rotate90),
        On(kOtherOutput, kNoId, {kOtherCrtc}, kOther1024, 500, 500, Transform::Normal, 0)},
       LayoutVerdict::Go, -1,
       {{kCrtc, kMode1024, 0, 0, 768, 1024, kRotate90, {kOutput}},
        {kOtherCrtc, kOther1024, 0, 0, 768, 1024, kRotate90, {kOtherOutput}}},
       768, 1024, true},
      {"a mirror in a mode of its own cannot share its lead's CRTC: it takes another",
       {Crtc(kCrtc, kMode1024, 0, 0, 1024, 768, {kOutput}, {kOutput, kOtherOutput}),
        Idle(kOtherCrtc, {kOutput, kOtherOutput})},
       {On(kOutput, kCrtc, {kCrtc, kOtherCrtc}, kMode1024, 0, 0),
        On(kOtherOutput, kNoId, {kCrtc, kOtherCrtc}, kOther1024, 0, 0, Transform::Normal, 0)},
       LayoutVerdict::Go, -1, {{kOtherCrtc, kOther1024, 0, 0, 1024, 768, kRotate0, {kOtherOutput}}}, 1024, 768, false},
      {"two that shared a CRTC part: the first keeps it, the other takes a free one",
       {Crtc(kCrtc, kMode1024, 0, 0, 1024, 768, {kOutput, kOtherOutput}, {kOutput, kOtherOutput}),
        Idle(kOtherCrtc, {kOutput, kOtherOutput})},
       {On(kOutput, kCrtc, {kCrtc, kOtherCrtc}, kMode1024, 0, 0),
        On(kOtherOutput, kCrtc, {kCrtc, kOtherCrtc}, kMode1024, 0, 768)},
       LayoutVerdict::Go, -1,
       {{kCrtc, kMode1024, 0, 0, 1024, 768, kRotate0, {kOutput}},
        {kOtherCrtc, kMode1024, 0, 768, 1024, 768, kRotate0, {kOtherOutput}}},
       1024, 1536, true},
      {"a quarter turn on a CRTC that can turn: the bits, and the size on its side",
       {Crtc(kCrtc, kMode1024, 0, 0, 1024, 768, {kOutput}, {kOutput}, kEverything)},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0, Transform::Rotate270)},
       LayoutVerdict::Go, -1, {{kCrtc, kMode1024, 0, 0, 768, 1024, kRotate270, {kOutput}, true}}, 768, 1024, true},
      {"flipped on a CRTC that has Reflect_Y alone: a half turn with it",
       {Crtc(kCrtc, kMode1024, 0, 0, 1024, 768, {kOutput}, {kOutput}, kEveryTurn | kReflectY)},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0, Transform::Flipped)},
       LayoutVerdict::Go, -1, {{kCrtc, kMode1024, 0, 0, 1024, 768, kRotate180 | kReflectY, {kOutput}}}, 1024, 768,
       false},
      {"a turn the CRTC cannot show (the dummy's: only normal)",
       {firstShowing, secondIdle},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0, Transform::Rotate90), OffOutput(kOtherOutput, kNoId, {kOtherCrtc})},
       LayoutVerdict::BadRotation, 0},
      {"a mirror takes its lead's turn, which its own CRTC cannot show",
       {Crtc(kCrtc, kMode1024, 0, 0, 1024, 768, {kOutput}, {kOutput}, kEveryTurn), secondIdle},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0, Transform::Rotate180),
        On(kOtherOutput, kNoId, {kOtherCrtc}, kOther1024, 0, 0, Transform::Normal, 0)},
       LayoutVerdict::BadRotation, 1},
      {"left of the origin",
       {firstShowing, secondIdle},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0), On(kOtherOutput, kNoId, {kOtherCrtc}, kMode800, -800, 0)},
       LayoutVerdict::OffScreen, 1},
      {"no CRTC left that the output can use",
       {firstShowing, Idle(kOtherCrtc, {kOutput})},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0), On(kOtherOutput, kNoId, {kCrtc, kOtherCrtc}, kMode800, 1024, 0)},
       LayoutVerdict::NoCrtc, 1},
      {"a mirror of an output that is off",
       {firstShowing, secondIdle},
       {OffOutput(kOutput, kCrtc, {kCrtc}), On(kOtherOutput, kNoId, {kOtherCrtc}, kMode1024, 0, 0, Transform::Normal, 0)},
       LayoutVerdict::BadMirror, 1},
      {"past the server's largest screen",
       {firstShowing, secondIdle},
       {On(kOutput, kCrtc, {kCrtc}, kMode1024, 0, 0), On(kOtherOutput, kNoId, {kOtherCrtc}, kMode1024, 8000, 0)},
       LayoutVerdict::ScreenTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutInput input;
    input.crtcs = c.crtcs;
    input.outputs = c.outputs;
    input.range = kAnySize;
    input.screen = c.screen;
    const LayoutPlan plan = PlanLayout(input);
    ASSERT_EQ(plan.verdict, c.verdict);
    // A refusal is judged by its verdict and the output it names. The changes and sizes are not
    // looked at, since nothing is to be carried out.
    if (c.verdict != LayoutVerdict::Go) {
      EXPECT_EQ(plan.output, c.about);
      continue;
    }
    // The plan's changes are copied into ChangeSeen so that the whole list can be compared, and
    // printed, in one go. The state before each change is not part of it and is checked inside the
    // loop.
    std::vector<ChangeSeen> changes;
    for (const auto& change : plan.changes) {
      const CrtcState& after = change.after;
      changes.push_back({after.id, after.mode, after.x, after.y, after.width, after.height, after.rotation,
                         after.outputs, change.disableFirst});
      // What a refused step puts back is the CRTC as read.
      const auto read = std::find_if(c.crtcs.begin(), c.crtcs.end(),
                                     [&](const LayoutCrtc& crtc) { return crtc.state.id == after.id; });
      // Stops here if the plan names a CRTC that was not in the input, because the next line reads
      // through this iterator.
      ASSERT_NE(read, c.crtcs.end());
      EXPECT_EQ(change.before, read->state);
    }
    // Comparing whole lists also catches a change too many, one missing, or two in the wrong
    // order.
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(plan.screenWidth, c.screenWidth);
    EXPECT_EQ(plan.screenHeight, c.screenHeight);
    EXPECT_EQ(plan.resize, c.resize);
    // Without a resize no new physical size is set, so the millimetres are compared just for the
    // rows that change the screen.
    if (c.resize) {
      int widthMM = 0, heightMM = 0;
      // The expected figures come from the backend's own function, so this checks that the plan
      // agrees with it for the present screen and the new size. Millimetres written out as numbers
      // are in the PlanSwitch cases above.
      platform::x11::ScreenMillimetres(c.screen, c.screenWidth, c.screenHeight, widthMM, heightMM);
      EXPECT_EQ(plan.screenWidthMM, widthMM);
      EXPECT_EQ(plan.screenHeightMM, heightMM);
    }
  }
}

}  // namespace
