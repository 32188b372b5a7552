// The switch plan: as `xrandr --output O --mode M` works it out.
#include "switch_plan.h"

#include <algorithm>
#include <cmath>

namespace platform::x11 {
namespace {

bool Sideways(RotationBits rotation) { return (rotation & (kRotate90 | kRotate270)) != 0; }

// The CRTC to drive and where the target puts it; false when the verdict is final.
bool ChooseCrtc(const PlanInput& input, SwitchPlan& plan) {
  const CrtcState* crtc = input.ownCrtc ? &*input.ownCrtc : nullptr;
  if (crtc == nullptr) {
    const auto free = std::find_if(input.candidates.begin(), input.candidates.end(), IsFreeCrtc);
    if (free == input.candidates.end()) {
      plan.verdict = PlanVerdict::NoCrtc;
      return false;
    }
    crtc = &*free;
    plan.takesFreeCrtc = true;
  }
  plan.crtc = *crtc;
  plan.active = crtc->mode != kNoId;
  if (plan.active && crtc->mode == input.targetMode) {
    plan.verdict = PlanVerdict::AlreadyShown;
    return false;
  }
  plan.mode = input.targetMode;
  plan.rotation = plan.active ? crtc->rotation : kRotate0;
  plan.x = plan.active ? crtc->x : 0;
  plan.y = plan.active ? crtc->y : 0;
  const bool sideways = Sideways(plan.rotation);
  plan.width = static_cast<std::int32_t>(sideways ? input.targetHeight : input.targetWidth);
  plan.height = static_cast<std::int32_t>(sideways ? input.targetWidth : input.targetHeight);
  if (plan.active && !crtc->outputs.empty()) plan.outputs = crtc->outputs;
  else plan.outputs = {input.output};
  return true;
}

// The screen's new size, within the sizes the server allows.
void FitScreen(const PlanInput& input, SwitchPlan& plan) {
  plan.screenWidth = plan.x + plan.width;
  plan.screenHeight = plan.y + plan.height;
  for (const CrtcArea& area : input.bounds->otherCrtcs) {
    if (area.id == plan.crtc.id) continue;
    plan.screenWidth = std::max(plan.screenWidth, area.right);
    plan.screenHeight = std::max(plan.screenHeight, area.bottom);
  }
  if (const SizeRange& range = input.bounds->range; range.known) {
    if (plan.screenWidth > range.maxWidth || plan.screenHeight > range.maxHeight) {
      plan.verdict = PlanVerdict::ScreenTooLarge;
      return;
    }
    plan.screenWidth = std::max<std::int32_t>(plan.screenWidth, range.minWidth);
    plan.screenHeight = std::max<std::int32_t>(plan.screenHeight, range.minHeight);
  }
  plan.disableFirst = plan.active && (plan.x + static_cast<std::int32_t>(plan.crtc.width) > plan.screenWidth ||
                                      plan.y + static_cast<std::int32_t>(plan.crtc.height) > plan.screenHeight);
  plan.resize = plan.screenWidth != input.screen.width || plan.screenHeight != input.screen.height;
  ScreenMillimetres(input.screen, plan.screenWidth, plan.screenHeight, plan.screenWidthMM, plan.screenHeightMM);
  plan.verdict = PlanVerdict::Go;
}

}  // namespace

bool IsFreeCrtc(const CrtcState& crtc) { return crtc.mode == kNoId && crtc.outputs.empty(); }

SwitchPlan PlanSwitch(const PlanInput& input) {
  SwitchPlan plan;
  if (!ChooseCrtc(input, plan)) return plan;
  // The bounds cost a wait: not asked for a switch that ends before it needs them.
  if (input.bounds == nullptr) {
    plan.verdict = PlanVerdict::NeedsBounds;
    return plan;
  }
  FitScreen(input, plan);
  return plan;
}

void ScreenMillimetres(const ScreenArea& now, std::int32_t width, std::int32_t height, int& widthMM, int& heightMM) {
  const double dotsPerMM = 96.0 / 25.4;
  widthMM = now.width > 0 && now.widthMM > 0
                ? static_cast<int>(std::lround(static_cast<double>(width) * now.widthMM / now.width))
                : static_cast<int>(std::lround(width / dotsPerMM));
  heightMM = now.height > 0 && now.heightMM > 0
                 ? static_cast<int>(std::lround(static_cast<double>(height) * now.heightMM / now.height))
                 : static_cast<int>(std::lround(height / dotsPerMM));
  // The server refuses a screen of 0 mm, which a tiny physical size rounds to.
  widthMM = std::max(widthMM, 1);
  heightMM = std::max(heightMM, 1);
}

}  // namespace platform::x11
