// The layout plan: which CRTC drives each output, where, turned how, and the screen that
// holds them all.
#include "layout_plan.h"

#include <algorithm>
#include <cstddef>

namespace platform::x11 {
namespace {

constexpr RotationBits kTurns[4] = {kRotate0, kRotate90, kRotate180, kRotate270};

bool Holds(const std::vector<Xid>& ids, Xid id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// As configuration.h's Sideways and Reflected, here so that the plan builds alone.
bool QuarterTurn(Transform transform) { return (static_cast<int>(transform) & 1) != 0; }
bool Flipped(Transform transform) { return static_cast<int>(transform) >= 4; }

bool IsOn(const CrtcState& crtc) { return crtc.mode != kNoId; }

CrtcState Off(Xid id) { return {id, kNoId, 0, 0, 0, 0, kRotate0, {}}; }

bool SameSetting(const CrtcState& a, const CrtcState& b) {
  if (!IsOn(a) || !IsOn(b)) return IsOn(a) == IsOn(b) && a.outputs == b.outputs;
  return a.mode == b.mode && a.x == b.x && a.y == b.y && a.rotation == b.rotation && a.outputs == b.outputs;
}

LayoutPlan Refused(LayoutVerdict verdict, int output) {
  LayoutPlan plan;
  plan.verdict = verdict;
  plan.output = output;
  return plan;
}

}  // namespace

Transform TransformOf(RotationBits rotation) {
  int turns = 0;
  for (int i = 0; i < 4; ++i)
    if (rotation & kTurns[i]) turns = i;
  bool flipped = (rotation & kReflectX) != 0;
  if (rotation & kReflectY) {
    turns += 2;
    flipped = !flipped;
  }
  return static_cast<Transform>((flipped ? 4 : 0) + turns % 4);
}

RotationBits RotationFor(Transform transform, RotationBits allowed) {
  const int turns = static_cast<int>(transform) & 3;
  const bool flipped = Flipped(transform);
  auto take = [allowed](RotationBits bits) -> RotationBits { return (bits & allowed) == bits ? bits : 0; };
  if (!flipped) return take(kTurns[turns]);
  if (RotationBits bits = take(kTurns[turns] | kReflectX)) return bits;
  return take(kTurns[(turns + 2) % 4] | kReflectY);
}

LayoutPlan PlanLayout(const LayoutInput& input) {
  const auto& outputs = input.outputs;
  const auto& crtcs = input.crtcs;
  const int count = static_cast<int>(outputs.size());

  // Each output on follows a lead: itself, or the end of its chain of mirrors.
  std::vector<int> lead(outputs.size(), -1);
  for (int i = 0; i < count; ++i) {
    if (!outputs[i].enabled) continue;
    int at = i;
    for (int hops = 0; outputs[at].mirrorOf >= 0; ++hops) {
      at = outputs[at].mirrorOf;
      if (hops >= count || at >= count || !outputs[at].enabled) return Refused(LayoutVerdict::BadMirror, i);
    }
    lead[i] = at;
  }

  // Which output each CRTC shows the mode of in the new layout (-1: none), and which CRTC
  // each output gets.
  std::vector<int> owner(crtcs.size(), -1);
  std::vector<int> given(outputs.size(), -1);
  auto indexOf = [&](Xid id) -> int {
    for (std::size_t c = 0; c < crtcs.size(); ++c)
      if (crtcs[c].state.id == id && id != kNoId) return static_cast<int>(c);
    return -1;
  };
  auto canDrive = [&](int c, int o) {
    return c >= 0 && Holds(outputs[o].crtcs, crtcs[c].state.id) && Holds(crtcs[c].possible, outputs[o].id);
  };
  auto take = [&](int c, int o) {
    owner[c] = o;
    given[o] = c;
  };
  // A CRTC nobody takes in the new layout, one that is idle now before one that will be
  // let go, in the output's order.
  auto takeFree = [&](int o) {
    for (bool idleOnly : {true, false}) {
      for (Xid id : outputs[o].crtcs) {
        const int c = indexOf(id);
        if (c < 0 || owner[c] >= 0 || !canDrive(c, o)) continue;
        if (idleOnly && !IsFreeCrtc(crtcs[c].state)) continue;
        take(c, o);
        return true;
      }
    }
    return false;
  };
  const auto shares = [&](int o) {
    const int l = lead[o];
    return outputs[o].mode == outputs[l].mode && canDrive(given[l], o);
  };

  // An output keeps the CRTC it has where it can, then the others take free ones; a mirror
  // shares its lead's CRTC where it can drive it with the same mode, else has its own.
  for (int o = 0; o < count; ++o) {
    const int c = indexOf(outputs[o].crtc);
    if (lead[o] == o && c >= 0 && owner[c] < 0 && canDrive(c, o)) take(c, o);
  }
  for (int o = 0; o < count; ++o)
    if (lead[o] == o && given[o] < 0 && !takeFree(o)) return Refused(LayoutVerdict::NoCrtc, o);
  for (int o = 0; o < count; ++o) {
    if (lead[o] < 0 || lead[o] == o) continue;
    if (shares(o)) {
      given[o] = given[lead[o]];
      continue;
    }
    const int c = indexOf(outputs[o].crtc);
    if (c >= 0 && owner[c] < 0 && canDrive(c, o)) take(c, o);
  }
  for (int o = 0; o < count; ++o)
    if (lead[o] >= 0 && given[o] < 0 && !takeFree(o)) return Refused(LayoutVerdict::NoCrtc, o);

  // Every CRTC as the new layout has it.
  LayoutPlan plan;
  std::vector<CrtcState> after;
  for (std::size_t c = 0; c < crtcs.size(); ++c) {
    const int o = owner[c];
    if (o < 0) {
      after.push_back(Off(crtcs[c].state.id));
      continue;
    }
    const LayoutOutput& place = outputs[lead[o]];
    CrtcState state;
    state.id = crtcs[c].state.id;
    state.mode = outputs[o].mode;
    state.x = place.x;
    state.y = place.y;
    if (state.x < 0 || state.y < 0) return Refused(LayoutVerdict::OffScreen, o);
    state.rotation = RotationFor(place.transform, crtcs[c].rotations);
    if (state.rotation == 0) return Refused(LayoutVerdict::BadRotation, o);
    const bool sideways = QuarterTurn(place.transform);
    state.width = sideways ? outputs[o].modeHeight : outputs[o].modeWidth;
    state.height = sideways ? outputs[o].modeWidth : outputs[o].modeHeight;
    for (int i = 0; i < count; ++i)
      if (given[i] == static_cast<int>(c)) state.outputs.push_back(outputs[i].id);
    after.push_back(std::move(state));
  }

  // The screen: the bounding box of every CRTC on, within the server's range.
  bool anyOn = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
  for (const CrtcState& state : after) {
    if (!IsOn(state)) continue;
    anyOn = true;
    width = std::max<std::int32_t>(width, state.x + static_cast<std::int32_t>(state.width));
    height = std::max<std::int32_t>(height, state.y + static_cast<std::int32_t>(state.height));
  }
  if (!anyOn) {
    width = input.screen.width;
    height = input.screen.height;
  }
  if (const SizeRange& range = input.range; range.known) {
    if (width > range.maxWidth || height > range.maxHeight) return Refused(LayoutVerdict::ScreenTooLarge, -1);
    width = std::max<std::int32_t>(width, range.minWidth);
    height = std::max<std::int32_t>(height, range.minHeight);
  }
  plan.screenWidth = width;
  plan.screenHeight = height;
  plan.resize = width != input.screen.width || height != input.screen.height;
  ScreenMillimetres(input.screen, width, height, plan.screenWidthMM, plan.screenHeightMM);

  for (std::size_t c = 0; c < crtcs.size(); ++c) {
    const CrtcState& before = crtcs[c].state;
    if (SameSetting(before, after[c])) continue;
    CrtcChange change{before, after[c], false};
    const bool fits = before.x + static_cast<std::int32_t>(before.width) <= width &&
                      before.y + static_cast<std::int32_t>(before.height) <= height;
    change.disableFirst = !IsOn(after[c]) || (IsOn(before) && !fits);
    plan.changes.push_back(std::move(change));
  }
  return plan;
}

}  // namespace platform::x11
