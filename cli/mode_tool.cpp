#include "mode_tool.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>

#include "Resolutions.h"
#include "classlib/SysUtils.h"
#include "exit_status.h"
#include "mode_json.h"
#include "platform/display_policy.h"
#include "safe_switch.h"

#ifndef KORVANE_VERSION
#error "KORVANE_VERSION must be defined by the build"
#endif

namespace korvane {
namespace {

constexpr const char* kProgram = "korvane-mode";

const char kHelp[] =
    "Usage: korvane-mode COMMAND [OPTION...]\n"
    "Reads and switches the display mode of this machine's display, through the first\n"
    "platform that opens: win32 on Windows; elsewhere gnome (Mutter's DisplayConfig service\n"
    "on the session bus), then wayland (a wlroots compositor named by WAYLAND_DISPLAY), then\n"
    "x11 (the X server named by DISPLAY).\n"
    "\n"
    "Commands:\n"
    "  list         every mode the display offers, one per line: the mode text, a tab and\n"
    "               the refresh rate in Hz with two decimals; a tab and '*' follow on the\n"
    "               current mode, '+' on the mode the monitor prefers ('*+' on both)\n"
    "  current      the current mode text (an empty line when the display does not list it)\n"
    "  outputs      every output of the display, one per line, tab apart: its name; the\n"
    "               monitor's make, model and serial; connected or disconnected, enabled or\n"
    "               disabled, primary; its position +X+Y; its mode text and refresh ('-'\n"
    "               for what it has not)\n"
    "  set TEXT     switch to the mode TEXT names, e.g. \"800x600 32 b\"; prints the new mode\n"
    "  set --confirm SECONDS TEXT\n"
    "               the same, and the mode from before comes back by itself after SECONDS\n"
    "               (1 to 86400) unless 'confirm' runs first; a second one meanwhile takes\n"
    "               the first over and keeps its mode from before\n"
    "  set --custom WxH[@HZ]\n"
    "               make a mode the display does not list and switch to it (HZ may be\n"
    "               fractional, e.g. 59.94; default 60); prints the mode now shown as\n"
    "               'list' does: the mode text, a tab and the refresh\n"
    "  confirm      keep the mode a 'set --confirm' switched to\n"
    "  revert       go back at once to the mode from before a 'set --confirm'\n"
    "  run [--mode TEXT | --custom WxH[@HZ]] [--output NAME] [--json]\n"
    "      -- PROGRAM [ARGS...]\n"
    "               switch (with --mode), run PROGRAM with the same standard streams, and\n"
    "               put the mode from before back when it ends, however it ends (also when\n"
    "               it switched by itself); the status is PROGRAM's, 128 + N for signal N;\n"
    "               a signal that would end korvane-mode (INT, TERM, HUP, QUIT, USR1,\n"
    "               USR2, ALRM, PIPE, ...) goes on to PROGRAM\n"
    "  restore      put back the mode the journal holds, after a guard or a 'run' was\n"
    "               killed or the session ended\n"
    "  parse TEXT   read TEXT as a mode text without touching the display; prints width,\n"
    "               height and bits, '-' for each number that could not be read\n"
    "  info         the platform in use and what it opened, every other platform with why\n"
    "               it is not in use, what the display can do, and the output in use\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "\n"
    "Options, after the command:\n"
    "  --output NAME  (list, current, set, info) work on this output instead of the primary\n"
    "                 one: its name, or its make, model and serial as 'outputs' prints them\n"
    "  --refresh HZ   (set) the mode of that size at exactly this refresh rate (up to three\n"
    "                 decimals: 59.94, 60.004), else the nearest that rounds to HZ at the\n"
    "                 decimals given, as 'list' rounds; two as near fail, named to the\n"
    "                 millihertz; prints the mode text, a tab and the refresh\n"
    "  --custom WxH[@HZ]  (set) see above\n"
    "  --json         (list, current, outputs, info, set) one JSON object on standard\n"
    "                 output, a failure included ({\"ok\": false, \"error\": {...}}); (run)\n"
    "                 the object is the last line of standard error, once PROGRAM ended\n"
    "\n"
    "Environment:\n"
    "  DBUS_SESSION_BUS_ADDRESS the session bus where Mutter's DisplayConfig is looked for\n"
    "  WAYLAND_DISPLAY          the Wayland compositor to work on (wlroots output management)\n"
    "  DISPLAY                  the X server to work on\n"
    "  KORVANE_PLATFORM         use this platform only (gnome, wayland, x11, none; win32 on\n"
    "                           Windows)\n"
    "  KORVANE_CONNECT_TIMEOUT  seconds to wait for the X server to answer a new connection,\n"
    "                           or any later request, before giving up: from 0.001 to 3600\n"
    "                           (default 5)\n"
    "\n"
    "A failed switch prints the component's text, then the system's reason on the next line.\n"
  "\n"
  "The journal of guarded switches is $XDG_RUNTIME_DIR/korvane/journal (korvane-UID in the\n"
  "temporary folder when XDG_RUNTIME_DIR is unset; %LOCALAPPDATA%\\korvane on Windows).\n"
  "A revert's outcome goes there and to the system log. A damaged or foreign journal, or\n"
  "one of another display, stops these commands before anything is switched.\n"
    "\n"
    "Exit status: 0 done; 1 the display refused or failed (an unknown mode or output\n"
    "included); 2 usage error; 3 this system cannot do it at all (no display, switching not\n"
    "supported, or emulated for this program alone); 4 the connection to the display was\n"
    "lost, or it stopped answering for longer than KORVANE_CONNECT_TIMEOUT.\n";

// The command line, parsed. A new option is one entry in kOptions and one member here.
// set --custom WxH[@HZ]
struct CustomMode {
  int width = 0;
  int height = 0;
  std::uint32_t milliHz = 0;
};

struct Options {
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::string> output;          // --output NAME
  std::optional<std::uint32_t> refreshMilliHz;  // --refresh HZ
  int refreshDecimals = 0;                      // how many decimals HZ was given with
  std::optional<CustomMode> custom;           // --custom WxH[@HZ]
  bool json = false;                           // --json
};

struct CommandSpec {
  const char* name;
  std::size_t operands;
  const char* operandName;  // for "'set' needs a mode text"
};
constexpr CommandSpec kCommands[] = {
    {"--help", 0, ""}, {"-h", 0, ""},          {"--version", 0, ""}, {"list", 0, ""},
    {"current", 0, ""}, {"outputs", 0, ""},    {"info", 0, ""},      {"set", 1, "a mode text"},
    {"parse", 1, "a mode text"},
};

struct OptionSpec {
  const char* name;
  bool takesValue;
  std::vector<std::string> commands;  // the commands it applies to
};
const OptionSpec kOptions[] = {
    {"--output", true, {"list", "current", "set", "info"}},
    {"--refresh", true, {"set"}},
    {"--custom", true, {"set"}},
    {"--json", false, {"list", "current", "outputs", "info", "set"}},
};

// "59.94" or "60" to millihertz: digits, at most three decimals, above 0 and up to 1000 Hz.
// *typed gets how many decimals were given.
std::optional<std::uint32_t> ParseHertz(const std::string& text, int* typed = nullptr) {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  int decimals = -1;
  bool digits = false;
  for (char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (decimals < 0) {
        whole = whole * 10 + static_cast<unsigned>(c - '0');
        if (whole > 1000) return std::nullopt;
      } else if (++decimals <= 3) {
        fraction = fraction * 10 + static_cast<unsigned>(c - '0');
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) fraction *= 10;
  const std::uint64_t milliHz = whole * 1000 + fraction;
  if (milliHz == 0 || milliHz > 1000000) return std::nullopt;
  if (typed) *typed = decimals < 0 ? 0 : decimals;
  return static_cast<std::uint32_t>(milliHz);
}

// "WxH[@HZ]": a size of 1 to 65535 each way, and a refresh as --refresh takes it (60 Hz
// when none is given).
std::optional<CustomMode> ParseCustomMode(const std::string& text) {
  const std::size_t x = text.find('x');
  const std::size_t at = text.find('@');
  const auto number = [](const std::string& digits) -> std::optional<int> {
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const int value = std::stoi(digits);
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
  };
  if (x == std::string::npos || (at != std::string::npos && at < x)) return std::nullopt;
  const std::optional<int> width = number(text.substr(0, x));
  const std::optional<int> height = number(text.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1));
  const std::optional<std::uint32_t> milliHz = at == std::string::npos ? std::optional<std::uint32_t>(60000)
                                                                      : ParseHertz(text.substr(at + 1));
  if (!width || !height || !milliHz) return std::nullopt;
  return CustomMode{*width, *height, *milliHz};
}

bool Set(std::string& why, const std::string& what) {
  why = what;
  return false;
}

// The command first, then its operands and options in any order; "--" ends the options.
bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& why) {
  if (args.empty()) return Set(why, "missing command");
  options.command = args[0];
  const CommandSpec* command = nullptr;
  for (const CommandSpec& spec : kCommands)
    if (options.command == spec.name) command = &spec;
  if (command == nullptr) return Set(why, "unknown command '" + options.command + "'");
  bool optionsEnd = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.rfind("--", 0) != 0) {
      options.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& spec : kOptions)
      if (name == spec.name) option = &spec;
    if (option == nullptr) {
      // The commands without options keep their own message for anything more.
      if (command->operands == 0 && options.command.rfind("--", 0) == 0)
        return Set(why, "too many arguments for '" + options.command + "'");
      return Set(why, "unknown option '" + name + "'");
    }
    bool applies = false;
    for (const std::string& c : option->commands) applies = applies || c == options.command;
    if (!applies) return Set(why, "'" + name + "' does not apply to '" + options.command + "'");
    std::optional<std::string> value;
    if (equals != std::string::npos) value = arg.substr(equals + 1);
    if (option->takesValue && !value) {
      if (i + 1 >= args.size() && name == "--custom") return Set(why, "'set --custom' needs WxH[@HZ]");
      if (i + 1 >= args.size()) return Set(why, "'" + name + "' needs a value");
      value = args[++i];
    }
    if (!option->takesValue && value) return Set(why, "'" + name + "' takes no value");
    if (name == "--output") {
      if (options.output) return Set(why, "'--output' given twice");
      if (value->empty()) return Set(why, "'--output' needs an output name");
      options.output = *value;
    } else if (name == "--refresh") {
      if (options.refreshMilliHz) return Set(why, "'--refresh' given twice");
      options.refreshMilliHz = ParseHertz(*value, &options.refreshDecimals);
      if (!options.refreshMilliHz)
        return Set(why, "'--refresh' takes a refresh rate in Hz above 0 and up to 1000, such as 59.94, not '" +
                            *value + "'");
    } else if (name == "--custom") {
      if (options.custom) return Set(why, "'--custom' given twice");
      options.custom = ParseCustomMode(*value);
      if (!options.custom) return Set(why, "'" + *value + "' is not WxH[@HZ] (e.g. 1280x720@59.94)");
    } else if (name == "--json") {
      options.json = true;
    }
  }
  if (options.custom) {
    // The custom mode is set's one operand.
    if (options.refreshMilliHz) return Set(why, "'--refresh' does not apply to 'set --custom': give WxH@HZ");
    if (!options.operands.empty()) return Set(why, "too many arguments for 'set'");
    return true;
  }
  if (options.operands.size() < command->operands)
    return Set(why, "'" + options.command + "' needs " + command->operandName);
  if (options.operands.size() > command->operands)
    return Set(why, "too many arguments for '" + options.command + "'");
  return true;
}

// Where a command's answer goes: text for people, or one JSON object on standard output.
// Failures always give their lines on standard error as well.
class Reply {
 public:
  Reply(std::ostream& out, std::ostream& err, bool json) : out_(out), err_(err), json_(json) {}
  bool Json() const { return json_; }
  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }
  // Writes a success document (JSON only).
  int Done(nlohmann::json document) {
    document["ok"] = true;
    out_ << Dump(document) << '\n';
    return kExitDone;
  }
  // One failure: its lines for people (each already prefixed), and its JSON object.
  int Fail(int status, const std::string& lines, const std::string& kind, std::optional<std::int32_t> code = {},
           const std::optional<std::string>& text = {}, const std::optional<std::string>& reason = {},
           const nlohmann::json& extra = {}) {
    err_ << lines;
    if (json_) {
      nlohmann::json document = FailureJson(kind, code, text, reason);
      if (extra.is_object())
        for (const auto& [key, value] : extra.items()) document["error"][key] = value;
      out_ << Dump(document) << '\n';
    }
    return status;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool json_;
};

std::string Line(const std::string& text) { return std::string(kProgram) + ": " + text + "\n"; }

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

int List(Resolutions::TZrResolution& component, platform::DisplaySystem& display, Reply& reply) {
  const std::vector<ShownMode> modes = TableModes(component, display);
  if (reply.Json()) {
    nlohmann::json list = nlohmann::json::array();
    for (const ShownMode& mode : modes) list.push_back(ModeJson(mode));
    // The output that lists them, also when it shows none of them.
    std::string output = modes.empty() ? std::string() : modes[0].mode.output;
    if (output.empty())
      if (const std::optional<platform::DisplayMode> current = display.Current()) output = current->output;
    return reply.Done({{"output", output.empty() ? nlohmann::json() : nlohmann::json(output)}, {"modes", list}});
  }
  for (const ShownMode& mode : modes) {
    reply.Out() << ModeLine(mode.text, mode.mode.refreshMilliHz);
    const std::string marks = Marks(mode);
    if (!marks.empty()) reply.Out() << '\t' << marks;
    reply.Out() << '\n';
  }
  return kExitDone;
}

int Current(Resolutions::TZrResolution& component, platform::DisplaySystem& display, Reply& reply) {
  if (!reply.Json()) {
    reply.Out() << vcl::Win1252ToUtf8(component.Mode()) << '\n';
    return kExitDone;
  }
  const std::optional<platform::DisplayMode> current = component.Mode().empty() ? std::nullopt : display.Current();
  nlohmann::json mode;
  if (current) mode = ModeJson({vcl::Win1252ToUtf8(component.Mode()), *current, true});
  return reply.Done({{"output", current && !current->output.empty() ? nlohmann::json(current->output) : nlohmann::json()},
                     {"mode", mode}});
}

// A successful set: the line for people, or what the display now says in JSON, under
// the text (UTF-8) of the mode switched to.
int SetDone(platform::DisplaySystem& display, Reply& reply, const std::string& text, const std::string& printed) {
  if (!reply.Json()) {
    reply.Out() << printed << '\n';
    return kExitDone;
  }
  const std::optional<platform::DisplayMode> current = display.Current();
  nlohmann::json mode;
  if (current) mode = ModeJson({text.empty() ? ModeTextUtf8(*current) : text, *current, true});
  return reply.Done({{"mode", mode}});
}

// A failed set: the component's text and code, then the system's reason when it was asked.
int SetFailed(platform::DisplaySystem& display, Reply& reply, const std::string& textWin1252, std::int32_t code,
              const std::string& toolReason = {}) {
  const std::optional<platform::SwitchResult> result = platform::CurrentPlatform().Shape().TakeLastResult();
  const std::string text = vcl::Win1252ToUtf8(textWin1252);
  std::string lines = Line(text + " (code " + std::to_string(code) + ")");
  std::string reason = toolReason;
  platform::SwitchKind kind = platform::SwitchKind::BadMode;
  if (result && !result->Done()) {
    kind = result->kind;
    reason = result->reason;
  } else if (Resolutions::ModeCount == 0) {
    // Nothing listed, nothing to switch to: this display cannot switch at all.
    kind = platform::SwitchKind::NotSupported;
    reason = std::string(display.Name()) + ": the display lists no modes";
  }
  if (!reason.empty()) lines += Line(reason);
  return reply.Fail(ExitStatusOf(kind), lines, KindName(kind), code, text, reason);
}

// "60.004": a refresh to the millihertz, for modes that two decimals show alike.
std::string ExactHertz(std::uint32_t milliHz) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", milliHz / 1000, milliHz % 1000);
  return text;
}

// set TEXT --refresh HZ: the listed mode of that size and refresh, through the Windows
// shape with its own record, so that the component's codes and texts still answer. The
// exact millihertz first; else the nearest of those that show as HZ at the decimals it
// was typed with (rounded as `list` rounds). Two as near as each other are the user's to
// tell apart: refused, each named to the millihertz.
int SetAtRefresh(Resolutions::TZrResolution& component, platform::DisplaySystem& display, const std::string& text,
                 std::uint32_t milliHz, int decimals, Reply& reply) {
  std::int32_t width = -1, height = -1, bits = -1;
  component.ParseModeText(width, height, bits, vcl::Utf8ToWin1252(text));  // raises on a malformed text
  const std::vector<ShownMode> modes = TableModes(component, display);
  std::int64_t unit = 1;  // the last decimal typed, in millihertz
  for (int d = decimals; d < 3; ++d) unit *= 10;
  std::optional<std::size_t> found;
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
  const std::string written = vcl::Win1252ToUtf8(Resolutions::ModeText(width, height, bits));
  if (!found) {
    platform::CurrentPlatform().Shape().TakeLastResult();
    const std::string wanted = decimals < 3 ? Hertz(milliHz) : ExactHertz(milliHz);
    std::string reason;
    if (nearest.size() > 1) {
      std::string candidates;
      for (std::size_t j : nearest)
        candidates += (candidates.empty() ? "" : ", ") + ExactHertz(modes[j].mode.refreshMilliHz);
      reason = "more than one mode " + written + " is at " + wanted + " Hz: " + candidates +
               " Hz; give the refresh with three decimals";
    } else {
      reason = "no mode " + written + " at " + wanted + " Hz" +
               (offered.empty() ? std::string() : " (that mode is listed at " + offered + " Hz)");
    }
    return SetFailed(display, reply, Resolutions::ChangeFailureText(platform::DISP_CHANGE_BADMODE),
                     platform::DISP_CHANGE_BADMODE, reason);
  }
  const std::string printed = ModeLine(written, modes[*found].mode.refreshMilliHz);
  if (modes[*found].current) return SetDone(display, reply, written, printed);
  platform::DEVMODEA request = Resolutions::ModeTable[*found];
  platform::CurrentPlatform().Shape().TakeLastResult();
  const platform::LONG code = platform::ChangeDisplaySettingsA(&request, 0);
  if (code != platform::DISP_CHANGE_SUCCESSFUL) {
    const char* failure = Resolutions::ChangeFailureText(code);
    return SetFailed(display, reply, failure ? failure : "", code);
  }
  return SetDone(display, reply, written, printed);
}

int SetMode(Resolutions::TZrResolution& component, platform::DisplaySystem& display, const Options& options,
            Reply& reply) {
  component.SetRaiseOnException(true);
  platform::CurrentPlatform().Shape().TakeLastResult();  // what came before this switch is not its reason
  try {
    if (options.refreshMilliHz)
      return SetAtRefresh(component, display, options.operands[0], *options.refreshMilliHz, options.refreshDecimals,
                          reply);
    component.SetMode(vcl::Utf8ToWin1252(options.operands[0]));
  } catch (const Resolutions::EResolution& e) {
    return SetFailed(display, reply, e.ErrorText, e.ErrorCode);
  }
  const std::string text = vcl::Win1252ToUtf8(component.Mode());
  return SetDone(display, reply, text, text);
}

// set --custom: a mode made for the display; the component switches only to listed modes.
int SetCustom(platform::DisplaySystem& display, const CustomMode& custom, Reply& reply) {
  const platform::SwitchResult result = display.SwitchCustom(custom.width, custom.height, custom.milliHz);
  if (!result.Done()) {
    const std::string reason = result.reason.empty() ? platform::SwitchKindName(result.kind) : result.reason;
    return reply.Fail(ExitStatusOf(result.kind), Line(reason), KindName(result.kind), {}, {}, reason);
  }
  const std::optional<platform::DisplayMode> shown = display.Current();
  if (!reply.Json()) {
    reply.Out() << (shown ? ModeLine(ModeTextUtf8(*shown), shown->refreshMilliHz)
                          : std::to_string(custom.width) + "x" + std::to_string(custom.height))
                << '\n';
    return kExitDone;
  }
  nlohmann::json mode;
  if (shown) mode = ModeJson({ModeTextUtf8(*shown), *shown, true});
  return reply.Done({{"mode", mode}});
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The output the display works on: the one chosen, else the primary one.
std::optional<platform::OutputInfo> OutputInUse(platform::DisplaySystem& display, const std::optional<std::string>& chosen) {
  for (const platform::OutputInfo& output : display.Outputs())
    if (chosen ? output.name == *chosen : output.primary) return output;
  return std::nullopt;
}

int Info(platform::Platform& opened, const std::vector<std::string>& others, const std::optional<std::string>& chosen,
         Reply& reply) {
  platform::DisplaySystem& display = opened.Display();
  const platform::DisplayCapabilities can = display.Capabilities();
  const std::optional<platform::OutputInfo> output = OutputInUse(display, chosen);
  const std::string modeText = output && output->mode ? ModeTextUtf8(*output->mode) : std::string();
  if (reply.Json()) {
    return reply.Done({{"platform", display.Name()},
                       {"description", display.Description()},
                       {"others", others},
                       {"capabilities",
                        {{"changes_depth", can.changesDepth},
                         {"custom_modes", can.customModes},
                         {"tests_modes", can.testsModes},
                         {"emulated", can.emulated},
                         {"lasts", platform::SwitchLastsName(can.lasts)}}},
                       {"output", output ? OutputJson(*output, modeText) : nlohmann::json()}});
  }
  std::ostream& out = reply.Out();
  out << "platform: " << display.Description() << '\n';
  for (const std::string& other : others) out << "other: " << other << '\n';
  out << "changes depth: " << YesNo(can.changesDepth) << '\n'
      << "custom modes: " << YesNo(can.customModes) << '\n'
      << "tests modes: " << YesNo(can.testsModes) << '\n'
      << "emulated for this program: " << YesNo(can.emulated) << '\n'
      << "a switch lasts: " << platform::SwitchLastsName(can.lasts) << '\n';
  if (output) out << "output: " << OutputLine(*output, modeText) << '\n';
  return kExitDone;
}

int Outputs(platform::DisplaySystem& display, Reply& reply) {
  const std::vector<platform::OutputInfo> outputs = display.Outputs();
  if (reply.Json()) {
    nlohmann::json list = nlohmann::json::array();
    for (const platform::OutputInfo& output : outputs)
      list.push_back(OutputJson(output, output.mode ? ModeTextUtf8(*output.mode) : std::string()));
    return reply.Done({{"outputs", list}});
  }
  for (const platform::OutputInfo& output : outputs)
    reply.Out() << OutputLine(output, output.mode ? ModeTextUtf8(*output.mode) : std::string()) << '\n';
  return kExitDone;
}

int Parse(const std::string& text, std::ostream& out, std::ostream& err) {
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
    if (i > 0) out << ' ';
    if (first[i] == second[i])
      out << first[i];
    else
      out << '-';
  }
  out << '\n';
  if (failure.empty()) return 0;
  err << kProgram << ": " << vcl::Win1252ToUtf8(failure) << '\n';
  return 1;
}

int ConnectionGone(platform::DisplaySystem& display, Reply& reply) {
  const std::string name = display.DisplayName();
  const std::string what = (display.TimedOut() ? "timed out waiting for " : "lost the connection to ") +
                           (name.empty() ? std::string("the display") : "display '" + name + "'");
  return reply.Fail(kExitConnection, Line(what),
                    KindName(display.TimedOut() ? platform::SwitchKind::TimedOut : platform::SwitchKind::Lost), {}, {},
                    what);
}

// --output NAME: the display works on the output NAME names from now on. 0 when it does;
// else the status, the failure reported. Every command that takes --output calls it once
// the display is open.
int UseRequestedOutput(platform::DisplaySystem& display, const Options& options, Reply& reply,
                       std::optional<std::string>& chosen) {
  if (!options.output) return kExitDone;
  std::string name, whyNot;
  std::vector<std::string> names;
  if (!SelectRequestedOutput(display, *options.output, name, whyNot, names)) {
    if (display.Lost()) return ConnectionGone(display, reply);
    return reply.Fail(kExitFailed, Line(whyNot), "unknown_output", {}, {}, whyNot, {{"outputs", names}});
  }
  chosen = name;
  return kExitDone;
}

}  // namespace

bool SelectRequestedOutput(platform::DisplaySystem& display, const std::string& wanted, std::string& chosen,
                           std::string& whyNot, std::vector<std::string>& names) {
  using Outcome = platform::OutputChoice::Outcome;
  platform::OutputChoice choice = platform::ChooseOutput(display, wanted);
  names = std::move(choice.names);
  if (choice.outcome == Outcome::Refused) whyNot = choice.whyNot;
  if (choice.outcome == Outcome::NoSuch || choice.outcome == Outcome::Ambiguous) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    whyNot = (choice.outcome == Outcome::Ambiguous ? "more than one output is '" + wanted + "'"
                                                   : "no output '" + wanted + "'") +
             (list.empty() ? std::string("; the display has no outputs") : "; the outputs are: " + list);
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

int RunModeTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DisplayOpener& openDisplay) {
  if (IsSafeSwitchCommand(args)) return RunSafeSwitchCommand(args, out, err, openDisplay);
  Options options;
  std::string usage;
  if (!ParseArguments(args, options, usage)) {
    // A script that asked for JSON gets it for its own mistakes too.
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) json = json || args[i] == "--json";
    for (const OptionSpec& spec : kOptions)
      if (std::string(spec.name) == "--json")
        json = json && std::find(spec.commands.begin(), spec.commands.end(), args[0]) != spec.commands.end();
    Reply reply(out, err, json);
    return reply.Fail(kExitUsage, Line(usage + " (try '" + kProgram + " --help')"), "usage", {}, {}, usage);
  }
  const std::string& command = options.command;
  if (command == "--help" || command == "-h") {
    out << kHelp;
    return kExitDone;
  }
  if (command == "--version") {
    out << kProgram << ' ' << KORVANE_VERSION << '\n';
    return kExitDone;
  }

  Reply reply(out, err, options.json);
  try {
    if (command == "parse") return Parse(options.operands[0], out, err);

    std::string whyNot;
    std::vector<std::string> others;
    if (!platform::ConnectTimeoutSeconds(&whyNot))
      return reply.Fail(kExitUsage, Line(whyNot + " (try '" + kProgram + " --help')"), "usage", {}, {}, whyNot);
    auto opened = openDisplay(whyNot, others);
    if (!opened) {
      // One line per platform tried, each with its reason.
      std::istringstream lines(whyNot.empty() ? std::string("no display") : whyNot);
      std::string text;
      for (std::string line; std::getline(lines, line);) text += Line(line);
      // A display that is there and stopped answering is its kind's status, as later.
      const bool none = opened.failure == platform::SwitchKind::NotSupported;
      return reply.Fail(none ? kExitCannot : ExitStatusOf(opened.failure), text,
                        none ? "no_display" : KindName(opened.failure), {}, {}, whyNot.empty() ? "no display" : whyNot);
    }
    InstalledPlatform installed(opened);
    platform::DisplaySystem& backend = opened->Display();
    // Held back until the display is known to have stayed: once its connection breaks it
    // answers nothing, and a short list or a failed change would pass for its own answer.
    std::ostringstream commandOut, commandErr;
    Reply held(commandOut, commandErr, options.json);
    int status = kExitFailed;
    try {
      std::optional<std::string> chosen;
      status = UseRequestedOutput(backend, options, held, chosen);
      if (status != kExitDone) {
      } else if (command == "info") {
        status = Info(*opened, others, chosen, held);
      } else if (command == "outputs") {
        status = Outputs(backend, held);
      } else if (options.custom) {
        status = SetCustom(backend, *options.custom, held);
      } else {
        Resolutions::TZrResolution component(nullptr);
        if (command == "list") status = List(component, backend, held);
        else if (command == "current") status = Current(component, backend, held);
        else status = SetMode(component, backend, options, held);
      }
    } catch (const std::exception& e) {
      commandOut.str("");
      commandErr.str("");
      const std::string what = vcl::Win1252ToUtf8(e.what());
      status = held.Fail(kExitFailed, Line(what), "failed", {}, {}, what);
    }
    if (backend.Lost()) return ConnectionGone(backend, reply);
    out << commandOut.str();
    err << commandErr.str();
    return status;
  } catch (const std::exception& e) {
    const std::string what = vcl::Win1252ToUtf8(e.what());
    return reply.Fail(kExitFailed, Line(what), "failed", {}, {}, what);
  }
}

}  // namespace korvane
