#include "switching.h"

namespace korvane {
namespace {

// A failure without words of its own says its kind.
platform::SwitchResult Explained(platform::SwitchResult result) {
  if (!result.Done() && result.reason.empty()) result.reason = platform::SwitchKindName(result.kind);
  return result;
}

// The same mode as far as both sides know (a depth one side lacks is no difference).
bool SameMode(const platform::DisplayMode& listed, const platform::DisplayMode& saved) {
  return listed.width == saved.width && listed.height == saved.height &&
         listed.refreshMilliHz == saved.refreshMilliHz && listed.interlaced == saved.interlaced &&
         (!listed.bitsPerPixel || !saved.bitsPerPixel || *listed.bitsPerPixel == *saved.bitsPerPixel);
}

}  // namespace

std::optional<platform::SwitchResult> TakeAdapterResult() { return platform::TakeLastDisplayChangeResult(); }

platform::LONG ChangeThroughAdapter(platform::DEVMODEA record) {
  TakeAdapterResult();
  return platform::ChangeDisplaySettingsA(&record, 0);
}

platform::SwitchResult SwitchCustom(platform::DisplaySystem& display, int width, int height, std::uint32_t milliHz) {
  return Explained(display.SwitchCustom(width, height, milliHz));
}

platform::SwitchResult SwitchBack(platform::DisplaySystem& display, const platform::DisplayMode& saved) {
  if (!saved.output.empty()) {
    std::string whyNot;
    if (!display.SelectOutput(saved.output, whyNot)) return {platform::SwitchKind::Refused, whyNot, std::nullopt};
  }
  platform::DisplayMode wanted = saved;
  for (const platform::DisplayMode& listed : display.Modes()) {
    if (SameMode(listed, saved)) {
      wanted = listed;
      break;
    }
  }
  return Explained(display.Switch(wanted));
}

}  // namespace korvane
