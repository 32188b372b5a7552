// What a whole configuration asks of the server's CRTCs, worked out as xrandr works out
// several --output options at once, from a reading taken under the grab (private to
// platform/x11). Plain values in and out, nothing of Xlib: the cases are tested without a
// server.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/configuration.h"
#include "switch_plan.h"

namespace platform::x11 {

constexpr RotationBits kRotate180 = 4;
constexpr RotationBits kReflectX = 16;
constexpr RotationBits kReflectY = 32;

// RandR turns counter-clockwise, as wl_output does, so a turn maps to the same turn.
// Reflect_X (mirrored left to right) with a turn is the flipped transform of that turn;
// Reflect_Y is the same picture as Reflect_X turned 180 more, and both together are a
// plain half turn.
Transform TransformOf(RotationBits rotation);
// The bits that show a transform on a CRTC that can take these (its rotations mask):
// Reflect_X where it can, else Reflect_Y with the other half turn; 0 when it can take
// neither.
RotationBits RotationFor(Transform transform, RotationBits allowed);

// A CRTC as read, with what it can take.
struct LayoutCrtc {
  CrtcState state;
  RotationBits rotations = kRotate0;  // the turns and reflections it can show
  std::vector<Xid> possible;          // the outputs it can drive
};

// An output as the new layout wants it.
struct LayoutOutput {
  Xid id = kNoId;
  Xid crtc = kNoId;        // its CRTC now
  std::vector<Xid> crtcs;  // the CRTCs it can use, in its order
  bool enabled = false;
  // The mode to show, from its own list (a mirror's: its own of its target's numbers),
  // and that mode's size before any turn.
  Xid mode = kNoId;
  unsigned modeWidth = 0;
  unsigned modeHeight = 0;
  int x = 0;
  int y = 0;
  Transform transform = Transform::Normal;
  // The output, by its index, whose place, turn and picture it takes; -1: its own.
  int mirrorOf = -1;
};

struct LayoutInput {
  std::vector<LayoutCrtc> crtcs;  // every CRTC of the screen, in the server's order
  std::vector<LayoutOutput> outputs;
  SizeRange range;
  ScreenArea screen;  // now
};

enum class LayoutVerdict {
  Go,              // carry the plan out (changes may be empty: nothing to do)
  NoCrtc,          // no CRTC is left that can drive the output
  BadRotation,     // the output's CRTC cannot show its transform
  OffScreen,       // a place left of or above the screen's origin, which RandR has not
  ScreenTooLarge,  // the screen cannot grow to hold every CRTC
  BadMirror,       // it mirrors an output that is off, or mirrors in a circle
};

// One CRTC that the layout changes.
struct CrtcChange {
  CrtcState before;  // as read: what a refused step puts back
  CrtcState after;   // mode kNoId: off
  // Off before the screen's resize: it goes off, or as it is it would not fit the new screen.
  bool disableFirst = false;
};

struct LayoutPlan {
  LayoutVerdict verdict = LayoutVerdict::Go;
  int output = -1;                  // the output a verdict other than Go is about
  std::vector<CrtcChange> changes;  // in the CRTCs' order
  // The bounding box of every CRTC on in the new layout (the screen as it is when none is)
  // within the server's range, and the millimetres that keep the dots per inch.
  std::int32_t screenWidth = 0;
  std::int32_t screenHeight = 0;
  int screenWidthMM = 0;
  int screenHeightMM = 0;
  bool resize = false;
};

LayoutPlan PlanLayout(const LayoutInput& input);

}  // namespace platform::x11
