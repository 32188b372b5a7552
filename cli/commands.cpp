#include "platform/display_policy.h"
#include "commands.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>

#include "Resolutions.h"
#include "classlib/SysUtils.h"
#include "help.h"
#include "layout_picture.h"
#include "layout_set.h"
#include "mode_json.h"
#include "platform/console.h"
#include "switching.h"

namespace korvane {
namespace {

// Installs a platform for the lifetime of the object, then goes back to choosing on use.
class InstalledPlatform {
 public:
  explicit InstalledPlatform(std::shared_ptr<platform::Platform> platform) {
    platform::SetPlatform(std::move(platform));
  }
  ~InstalledPlatform() { platform::SetPlatform(nullptr); }
  InstalledPlatform(const InstalledPlatform&) = delete;
  InstalledPlatform& operator=(const InstalledPlatform&) = delete;
};

std::string ModeTextUtf8(const platform::DisplayMode& mode) {
  return vcl::Win1252ToUtf8(Resolutions::ModeText(mode.width, mode.height, mode.bitsPerPixel.value_or(0)));
}

bool RecordIs(const platform::DEVMODEA& record, const platform::DisplayMode& mode) {
  return std::int64_t{record.dmPelsWidth} == mode.width && std::int64_t{record.dmPelsHeight} == mode.height;
}

// The component's table with what the display says of each mode beyond its record: the
// exact refresh, and whether the monitor prefers it. The display lists its modes in the
// table's order; where a fresh list no longer agrees, the record alone speaks.
std::vector<ShownMode> TableModes(Resolutions::TZrResolution& component, platform::DisplaySystem& display) {
  const std::vector<platform::DisplayMode> listed = display.Modes();
  const std::optional<platform::DisplayMode> current =
      component.Mode().empty() ? std::nullopt : display.Current();
  std::vector<ShownMode> modes;
  for (std::int32_t i = 0; i < Resolutions::ModeCount; ++i) {
    const platform::DEVMODEA& record = Resolutions::ModeTable[i];
    const auto index = static_cast<std::size_t>(i);
    ShownMode shown;
    shown.text = vcl::Win1252ToUtf8(component.ModeNames()[i]);
    shown.mode = index < listed.size() && RecordIs(record, listed[index]) ? listed[index]
                                                                          : platform::ModeOfRecord(record);
    shown.mode.bitsPerPixel = static_cast<int>(record.dmBitsPerPel);
    const bool sameTriple = !component.Mode().empty() && std::int64_t{record.dmPelsWidth} == component.CurrentWidth() &&
                            std::int64_t{record.dmPelsHeight} == component.CurrentHeight() &&
                            std::int64_t{record.dmBitsPerPel} == component.CurrentBitsPerPixel();
    // Of the modes of the current size, the one at the current refresh; all of them when
    // the display cannot say which.
    shown.current = sameTriple && (!current || current->refreshMilliHz == 0 ||
                                   (current->refreshMilliHz == shown.mode.refreshMilliHz &&
                                    current->interlaced == shown.mode.interlaced));
    modes.push_back(std::move(shown));
  }
  return modes;
}

void List(Resolutions::TZrResolution& component, platform::DisplaySystem& display, Outcome& o) {
  const std::vector<ShownMode> modes = TableModes(component, display);
  if (o.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const ShownMode& mode : modes) list.push_back(ModeJson(mode));
    // The output that lists them, also when it shows none of them.
    std::string output = modes.empty() ? std::string() : modes[0].mode.output;
    if (output.empty())
      if (const std::optional<platform::DisplayMode> current = display.Current()) output = current->output;
    o.document = {{"output", output.empty() ? nlohmann::json() : nlohmann::json(output)}, {"modes", list}};
    return;
  }
  for (const ShownMode& mode : modes) {
    o.out += ModeLine(mode.text, mode.mode.refreshMilliHz);
    const std::string marks = Marks(mode);
    if (!marks.empty()) o.out += '\t' + marks;
    o.out += '\n';
  }
}

void Current(Resolutions::TZrResolution& component, platform::DisplaySystem& display, Outcome& o) {
  if (!o.json) {
    o.out = vcl::Win1252ToUtf8(component.Mode()) + '\n';
    return;
  }
  const std::optional<platform::DisplayMode> current = component.Mode().empty() ? std::nullopt : display.Current();
  nlohmann::json mode;
  if (current) mode = ModeJson({vcl::Win1252ToUtf8(component.Mode()), *current, true});
  o.document = {{"output", current && !current->output.empty() ? nlohmann::json(current->output) : nlohmann::json()},
                {"mode", mode}};
}

// A successful set: the line for people, or what the display now says in JSON, under
// the text (UTF-8) of the mode switched to.
void SetDone(platform::DisplaySystem& display, Outcome& o, const std::string& text, const std::string& printed) {
  if (!o.json) {
    o.out = printed + '\n';
    return;
  }
  const std::optional<platform::DisplayMode> current = display.Current();
  nlohmann::json mode;
  if (current) mode = ModeJson({text.empty() ? ModeTextUtf8(*current) : text, *current, true});
  o.document = {{"mode", mode}};
}

// A failed set: the component's text and code, then the system's reason when it was asked.
void SetFailed(platform::DisplaySystem& display, Outcome& o, const std::string& textWin1252, std::int32_t code,
               const Reason& toolReason = {}) {
  const std::optional<platform::SwitchResult> result = TakeAdapterResult();
  const std::string text = vcl::Win1252ToUtf8(textWin1252);
  Reason reason = toolReason;
  Kind kind = Kind::BadMode;
  if (result && !result->Done()) {
    kind = KindOf(result->kind);
    reason = {{}, result->reason};
  } else if (Resolutions::ModeCount == 0) {
    // Nothing listed, nothing to switch to: this display cannot switch at all.
    kind = Kind::NotSupported;
    reason = {display.Name(), "the display lists no modes"};
  }
  std::vector<std::string> lines = {text + " (code " + std::to_string(code) + ")"};
  if (!reason.empty()) lines.push_back(reason.Printed());
  o.code = code;
  o.text = text;
  o.Fail(kind, reason, lines);
}

// "60.004": a refresh to the millihertz, for modes that two decimals show alike.
std::string ExactHertz(std::uint32_t milliHz) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", milliHz / 1000, milliHz % 1000);
  return text;
}

// The listed mode of TEXT's size at a refresh, as set --refresh picks it: the exact
// millihertz first; else the nearest of those that show as HZ at the decimals it was
// typed with (rounded as `list` rounds). Two as near as each other are the user's to tell
// apart: none, each named to the millihertz in the reason.
struct PickedMode {
  std::vector<ShownMode> modes;  // the table as TableModes shows it
  std::optional<std::size_t> found;
  std::string written;  // TEXT as the component writes it
  std::string reason;   // none found: why
};
PickedMode PickAtRefresh(Resolutions::TZrResolution& component, platform::DisplaySystem& display,
                         const std::string& text, std::uint32_t milliHz, int decimals) {
  std::int32_t width = -1, height = -1, bits = -1;
  component.ParseModeText(width, height, bits, vcl::Utf8ToWin1252(text));  // raises on a malformed text
  PickedMode picked;
  picked.modes = TableModes(component, display);
  const std::vector<ShownMode>& modes = picked.modes;
  std::int64_t unit = 1;  // the last decimal typed, in millihertz
  for (int d = decimals; d < 3; ++d) unit *= 10;
  std::optional<std::size_t>& found = picked.found;
  std::vector<std::size_t> nearest;  // one mode per refresh
  std::int64_t nearestBy = 0;
  std::string offered;  // to the decimals typed, so that a refusal shows what would be taken
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const platform::DEVMODEA& record = Resolutions::ModeTable[i];
    if (std::int64_t{record.dmPelsWidth} != width || std::int64_t{record.dmPelsHeight} != height ||
        std::int64_t{record.dmBitsPerPel} != bits)
      continue;
    const std::uint32_t refresh = modes[i].mode.refreshMilliHz;
    const std::string hertz = decimals < 3 ? Hertz(refresh) : ExactHertz(refresh);
    if (offered.find(hertz) == std::string::npos) offered += (offered.empty() ? "" : ", ") + hertz;
    if (refresh == milliHz && !found) found = i;
    // What rounds to HZ: from half a unit below it up to, not including, half a unit above.
    const std::int64_t off = std::int64_t{refresh} - std::int64_t{milliHz};
    if (2 * off < -unit || 2 * off >= unit) continue;
    const std::int64_t by = off < 0 ? -off : off;
    if (!nearest.empty() && by > nearestBy) continue;
    if (!nearest.empty() && by < nearestBy) nearest.clear();
    nearestBy = by;
    bool seen = false;
    for (std::size_t j : nearest) seen = seen || modes[j].mode.refreshMilliHz == refresh;
    if (!seen) nearest.push_back(i);
  }
  if (!found && nearest.size() == 1) found = nearest[0];
  picked.written = vcl::Win1252ToUtf8(Resolutions::ModeText(width, height, bits));
  if (found) return picked;
  const std::string wanted = decimals < 3 ? Hertz(milliHz) : ExactHertz(milliHz);
  if (nearest.size() > 1) {
    std::string candidates;
    for (std::size_t j : nearest)
      candidates += (candidates.empty() ? "" : ", ") + ExactHertz(modes[j].mode.refreshMilliHz);
    picked.reason = "more than one mode " + picked.written + " is at " + wanted + " Hz: " + candidates +
                    " Hz; give the refresh with three decimals";
  } else {
    picked.reason = "no mode " + picked.written + " at " + wanted + " Hz" +
                    (offered.empty() ? std::string() : " (that mode is listed at " + offered + " Hz)");
  }
  return picked;
}

// A mode picked at no refresh fails as the component's own switch to an unlisted mode.
void NoSuchMode(platform::DisplaySystem& display, Outcome& o, const Reason& reason = {}) {
  SetFailed(display, o, Resolutions::ChangeFailureText(platform::DISP_CHANGE_BADMODE), platform::DISP_CHANGE_BADMODE,
            reason);
}

// set TEXT --refresh HZ: the mode PickAtRefresh finds, through the Windows shape with its
// own record, so that the component's codes and texts still answer.
void SetAtRefresh(Resolutions::TZrResolution& component, platform::DisplaySystem& display, const std::string& text,
                  std::uint32_t milliHz, int decimals, Outcome& o) {
  const PickedMode picked = PickAtRefresh(component, display, text, milliHz, decimals);
  if (!picked.found) {
    TakeAdapterResult();
    return NoSuchMode(display, o, {{}, picked.reason});
  }
  const std::size_t found = *picked.found;
  const std::string printed = ModeLine(picked.written, picked.modes[found].mode.refreshMilliHz);
  if (picked.modes[found].current) return SetDone(display, o, picked.written, printed);
  const platform::LONG code = ChangeThroughAdapter(Resolutions::ModeTable[found]);
  if (code != platform::DISP_CHANGE_SUCCESSFUL) {
    const char* failure = Resolutions::ChangeFailureText(code);
    return SetFailed(display, o, failure ? failure : "", code);
  }
  SetDone(display, o, picked.written, printed);
}

void SetMode(Resolutions::TZrResolution& component, platform::DisplaySystem& display, const Options& options,
             Outcome& o) {
  component.SetRaiseOnException(true);
  TakeAdapterResult();  // what came before this switch is not its reason
  try {
    if (options.refreshMilliHz)
      return SetAtRefresh(component, display, options.operands[0], *options.refreshMilliHz, options.refreshDecimals,
                          o);
    component.SetMode(vcl::Utf8ToWin1252(options.operands[0]));
  } catch (const Resolutions::EResolution& e) {
    return SetFailed(display, o, e.ErrorText, e.ErrorCode);
  }
  const std::string text = vcl::Win1252ToUtf8(component.Mode());
  SetDone(display, o, text, text);
}

// set --custom: a mode made for the display; the component switches only to listed modes.
void SetCustom(platform::DisplaySystem& display, const CustomMode& custom, Outcome& o) {
  const platform::SwitchResult result = SwitchCustom(display, custom.width, custom.height, custom.milliHz);
  if (!result.Done()) {
    o.Fail(KindOf(result.kind), {{}, result.reason}, {result.reason});
    return;
  }
  const std::optional<platform::DisplayMode> shown = display.Current();
  if (!o.json) {
    o.out = (shown ? ModeLine(ModeTextUtf8(*shown), shown->refreshMilliHz)
                   : std::to_string(custom.width) + "x" + std::to_string(custom.height)) +
            '\n';
    return;
  }
  nlohmann::json mode;
  if (shown) mode = ModeJson({ModeTextUtf8(*shown), *shown, true});
  o.document = {{"mode", mode}};
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The output the display works on: the one chosen, else the primary one.
std::optional<platform::OutputInfo> OutputInUse(platform::DisplaySystem& display, const std::optional<std::string>& chosen) {
  for (const platform::OutputInfo& output : display.Outputs())
    if (chosen ? output.name == *chosen : output.primary) return output;
  return std::nullopt;
}

void Info(platform::Platform& opened, const std::vector<std::string>& others, const std::optional<std::string>& chosen,
          Outcome& o) {
  platform::DisplaySystem& display = opened.Display();
  const platform::DisplayCapabilities can = display.Capabilities();
  const std::optional<platform::OutputInfo> output = OutputInUse(display, chosen);
  const std::string modeText = output && output->mode ? ModeTextUtf8(*output->mode) : std::string();
  if (o.json) {
    o.document = {{"platform", display.Name()},
                  {"description", display.Description()},
                  {"others", others},
                  {"capabilities",
                   {{"changes_depth", can.changesDepth},
                    {"custom_modes", can.customModes},
                    {"tests_modes", can.testsModes},
                    {"emulated", can.emulated},
                    {"lasts", platform::SwitchLastsName(can.lasts)}}},
                  {"output", output ? OutputJson(*output, modeText, SameMonitorAs(display.Outputs(), *output))
                                    : nlohmann::json()}};
    return;
  }
  std::ostringstream out;
  out << "platform: " << display.Description() << '\n';
  for (const std::string& other : others) out << "other: " << other << '\n';
  out << "changes depth: " << YesNo(can.changesDepth) << '\n'
      << "custom modes: " << YesNo(can.customModes) << '\n'
      << "tests modes: " << YesNo(can.testsModes) << '\n'
      << "emulated for this program: " << YesNo(can.emulated) << '\n'
      << "a switch lasts: " << platform::SwitchLastsName(can.lasts) << '\n';
  if (output) out << "output: " << OutputLine(*output, modeText, SameMonitorAs(display.Outputs(), *output)) << '\n';
  o.out = out.str();
}

void Outputs(platform::DisplaySystem& display, Outcome& o) { ShowOutputs(display.Outputs(), o); }

// outputs --picture: the whole configuration drawn for this terminal.
void OutputsPicture(platform::DisplaySystem& display, Outcome& o) {
  const platform::Configuration configuration = display.ReadConfiguration();
  o.out = LayoutPicture(configuration.outputs, display.Layout().logicalPlaces, platform::ConsoleColumns(),
                        platform::ConsoleTakesUtf8());
}

void Parse(const std::string& text, Outcome& o) {
  // The parse needs a component but never the screen: give it a display with nothing on it.
  InstalledPlatform none(platform::MakeNonePlatform());
  Resolutions::TZrResolution component(nullptr);
  const std::string modeText = vcl::Utf8ToWin1252(text);
  // The parse writes each number only once it converted; any value can come out of a
  // conversion, so a number counts as written when two parses starting from different
  // values end with the same one.
  std::int32_t first[3] = {0, 0, 0};
  std::int32_t second[3] = {1, 1, 1};
  component.ParseModeText(first[0], first[1], first[2], modeText);
  const std::string failure = component.LastErrorText();
  component.ParseModeText(second[0], second[1], second[2], modeText);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) o.out += ' ';
    o.out += first[i] == second[i] ? std::to_string(first[i]) : std::string("-");
  }
  o.out += '\n';
  if (failure.empty()) return;
  const std::string why = vcl::Win1252ToUtf8(failure);
  o.Fail(Kind::Failed, {{}, why}, {why});
}


// --output NAME: the display works on the output NAME names from now on. True when it
// does; else the failure is in the outcome. Every command that takes --output calls it once
// the display is open.
bool UseRequestedOutput(platform::DisplaySystem& display, const Options& options, Outcome& o,
                        std::optional<std::string>& chosen) {
  if (!options.output) return true;
  std::string name, whyNot;
  std::vector<std::string> names, connectors;
  if (!SelectRequestedOutput(display, *options.output, name, whyNot, names, &connectors)) {
    if (display.Lost()) {
      o = ConnectionGone(display, o.json);
    } else {
      o.error = {{"outputs", names}};
      if (!connectors.empty()) o.error["connectors"] = connectors;
      o.Fail(Kind::UnknownOutput, {{}, whyNot}, {whyNot});
    }
    return false;
  }
  chosen = name;
  return true;
}

Outcome Failure(const std::exception& e, bool json) {
  const std::string what = vcl::Win1252ToUtf8(e.what());
  Outcome o;
  o.json = json;
  o.Fail(Kind::Failed, {{}, what}, {what});
  return o;
}

}  // namespace

Outcome ConnectionGone(platform::DisplaySystem& display, bool json) {
  const std::string name = display.DisplayName();
  const std::string what = (display.TimedOut() ? "timed out waiting for " : "lost the connection to ") +
                           (name.empty() ? std::string("the display") : "display '" + name + "'");
  Outcome o;
  o.json = json;
  o.Fail(display.TimedOut() ? Kind::TimedOut : Kind::Lost, {{}, what}, {what});
  return o;
}

std::vector<std::string> SameMonitor(platform::DisplaySystem& display, const std::string& identity) {
  std::vector<std::string> connectors;
  for (const platform::OutputInfo& output : display.Outputs())
    if (!identity.empty() && platform::MonitorIdentity(output) == identity) connectors.push_back(output.name);
  return connectors;
}

std::string ModeTextOf(const platform::DisplayMode& mode) { return ModeTextUtf8(mode); }

void ShowOutputs(const std::vector<platform::OutputInfo>& outputs, Outcome& o) {
  if (o.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const platform::OutputInfo& output : outputs)
      list.push_back(OutputJson(output, output.mode ? ModeTextUtf8(*output.mode) : std::string(),
                                SameMonitorAs(outputs, output)));
    o.document["outputs"] = list;
    return;
  }
  for (const platform::OutputInfo& output : outputs)
    o.out += OutputLine(output, output.mode ? ModeTextUtf8(*output.mode) : std::string(), SameMonitorAs(outputs, output)) +
             '\n';
}

bool ResolveSetMode(platform::DisplaySystem& display, const std::string& text, std::optional<std::uint32_t> milliHz,
                    int decimals, platform::DisplayMode& mode, Outcome& o) {
  Resolutions::TZrResolution component(nullptr);
  component.SetRaiseOnException(true);
  TakeAdapterResult();
  try {
    if (milliHz) {
      const PickedMode picked = PickAtRefresh(component, display, text, *milliHz, decimals);
      if (!picked.found) {
        TakeAdapterResult();
        NoSuchMode(display, o, {{}, picked.reason});
        return false;
      }
      mode = picked.modes[*picked.found].mode;
      return true;
    }
    std::int32_t width = -1, height = -1, bits = -1;
    component.ParseModeText(width, height, bits, vcl::Utf8ToWin1252(text));
    // The component's choice: the first record of the size and depth, the one shown when
    // it is of them (its refresh stays).
    const std::vector<ShownMode> modes = TableModes(component, display);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      const platform::DEVMODEA& record = Resolutions::ModeTable[i];
      if (std::int64_t{record.dmPelsWidth} != width || std::int64_t{record.dmPelsHeight} != height ||
          std::int64_t{record.dmBitsPerPel} != bits)
        continue;
      if (!found || (modes[i].current && !modes[*found].current)) found = i;
    }
    if (!found) {
      NoSuchMode(display, o);
      return false;
    }
    mode = modes[*found].mode;
  } catch (const Resolutions::EResolution& e) {
    SetFailed(display, o, e.ErrorText, e.ErrorCode);
    return false;
  }
  return true;
}

bool SelectRequestedOutput(platform::DisplaySystem& display, const std::string& wanted, std::string& chosen,
                           std::string& whyNot, std::vector<std::string>& names, std::vector<std::string>* connectors) {
  using Outcome = platform::OutputChoice::Outcome;
  platform::OutputChoice choice = platform::ChooseOutput(display, wanted);
  names = std::move(choice.names);
  if (choice.outcome == Outcome::Refused) whyNot = choice.whyNot;
  const auto listed = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& name : list) text += (text.empty() ? "" : ", ") + name;
    return text;
  };
  if (choice.outcome == Outcome::NoSuch) {
    whyNot = "no output '" + wanted + "'" +
             (names.empty() ? std::string("; the display has no outputs") : "; the outputs are: " + listed(names));
  } else if (choice.outcome == Outcome::Ambiguous) {
    // The monitors cannot be told apart; their connectors can.
    const std::vector<std::string> same = SameMonitor(display, wanted);
    whyNot = "more than one output is '" + wanted + "': the same monitor on " + listed(same) +
             "; name one by its connector";
    if (connectors) *connectors = same;
  }
  if (choice.outcome != Outcome::Chosen) return false;
  chosen = choice.name;
  return true;
}

OpenedPlatform OpenDisplayFromEnvironment(std::string& whyNot, std::vector<std::string>& others) {
  platform::SwitchKind failure = platform::SwitchKind::NotSupported;
  std::shared_ptr<platform::Platform> opened = platform::OpenSystemPlatform(whyNot, &others, &failure);
  return {std::move(opened), failure};
}

bool RunWithoutDisplay(const Options& options, Outcome& o) {
  const std::string& command = options.command;
  if (command == "--help" || command == "-h") {
    o.out = HelpText();
  } else if (command == "--version") {
    o.out = VersionLine();
  } else if (command == "parse") {
    try {
      Parse(options.operands[0], o);
    } catch (const std::exception& e) {
      o = Failure(e, o.json);
    }
  } else {
    return false;
  }
  return true;
}

OpenedPlatform OpenForCommand(const DisplayOpener& openDisplay, std::vector<std::string>& others, Outcome& o) {
  std::string whyNot;
  if (!platform::ConnectTimeoutSeconds(&whyNot)) {
    o.Usage(whyNot);
    return nullptr;
  }
  OpenedPlatform opened = openDisplay(whyNot, others);
  if (opened) return opened;
  // One line per platform tried, each with its reason.
  if (whyNot.empty()) whyNot = "no display";
  std::vector<std::string> lines;
  std::istringstream text(whyNot);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // A display that is there and stopped answering is its kind's status, as later.
  o.Fail(opened.failure == platform::SwitchKind::NotSupported ? Kind::NoDisplay : KindOf(opened.failure),
         {{}, whyNot}, lines);
  return opened;
}

Outcome RunOnDisplay(const Options& options, const OpenedPlatform& opened, const std::vector<std::string>& others) {
  InstalledPlatform installed(opened);
  platform::DisplaySystem& backend = opened->Display();
  const std::string& command = options.command;
  Outcome o;
  o.json = options.json;
  try {
    std::optional<std::string> chosen;
    if (!UseRequestedOutput(backend, options, o, chosen)) {
    } else if (command == "info") {
      Info(*opened, others, chosen, o);
    } else if (command == "outputs") {
      if (options.picture) OutputsPicture(backend, o);
      else Outputs(backend, o);
    } else if (!options.layout.empty()) {
      LayoutSet(backend, options, o);
    } else if (options.custom) {
      SetCustom(backend, *options.custom, o);
    } else {
      Resolutions::TZrResolution component(nullptr);
      if (command == "list") List(component, backend, o);
      else if (command == "current") Current(component, backend, o);
      else SetMode(component, backend, options, o);
    }
  } catch (const std::exception& e) {
    o = Failure(e, options.json);
  }
  // Held back until the display is known to have stayed: once its connection breaks it
  // answers nothing, and a short list or a failed change would pass for its own answer.
  if (backend.Lost()) return ConnectionGone(backend, options.json);
  return o;
}

Outcome RunCommand(const std::vector<std::string>& args, const DisplayOpener& openDisplay) {
  Options options;
  std::string usage;
  Outcome o;
  if (!ParseArguments(args, options, usage)) {
    o.json = AsksForJson(args);
    o.Usage(usage);
    return o;
  }
  o.json = options.json;
  if (RunWithoutDisplay(options, o)) return o;
  try {
    std::vector<std::string> others;
    const OpenedPlatform opened = OpenForCommand(openDisplay, others, o);
    if (!opened) return o;
    return RunOnDisplay(options, opened, others);
  } catch (const std::exception& e) {
    return Failure(e, options.json);
  }
}

}  // namespace korvane
