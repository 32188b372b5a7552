/*
 * Turns one command line into one action on the display's modes and an exit status. The entry
 * point takes UTF-8 arguments, hands the guarded-switch commands elsewhere, checks the word count,
 * and only then opens a display through the opener it was given. The opened platform is installed
 * globally while a resolution component works on it, so the component must live inside the
 * installed period. Output of `list`, `current` and `set` is buffered until the connection is
 * known to have held. `parse` runs before any display is opened, on a platform of its own.
 */
#include "mode_tool.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <sstream>

#include "Resolutions.h"
#include "classlib/SysUtils.h"
#include "safe_switch.h"

#ifndef KORVANE_VERSION
#error "KORVANE_VERSION must be defined by the build"
#endif

namespace korvane {
namespace {

// Prefix of the diagnostics below. The help text spells the name out again, so the two have to
// change together.
constexpr const char* kProgram = "korvane-mode";

// Streamed out as it stands, never used as a format string, so the percent signs around
// LOCALAPPDATA need no doubling. The exit statuses promised at the end are the ones the functions
// below return.
const char kHelp[] =
    "Usage: korvane-mode COMMAND\n"
    "Reads and switches the display mode of this machine's display, through the first\n"
    "platform that opens: win32 on Windows; x11 (the X server named by DISPLAY) elsewhere.\n"
    "\n"
    "Commands:\n"
    "  list         every mode the display offers, one per line: the mode text, a tab and\n"
    "               the refresh rate in Hz; the current mode's lines end with a tab and '*'\n"
    "  current      the current mode text (an empty line when the display does not list it)\n"
    "  set TEXT     switch to the mode TEXT names, e.g. \"800x600 32 b\"; prints the new mode\n"
  "  set --confirm SECONDS TEXT\n"
  "               the same, and the mode from before comes back by itself after SECONDS\n"
  "               (1 to 86400) unless 'confirm' runs first; a second one meanwhile takes\n"
  "               the first over and keeps its mode from before\n"
  "  confirm      keep the mode a 'set --confirm' switched to\n"
  "  revert       go back at once to the mode from before a 'set --confirm'\n"
  "  run [--mode TEXT] -- PROGRAM [ARGS...]\n"
  "               switch (with --mode), run PROGRAM with the same standard streams, and\n"
  "               put the mode from before back when it ends, however it ends (also when\n"
  "               it switched by itself); the status is PROGRAM's, 128 + N for signal N;\n"
  "               SIGINT, SIGTERM and SIGHUP go on to PROGRAM\n"
  "  restore      put back the mode the journal holds, after a guard or a 'run' was\n"
  "               killed or the session ended\n"
    "  parse TEXT   read TEXT as a mode text without touching the display; prints width,\n"
    "               height and bits, '-' for each number that could not be read\n"
    "  info         the platform in use and what it opened, every other platform with why\n"
    "               it is not in use, and what the display can do, one per line\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "\n"
    "Environment:\n"
    "  DISPLAY                  the X server to work on\n"
    "  KORVANE_PLATFORM         use this platform only (x11, none; win32 on Windows)\n"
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
    "Exit status: 0 on success, 1 on failure (a lost connection to the display included, and\n"
    "a display that stops answering for longer than KORVANE_CONNECT_TIMEOUT),\n"
    "2 on a usage error.\n";

// Returns the status as well as printing, so a caller can report and leave in one statement; 2
// keeps a mistyped command apart from a failed one, which gives 1.
int UsageError(std::ostream& err, const std::string& what) {
  err << kProgram << ": " << what << " (try '" << kProgram << " --help')\n";
  return 2;
}

// Installs a platform for the lifetime of the object, then goes back to choosing on use.
class InstalledPlatform {
 public:
  explicit InstalledPlatform(std::shared_ptr<platform::Platform> platform) {
    platform::SetPlatform(std::move(platform));
  }
  // Sets null, not the platform that was installed before. Two of these must therefore not
  // overlap: the end of the inner one would also uninstall the outer one's platform.
  ~InstalledPlatform() { platform::SetPlatform(nullptr); }
  // A copy would reset the global platform when it died, while the original still counted on it.
  InstalledPlatform(const InstalledPlatform&) = delete;
  InstalledPlatform& operator=(const InstalledPlatform&) = delete;
};

// The mode table and the component's names are read with the same index, so entry i of both must
// describe the same mode.
int List(Resolutions::TZrResolution& component, std::ostream& out) {
  // An empty mode text means the display's current mode is not in the list, and then no line gets
  // a star.
  const bool currentKnown = !component.Mode().empty();
  for (std::int32_t i = 0; i < Resolutions::ModeCount; ++i) {
    const platform::DEVMODEA& record = Resolutions::ModeTable[i];
    out << vcl::Win1252ToUtf8(component.ModeNames()[i]) << '\t' << record.dmDisplayFrequency;
    // Widening to 64 bits compares by value, so an unsigned 4294967295 cannot pass for a signed
    // -1. The refresh rate is left out of the test: with 800x600 at 32 bits current, its 60 Hz and
    // 75 Hz lines are both starred.
    if (currentKnown && std::int64_t{record.dmPelsWidth} == component.CurrentWidth() &&
        std::int64_t{record.dmPelsHeight} == component.CurrentHeight() &&
        std::int64_t{record.dmBitsPerPel} == component.CurrentBitsPerPixel())
      out << "\t*";
    out << '\n';
  }
  return 0;
}

int Set(Resolutions::TZrResolution& component, const std::string& text, std::ostream& out,
        std::ostream& err) {
  // Failure is reported only from the catch below, so the component has to throw instead of merely
  // recording the error.
  component.SetRaiseOnException(true);
  platform::TakeLastDisplayChangeResult();  // what came before this switch is not its reason
  try {
    // The component works in Windows-1252 while arguments and output are UTF-8, hence a conversion
    // on the way in and another on the way out.
    component.SetMode(vcl::Utf8ToWin1252(text));
  } catch (const Resolutions::EResolution& e) {
    err << kProgram << ": " << vcl::Win1252ToUtf8(e.ErrorText) << " (code " << e.ErrorCode
        << ")\n";
    // The system's own reason, when the system was asked at all.
    const std::optional<platform::SwitchResult> result = platform::TakeLastDisplayChangeResult();
    if (result && !result->Done() && !result->reason.empty()) err << kProgram << ": " << result->reason << '\n';
    return 1;
  }
  // Prints what the component reports after the switch, not the argument echoed back.
  out << vcl::Win1252ToUtf8(component.Mode()) << '\n';
  return 0;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

int Info(platform::Platform& opened, const std::vector<std::string>& others, std::ostream& out) {
  platform::DisplaySystem& display = opened.Display();
  out << "platform: " << display.Description() << '\n';
  for (const std::string& other : others) out << "other: " << other << '\n';
  const platform::DisplayCapabilities can = display.Capabilities();
  out << "changes depth: " << YesNo(can.changesDepth) << '\n'
      << "custom modes: " << YesNo(can.customModes) << '\n'
      << "tests modes: " << YesNo(can.testsModes) << '\n'
      << "emulated for this program: " << YesNo(can.emulated) << '\n'
      << "a switch lasts: " << platform::SwitchLastsName(can.lasts) << '\n';
  return 0;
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
  // Must differ from `first` in every place. If the bits are never written, they end as 0 and 1
  // and print as '-'; a real 0 ends as 0 in both and prints as 0.
  std::int32_t second[3] = {1, 1, 1};
  component.ParseModeText(first[0], first[1], first[2], modeText);
  // Taken between the two parses, before the second can replace the text.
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
  // The line of numbers is already out by now, so a partly readable text gives both that line and
  // status 1.
  if (failure.empty()) return 0;
  err << kProgram << ": " << vcl::Win1252ToUtf8(failure) << '\n';
  return 1;
}

}  // namespace

// The opener the program's entry point passes in. `whyNot` and `others` are filled for the caller
// to print.
std::shared_ptr<platform::Platform> OpenDisplayFromEnvironment(std::string& whyNot, std::vector<std::string>& others) {
  return platform::OpenSystemPlatform(whyNot, &others);
}

int RunModeTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DisplayOpener& openDisplay) {
  // Also what makes reading `args[0]` below valid.
  if (args.empty()) return UsageError(err, "missing command");
  // Has to come before the word count: a form such as `set --confirm 10 TEXT` has four words, and
  // the check for plain `set` would refuse it.
  if (IsSafeSwitchCommand(args)) return RunSafeSwitchCommand(args, out, err, openDisplay);
  const std::string& command = args[0];
  // Counts the command word itself, so 2 means the command and one mode text.
  std::size_t wanted = 0;
  if (command == "--help" || command == "-h" || command == "--version" || command == "list" ||
      command == "current" || command == "info")
    wanted = 1;
  else if (command == "set" || command == "parse")
    wanted = 2;
  else
    return UsageError(err, "unknown command '" + command + "'");
  // Only `set` and `parse` can be short here, since the list is not empty; that is why the message
  // can name the mode text.
  if (args.size() < wanted) return UsageError(err, "'" + command + "' needs a mode text");
  // Catches a mode text left unquoted: `set 800x600 32 b` arrives as four words where two are
  // wanted.
  if (args.size() > wanted) return UsageError(err, "too many arguments for '" + command + "'");

  if (command == "--help" || command == "-h") {
    out << kHelp;
    return 0;
  }
  if (command == "--version") {
    out << kProgram << ' ' << KORVANE_VERSION << '\n';
    return 0;
  }

  try {
    if (command == "parse") return Parse(args[1], out, err);

    std::string whyNot;
    std::vector<std::string> others;
    // An unusable timeout setting is a usage error with status 2, and it is found before any
    // connection is tried.
    if (!platform::ConnectTimeoutSeconds(&whyNot)) return UsageError(err, whyNot);
    auto opened = openDisplay(whyNot, others);
    if (!opened) {
      // One line per platform tried, each with its reason.
      std::istringstream lines(whyNot.empty() ? std::string("no display") : whyNot);
      for (std::string line; std::getline(lines, line);) err << kProgram << ": " << line << '\n';
      return 1;
    }
    // Declared outside the inner block so that the component in there is destroyed first. It
    // receives a copy of the shared pointer, so `opened` stays valid for the calls that follow.
    InstalledPlatform installed(opened);
    if (command == "info") return Info(*opened, others, out);
    platform::DisplaySystem& backend = opened->Display();
    // Held back until the display is known to have stayed: once its connection breaks it
    // answers nothing, and a short list or a failed change would pass for its own answer.
    std::ostringstream commandOut, commandErr;
    int status = 1;
    try {
      Resolutions::TZrResolution component(nullptr);
      if (command == "list") {
        status = List(component, commandOut);
      } else if (command == "current") {
        commandOut << vcl::Win1252ToUtf8(component.Mode()) << '\n';
        status = 0;
      } else {
        status = Set(component, args[1], commandOut, commandErr);
      }
    } catch (const std::exception& e) {
      // Goes to the buffer and not straight to `err`, so that a lost connection, checked next, can
      // replace this message with the real cause.
      commandErr << kProgram << ": " << vcl::Win1252ToUtf8(e.what()) << '\n';
      status = 1;
    }
    // Checked once the component is gone, so a break during its destruction counts too. Both
    // buffers are dropped and the status is 1, even if the command itself returned 0.
    if (backend.Lost()) {
      const std::string name = backend.DisplayName();
      err << kProgram << (backend.TimedOut() ? ": timed out waiting for " : ": lost the connection to ")
          << (name.empty() ? std::string("the display") : "display '" + name + "'") << '\n';
      return 1;
    }
    out << commandOut.str();
    err << commandErr.str();
    return status;
  } catch (const std::exception& e) {
    // Reached by exceptions from `parse`, `info` or opening the display; those of the buffered
    // commands are caught further in.
    err << kProgram << ": " << vcl::Win1252ToUtf8(e.what()) << '\n';
    return 1;
  }
}

}  // namespace korvane
