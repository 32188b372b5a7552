// What every display system does unless its backend knows better.
#include "platform/display_system.h"

#include "platform/display_policy.h"

namespace platform {
namespace {

SwitchResult NotSupported(const DisplaySystem& display, const std::string& what) {
  return {SwitchKind::NotSupported, std::string(display.Name()) + ": " + what, std::nullopt};
}

}  // namespace

SwitchResult DisplaySystem::SwitchCustom(int, int, std::uint32_t) {
  return NotSupported(*this, "this display takes no custom modes");
}

SwitchResult DisplaySystem::Test(const DisplayMode&) {
  return NotSupported(*this, "this display cannot test a mode without switching");
}

DisplaySystem::Opening DisplaySystem::OpeningMode() {
  return {std::nullopt, NotSupported(*this, "this display cannot go back to the mode it first showed")};
}

SwitchResult DisplaySystem::Restore() {
  const Opening opening = OpeningMode();
  if (!opening.mode) return opening.whyNot;
  return GoBackTo(*this, *opening.mode);
}

std::vector<OutputInfo> DisplaySystem::Outputs() {
  OutputInfo output;
  output.mode = Current();
  output.name = output.mode ? output.mode->output : std::string();
  output.enabled = output.mode.has_value();
  output.primary = true;
  return {output};
}

bool DisplaySystem::SelectOutput(const std::string& name, std::string& whyNot) {
  for (const OutputInfo& output : Outputs())
    if (!output.name.empty() && output.name == name) return true;
  whyNot = std::string(Name()) + ": no output named '" + name + "'";
  return false;
}

}  // namespace platform
