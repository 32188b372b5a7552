// What a switch of the display output asks of the server, worked out from a reading of
// the RandR configuration before anything changes (private to platform/x11). Plain values
// in and out, nothing of Xlib: the cases are tested without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::x11 {

// An X resource id (XID: a CRTC, an output, a mode), as Xlib holds it.
using Xid = unsigned long;
// RandR's rotation bits; those that turn the picture on its side swap width and height.
using RotationBits = unsigned short;
constexpr RotationBits kRotate0 = 1;
constexpr RotationBits kRotate90 = 2;
constexpr RotationBits kRotate270 = 8;
constexpr Xid kNoId = 0;

// A CRTC as read: what it shows (kNoId: nothing), where, and which outputs it drives.
struct CrtcState {
  Xid id = kNoId;
  Xid mode = kNoId;
  int x = 0;
  int y = 0;
  unsigned width = 0;  // its size on the screen now, rotation applied
  unsigned height = 0;
  RotationBits rotation = kRotate0;
  std::vector<Xid> outputs;

  bool operator==(const CrtcState&) const = default;
};

// True when the output may take this CRTC: it shows nothing and drives no output.
bool IsFreeCrtc(const CrtcState& crtc);

// Where an active CRTC other than the output's own ends.
struct CrtcArea {
  Xid id = kNoId;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// The sizes the server lets the screen take; unknown: no bound.
struct SizeRange {
  bool known = false;
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// The screen's size in pixels and millimetres.
struct ScreenArea {
  int width = 0;
  int height = 0;
  int widthMM = 0;
  int heightMM = 0;
};

// What the screen's size depends on besides the CRTC switched; read only when a switch needs it.
struct ScreenBounds {
  std::vector<CrtcArea> otherCrtcs;
  SizeRange range;
};

struct PlanInput {
  Xid targetMode = kNoId;
  unsigned targetWidth = 0;  // the mode's own size, before rotation
  unsigned targetHeight = 0;
  Xid output = kNoId;
  // The output's CRTC when it has one; else the CRTCs it can use, in its order, as far as
  // they were read (a reader may stop at the first free one).
  std::optional<CrtcState> ownCrtc;
  std::vector<CrtcState> candidates;
  const ScreenBounds* bounds = nullptr;  // null: not read yet
  ScreenArea screen;
};

enum class PlanVerdict {
  Go,              // carry the plan out
  AlreadyShown,    // the CRTC shows the target already
  NoCrtc,          // no CRTC can drive the output
  NeedsBounds,     // read the screen bounds and plan again
  ScreenTooLarge,  // the screen cannot grow to hold every active CRTC
};

struct SwitchPlan {
  PlanVerdict verdict = PlanVerdict::NoCrtc;
  CrtcState crtc;              // the CRTC to set, as read: what a refused step puts back
  bool takesFreeCrtc = false;  // the output had no CRTC and takes this free one
  bool active = false;         // the CRTC shows a mode now
  // The CRTC once it shows the target: at the same place and rotation when active.
  Xid mode = kNoId;
  int x = 0;
  int y = 0;
  RotationBits rotation = kRotate0;
  std::int32_t width = 0;  // its size on the screen, rotation applied
  std::int32_t height = 0;
  std::vector<Xid> outputs;
  // The screen: the bounding box of every active CRTC within the server's range, and the
  // millimetres that keep its dots per inch.
  std::int32_t screenWidth = 0;
  std::int32_t screenHeight = 0;
  int screenWidthMM = 0;
  int screenHeightMM = 0;
  bool disableFirst = false;  // the CRTC as it is would not fit the new screen
  bool resize = false;
};

SwitchPlan PlanSwitch(const PlanInput& input);

// Millimetres for a new screen size that keep the present dots per inch (96 when the
// present size is unknown), never below 1 mm.
void ScreenMillimetres(const ScreenArea& now, std::int32_t width, std::int32_t height, int& widthMM, int& heightMM);

}  // namespace platform::x11
