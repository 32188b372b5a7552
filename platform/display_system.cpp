// What every display system does unless its backend knows better.
#include "platform/display_system.h"

#include "platform/display_policy.h"
#include "platform/layout_policy.h"

namespace platform {
namespace {

// Gives a backend default answers, so that it overrides just what it can do itself. Restore goes
// through OpeningMode to GoBackTo, Outputs builds a single output from Current, and
// ReadConfiguration wraps Outputs. ApplyConfiguration accepts a layout that differs from the
// starting one in the mode of at most one output, and hands that to SelectOutput and then to Test
// or Switch.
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
  // Without a current mode the name stays empty and the output counts as disabled; SelectOutput
  // does not match an empty name.
  output.name = output.mode ? output.mode->output : std::string();
  output.enabled = output.mode.has_value();
  output.primary = true;
  return {output};
}

LayoutCapabilities DisplaySystem::Layout() const {
  LayoutCapabilities can;
  can.modes = true;
  can.tests = Capabilities().testsModes;
  return can;
}

Configuration DisplaySystem::ReadConfiguration() { return {Outputs(), nullptr}; }

SwitchResult DisplaySystem::ApplyConfiguration(const Configuration& from, const Configuration& wanted, ApplyHow how) {
  if (from.outputs.size() != wanted.outputs.size())
    return NotSupported(*this, "this display cannot add or remove outputs");
  const OutputInfo* changed = nullptr;
  for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
    OutputInfo before = from.outputs[i];
    // With the wanted mode copied in, any difference SameLayout still finds lies outside the mode.
    // Outputs are paired by their position in the two lists.
    before.mode = wanted.outputs[i].mode;
    if (!SameLayout(before, wanted.outputs[i]))
      return NotSupported(*this, "this display changes the mode of an output, nothing else of its layout");
    // Presence is compared first: once it is equal, a wanted mode implies a starting one, so both
    // can be dereferenced.
    const bool modeChanged = from.outputs[i].mode.has_value() != wanted.outputs[i].mode.has_value() ||
                             (wanted.outputs[i].mode && !SameMode(*from.outputs[i].mode, *wanted.outputs[i].mode));
    if (!modeChanged) continue;
    if (changed) return NotSupported(*this, "this display changes the mode of one output at a time");
    changed = &wanted.outputs[i];
  }
  if (!changed) return {};
  if (!changed->mode) return NotSupported(*this, "this display cannot turn an output off");
  std::string whyNot;
  // Selection has to come before Test and Switch, which are given a mode but no output name. An
  // unnamed output skips it, since the default SelectOutput would refuse an empty name.
  if (!changed->name.empty() && !SelectOutput(changed->name, whyNot)) return {SwitchKind::BadMode, whyNot, std::nullopt};
  return how == ApplyHow::Test ? Test(*changed->mode) : Switch(*changed->mode);
}

DisplaySystem::Change DisplaySystem::WaitForChange(std::int64_t) { return Change::NotSupported; }

bool DisplaySystem::SelectOutput(const std::string& name, std::string& whyNot) {
  for (const OutputInfo& output : Outputs())
    if (!output.name.empty() && output.name == name) return true;
  whyNot = std::string(Name()) + ": no output named '" + name + "'";
  return false;
}

}  // namespace platform
