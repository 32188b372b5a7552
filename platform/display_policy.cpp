// The policy every display shares, over the neutral interface.
#include "platform/display_policy.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Decides, over any DisplaySystem, whether two modes match, how to go back to a saved mode,
// whether a switch took effect and which output a name means. SwitchBack selects the saved output,
// then GoBackTo looks the saved mode up in the display's list through SameMode and switches to it.
// SameMode compares exactly, apart from a colour depth that either side lacks; Shows is looser,
// since it judges a mode read back after a switch.
bool SameMode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.refreshMilliHz == b.refreshMilliHz &&
         a.interlaced == b.interlaced && (!a.bitsPerPixel || !b.bitsPerPixel || *a.bitsPerPixel == *b.bitsPerPixel);
}

SwitchResult Explained(SwitchResult result) {
  if (!result.Done() && result.reason.empty()) result.reason = SwitchKindName(result.kind);
  return result;
}

std::optional<DisplayMode> ListedAs(const std::vector<DisplayMode>& listed, const DisplayMode& saved) {
  for (const DisplayMode& mode : listed)
    if (SameMode(mode, saved)) return mode;
  return std::nullopt;
}

SwitchResult GoBackTo(DisplaySystem& display, const DisplayMode& saved) {
  DisplayMode wanted = saved;
  // The listed entry is preferred because it can differ from the saved one in fields SameMode does
  // not compare; with no match the saved mode itself is tried. A mode with native set skips the
  // lookup.
  if (!saved.native)
    if (const std::optional<DisplayMode> listed = ListedAs(display.Modes(), saved)) wanted = *listed;
  return Explained(display.Switch(wanted));
}

SwitchResult SwitchBack(DisplaySystem& display, const DisplayMode& saved) {
  // The selection comes first, so that GoBackTo asks for Modes() with the saved output already
  // selected.
  if (!saved.output.empty()) {
    std::string whyNot;
    if (!display.SelectOutput(saved.output, whyNot)) return {SwitchKind::Refused, whyNot, std::nullopt};
  }
  return GoBackTo(display, saved);
}

bool Shows(const DisplayMode& shown, const DisplayMode& asked) {
  // Signed, so that a lower shown rate gives a small negative number: 59940 shown for 59941 asked
  // is -1 and passes, where unsigned subtraction would wrap.
  const std::int64_t off = std::int64_t{shown.refreshMilliHz} - std::int64_t{asked.refreshMilliHz};
  return shown.width == asked.width && shown.height == asked.height &&
         (asked.refreshMilliHz == 0 || (off >= -1 && off <= 1)) &&
         (!shown.bitsPerPixel || !asked.bitsPerPixel || *shown.bitsPerPixel == *asked.bitsPerPixel);
}

SwitchResult ReadBack(const std::string& system, const DisplayMode& asked, const std::optional<DisplayMode>& shown,
                      const std::string& noneRead, const ReadBackHooks& hooks) {
  if (hooks.takesItsWord) return {};
  if (!shown) return {SwitchKind::Refused, system + ": " + noneRead, std::nullopt};
  if (Shows(*shown, asked)) return {};
  const std::string words = hooks.stillShows ? hooks.stillShows(*shown)
                                             : "asked for " + std::to_string(asked.width) + "x" +
                                                   std::to_string(asked.height) + ", the display still shows " +
                                                   DescribeMode(*shown);
  return {SwitchKind::Refused, system + ": " + words, std::nullopt};
}

std::string MonitorIdentity(const OutputInfo& output) {
  std::string identity;
  // Empty parts add no extra space: make DEL, no model and serial 42 give "DEL 42".
  for (const std::string* part : {&output.make, &output.model, &output.serial}) {
    if (part->empty()) continue;
    if (!identity.empty()) identity += ' ';
    identity += *part;
  }
  return identity;
}

OutputChoice ChooseOutput(DisplaySystem& display, const std::string& wanted) {
  OutputChoice choice;
  const std::vector<OutputInfo> outputs = display.Outputs();
  // Asked after Outputs(), so that a connection lost during that call is not mistaken for a list
  // without the wanted name.
  if (display.Lost()) {
    choice.outcome = OutputChoice::Outcome::Refused;
    return choice;
  }
  std::optional<std::string> found;
  std::vector<std::string> byIdentity;
  for (const OutputInfo& output : outputs) {
    choice.names.push_back(output.name);
    if (output.name == wanted) found = output.name;
    if (MonitorIdentity(output) == wanted) byIdentity.push_back(output.name);
  }
  // A name match wins over an identity match, and an identity counts only when exactly one output
  // has it: two equal monitors without serials end as Ambiguous.
  if (!found && byIdentity.size() == 1) found = byIdentity[0];
  if (!found) {
    choice.outcome = byIdentity.size() > 1 ? OutputChoice::Outcome::Ambiguous : OutputChoice::Outcome::NoSuch;
    return choice;
  }
  if (!display.SelectOutput(*found, choice.whyNot)) {
    choice.outcome = OutputChoice::Outcome::Refused;
    return choice;
  }
  choice.outcome = OutputChoice::Outcome::Chosen;
  choice.name = *found;
  return choice;
}

}  // namespace platform
