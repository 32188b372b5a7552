#include "safe_switch.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>

#include "exit_status.h"
#include "journal.h"
#include "mode_json.h"
#include "platform/display_policy.h"
#include "platform/process.h"

namespace korvane {
namespace {

constexpr const char* kProgram = "korvane-mode";
constexpr const char* kGuardCommand = "_guard";
constexpr int kMaxConfirmSeconds = 86400;

using platform::DisplayMode;
using platform::DisplaySystem;
using platform::SwitchKind;
using platform::SwitchResult;

int Usage(std::ostream& err, const std::string& what) {
  err << kProgram << ": " << what << " (try '" << kProgram << " --help')\n";
  return kExitUsage;
}

int Fail(std::ostream& err, const std::string& what, int status = kExitFailed) {
  err << kProgram << ": " << what << '\n';
  return status;
}

// "1024x768 32 b", the way the component writes a mode; without " BPP b" where the system has no depth.
std::string ModeText(const SavedMode& mode) {
  std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height);
  if (mode.bitsPerPixel) {
    text += ' ';
    text += std::to_string(*mode.bitsPerPixel);
    text += " b";
  }
  return text;
}

SavedMode Saved(const DisplayMode& mode) {
  return {mode.width, mode.height, mode.bitsPerPixel, mode.refreshMilliHz, mode.interlaced, mode.output};
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

// An open display, or the lines that say why none opened.
struct OpenedDisplay {
  std::shared_ptr<platform::Platform> platform;
  int status = kExitDone;
  DisplaySystem& Display() const { return platform->Display(); }
};

OpenedDisplay Open(const DisplayOpener& openDisplay, std::ostream& err) {
  std::string whyNot;
  std::vector<std::string> others;
  if (!platform::ConnectTimeoutSeconds(&whyNot)) return {nullptr, Usage(err, whyNot)};
  const OpenedPlatform opened = openDisplay(whyNot, others);
  if (opened) return {opened, kExitDone};
  std::istringstream lines(whyNot.empty() ? std::string("no display") : whyNot);
  for (std::string line; std::getline(lines, line);) err << kProgram << ": " << line << '\n';
  return {nullptr, ExitStatusOf(opened.failure)};
}

std::unique_ptr<JournalFile> OpenJournal(std::ostream& err) {
  std::string whyNot;
  std::unique_ptr<JournalFile> journal = JournalFile::Open(whyNot);
  if (!journal) err << kProgram << ": cannot use the journal: " << whyNot << '\n';
  return journal;
}

// Reads the journal; false after an error line when it is no good, or names another
// display while something waits there (nothing may then be switched).
bool ReadJournal(const JournalFile& file, const DisplaySystem& display, std::optional<Journal>& journal,
                 std::ostream& err) {
  std::string whyNot;
  if (!file.Read(journal, whyNot)) {
    err << kProgram << ": " << whyNot << "; nothing was switched\n";
    return false;
  }
  if (journal && journal->pending != Pending::None &&
      (journal->system != display.Name() || journal->display != display.DisplayName())) {
    std::string here = display.Name();
    if (!display.DisplayName().empty()) here.append(" ").append(display.DisplayName());
    err << kProgram << ": the journal " << file.Path() << " holds a switch of display '" << DisplayOf(*journal)
        << "', not of '" << here << "'; nothing was switched\n";
    return false;
  }
  return true;
}

bool WriteJournal(const JournalFile& file, const Journal& journal, std::ostream& err) {
  std::string whyNot;
  if (file.Write(journal, whyNot)) return true;
  err << kProgram << ": cannot write the journal: " << whyNot << '\n';
  return false;
}

Journal Fresh(const DisplaySystem& display, const std::optional<Journal>& before) {
  Journal journal;
  journal.system = display.Name();
  journal.display = display.DisplayName();
  if (before) journal.outcome = before->outcome;
  return journal;
}

// The value of an option that takes one ("--output NAME", "--output=NAME") among args, as
// `set` reads it; empty when absent.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name && i + 1 < args.size()) return args[i + 1];
    if (args[i].size() > name.size() && args[i].compare(0, name.size(), name) == 0 && args[i][name.size()] == '=')
      return args[i].substr(name.size() + 1);
  }
  return {};
}

// Works on the output a command names, when it names one, found as every command finds
// it; resolved gets its name. False after an error line.
bool SelectNamedOutput(DisplaySystem& display, const std::string& output, std::string& resolved, std::ostream& err) {
  if (output.empty()) return true;
  std::string whyNot;
  std::vector<std::string> names;
  if (SelectRequestedOutput(display, output, resolved, whyNot, names)) return true;
  err << kProgram << ": " << whyNot << '\n';
  return false;
}

// With nothing waiting: works on the output setArgs name and keeps the mode it shows now
// as the way back. False, said on err, when there is no such output or no mode to keep.
bool SaveWayBack(DisplaySystem& display, const std::vector<std::string>& setArgs, Journal& journal,
                 const std::string& notDone, std::ostream& err) {
  std::string output;
  if (!SelectNamedOutput(display, OptionValue(setArgs, "--output"), output, err)) return false;
  const std::optional<DisplayMode> now = display.Current();
  if (!now) {
    Fail(err, "the display shows no mode to come back to; nothing was " + notDone);
    return false;
  }
  journal.mode = Saved(*now);
  return true;
}

// The switch `set` makes, on a display already open: `set` itself runs it.
int SetOn(const std::shared_ptr<platform::Platform>& opened, const std::vector<std::string>& setArgs,
          std::ostream& out, std::ostream& err) {
  return RunModeTool(setArgs, out, err, [opened](std::string&, std::vector<std::string>&) { return opened; });
}

// Puts the saved mode back: on its output, the listed mode that matches it in every
// number, else one made by hand of its size and refresh.
SwitchResult SwitchBack(DisplaySystem& display, const SavedMode& mode) {
  DisplayMode saved;
  saved.width = mode.width;
  saved.height = mode.height;
  saved.bitsPerPixel = mode.bitsPerPixel;
  saved.refreshMilliHz = mode.refreshMilliHz;
  saved.interlaced = mode.interlaced;
  saved.output = mode.output;
  return platform::SwitchBack(display, saved);
}

// Puts the journal's mode back and writes what came of it to the journal and the system
// log: on success nothing waits any more; on failure the entry stays for a later restore.
SwitchResult PutBack(const JournalFile& file, DisplaySystem& display, Journal journal, const std::string& who,
                     std::ostream& err) {
  const SwitchResult result = SwitchBack(display, journal.mode);
  const std::string text = ModeText(journal.mode);
  journal.outcome = UtcNow() + " " + who + ": " +
                    (result.Done() ? "back to " + text : "could not go back to " + text + ": " + result.reason);
  if (result.Done()) journal.pending = Pending::None;
  WriteJournal(file, journal, err);
  platform::SystemLog(!result.Done(), "display " + DisplayOf(journal) + ": " + journal.outcome);
  return result;
}

int StatusOf(const SwitchResult& result, const SavedMode& mode, std::ostream& out, std::ostream& err) {
  if (result.Done()) {
    out << ModeText(mode) << '\n';
    return kExitDone;
  }
  err << kProgram << ": could not go back to " << ModeText(mode) << ": " << result.reason << '\n';
  return ExitStatusOf(result.kind);
}

std::optional<int> ReadSeconds(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxConfirmSeconds)
    return std::nullopt;
  return value;
}

// set --confirm SECONDS [set's other options] TEXT
int GuardedSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const DisplayOpener& openDisplay) {
  std::vector<std::string> setArgs;
  std::optional<int> seconds;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--confirm") {
      if (i + 1 >= args.size()) return Usage(err, "'--confirm' needs a number of seconds");
      seconds = ReadSeconds(args[++i]);
      if (!seconds)
        return Usage(err, "'--confirm' takes whole seconds from 1 to " + std::to_string(kMaxConfirmSeconds) +
                              ", not '" + args[i] + "'");
    } else {
      setArgs.push_back(args[i]);
    }
  }
  if (setArgs.size() < 2) return Usage(err, "'set' needs a mode text");

  const OpenedDisplay opened = Open(openDisplay, err);
  if (!opened.platform) return opened.status;
  DisplaySystem& display = opened.Display();
  const std::unique_ptr<JournalFile> file = OpenJournal(err);
  if (!file) return kExitFailed;
  std::optional<Journal> before;
  if (!ReadJournal(*file, display, before, err)) return kExitFailed;

  Journal journal = Fresh(display, before);
  journal.pending = Pending::Confirm;
  platform::ProcessId earlierGuard;
  if (before && before->pending != Pending::None) {
    if (before->pending == Pending::Run && platform::IsRunning(before->guard))
      return Fail(err, "a program started by '" + std::string(kProgram) + " run' (process " +
                           std::to_string(before->guard.pid) + ") holds the display until it ends");
    // The journal keeps one way back: a switch of another output cannot share it.
    std::string output;
    if (!SelectNamedOutput(display, OptionValue(setArgs, "--output"), output, err)) return kExitFailed;
    if (!output.empty() && output != before->mode.output)
      return Fail(err, "a switch of output '" + before->mode.output +
                           "' waits for confirmation; confirm or revert it first");
    // Take the waiting switch over: its mode from before stays the one to come back to.
    journal.mode = before->mode;
    earlierGuard = before->guard;
  } else {
    if (!SaveWayBack(display, setArgs, journal, "switched", err)) return kExitFailed;
  }
  // Until the guard runs, this process is the one the journal names: a crash from here on
  // leaves the mode from before in the journal for a restore.
  journal.guard = platform::ThisProcess();
  journal.deadlineMs = platform::NowMilliseconds() + std::int64_t{*seconds} * 1000;
  if (!WriteJournal(*file, journal, err)) return kExitFailed;

  const int status = SetOn(opened.platform, setArgs, out, err);
  if (status != kExitDone) {
    if (before)
      WriteJournal(*file, *before, err);
    else
      WriteJournal(*file, Fresh(display, before), err);
    return status;
  }
  journal.deadlineMs = platform::NowMilliseconds() + std::int64_t{*seconds} * 1000;
  std::string whyNot;
  const std::optional<platform::ProcessId> guard =
      platform::StartDetached({kProgram, kGuardCommand, std::to_string(journal.deadlineMs)}, whyNot);
  if (!guard) {
    err << kProgram << ": cannot start the guard: " << whyNot << "; going back at once\n";
    const SwitchResult back = PutBack(*file, display, journal, "no guard", err);
    std::ostringstream shown;
    StatusOf(back, journal.mode, shown, err);
    return kExitFailed;
  }
  journal.guard = *guard;
  if (!WriteJournal(*file, journal, err)) return kExitFailed;
  if (earlierGuard.pid != 0 && !(earlierGuard == *guard)) platform::WakeGuard(earlierGuard);
  err << kProgram << ": back to " << ModeText(journal.mode) << " in " << *seconds << " s unless '" << kProgram
      << " confirm' runs\n";
  return kExitDone;
}

// The guard: waits for its deadline without a display, then puts the mode back unless
// the switch was confirmed, reverted or taken over meanwhile.
int Guard(const std::vector<std::string>& args, const DisplayOpener& openDisplay) {
  std::int64_t deadline = 0;
  if (args.size() != 2) return kExitUsage;
  const auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), deadline);
  if (error != std::errc() || end != args[1].data() + args[1].size()) return kExitUsage;
  const bool atDeadline = platform::WaitUntilOrWoken(deadline);

  std::ostringstream err;  // nobody reads the guard's streams: its errors go to the system log
  const std::unique_ptr<JournalFile> file = OpenJournal(err);
  if (!file) {
    platform::SystemLog(true, err.str());
    return kExitFailed;
  }
  std::optional<Journal> journal;
  std::string whyNot;
  if (!file->Read(journal, whyNot)) {
    platform::SystemLog(true, whyNot + "; the guard switched nothing");
    return kExitFailed;
  }
  if (!journal || journal->pending != Pending::Confirm) return kExitDone;  // confirmed or reverted
  const platform::ProcessId me = platform::ThisProcess();
  // Another's entry is left alone unless its process died before handing it to a guard.
  if (!(journal->guard == me) &&
      (platform::IsRunning(journal->guard) || platform::NowMilliseconds() < journal->deadlineMs))
    return kExitDone;

  const OpenedDisplay opened = Open(openDisplay, err);
  if (!opened.platform) {
    journal->outcome = UtcNow() + " guard: could not open the display: " + err.str();
    WriteJournal(*file, *journal, err);
    platform::SystemLog(true, "display " + DisplayOf(*journal) + ": " + journal->outcome);
    return kExitFailed;
  }
  std::optional<Journal> checked;
  if (!ReadJournal(*file, opened.Display(), checked, err)) {
    platform::SystemLog(true, err.str());
    return kExitFailed;
  }
  const SwitchResult result =
      PutBack(*file, opened.Display(), *journal, atDeadline ? "not confirmed in time" : "guard stopped", err);
  return result.Done() ? kExitDone : ExitStatusOf(result.kind);
}

// confirm, revert, restore.
int Settle(const std::string& command, std::ostream& out, std::ostream& err, const DisplayOpener& openDisplay) {
  const OpenedDisplay opened = Open(openDisplay, err);
  if (!opened.platform) return opened.status;
  DisplaySystem& display = opened.Display();
  const std::unique_ptr<JournalFile> file = OpenJournal(err);
  if (!file) return kExitFailed;
  std::optional<Journal> journal;
  if (!ReadJournal(*file, display, journal, err)) return kExitFailed;
  const Pending pending = journal ? journal->pending : Pending::None;

  if (command == "restore") {
    if (pending == Pending::None) {
      err << kProgram << ": the journal holds no mode to restore\n";
      return kExitDone;
    }
    if (pending == Pending::Run && platform::IsRunning(journal->guard))
      return Fail(err, "the program started by '" + std::string(kProgram) + " run' (process " +
                           std::to_string(journal->guard.pid) + ") still runs; the mode comes back when it ends");
  } else if (pending != Pending::Confirm) {
    return Fail(err, "no switch waits for confirmation");
  }

  const platform::ProcessId guard = journal->guard;
  if (command == "confirm") {
    Journal kept = *journal;
    kept.pending = Pending::None;
    kept.outcome = UtcNow() + " confirmed";
    if (!WriteJournal(*file, kept, err)) return kExitFailed;
    platform::WakeGuard(guard);
    return kExitDone;
  }
  const SwitchResult result = PutBack(*file, display, *journal, command, err);
  if (result.Done()) platform::WakeGuard(guard);
  return StatusOf(result, journal->mode, out, err);
}

// What became of a run, for its JSON: whether PROGRAM ran, and the mode put back after it
// (none when a restore or another switch took the journal over meanwhile).
struct RunReport {
  bool ran = false;
  bool putBack = true;
  std::optional<std::string> backTo;
};

// run [--mode TEXT] [--output NAME] [--custom WxH[@HZ]] [--json] [--] PROGRAM [ARGS...]
int Run(const std::vector<std::string>& args, std::ostream& err, const DisplayOpener& openDisplay, RunReport& report) {
  std::vector<std::string> setArgs = {"set"};
  std::string modeText;
  bool switches = false;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) break;
    if (arg == "--json") continue;  // the caller writes the document
    // Options with a value; --output and --custom go on to the switch as `set` takes them.
    if (arg != "--mode" && arg != "--output" && arg != "--custom") return Usage(err, "unknown option '" + arg + "' for 'run'");
    if (i + 1 >= args.size()) return Usage(err, "'" + arg + "' needs a value");
    if (arg == "--mode") {
      modeText = args[++i];
    } else {
      setArgs.push_back(arg);
      setArgs.push_back(args[++i]);
    }
    if (arg != "--output") switches = true;
  }
  if (i >= args.size()) return Usage(err, "'run' needs a program to run");
  const std::vector<std::string> program(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (!modeText.empty()) setArgs.push_back(modeText);

  // A stop signal from here on reaches the program once it runs (and ends it at once when
  // it came early) instead of ending this process with the mode unrestored.
  platform::HoldStopSignals();
  Journal journal;
  std::optional<Journal> before;
  {
    OpenedDisplay opened = Open(openDisplay, err);
    if (!opened.platform) return opened.status;
    DisplaySystem& display = opened.Display();
    const std::unique_ptr<JournalFile> file = OpenJournal(err);
    if (!file) return kExitFailed;
    if (!ReadJournal(*file, display, before, err)) return kExitFailed;
    journal = Fresh(display, before);
    journal.pending = Pending::Run;
    platform::ProcessId earlierGuard;
    if (before && before->pending != Pending::None) {
      if (before->pending == Pending::Run && platform::IsRunning(before->guard))
        return Fail(err, "another program started by '" + std::string(kProgram) + " run' (process " +
                             std::to_string(before->guard.pid) + ") holds the display until it ends");
      journal.mode = before->mode;
      earlierGuard = before->guard;
    } else {
      if (!SaveWayBack(display, setArgs, journal, "run", err)) return kExitFailed;
    }
    journal.guard = platform::ThisProcess();
    if (!WriteJournal(*file, journal, err)) return kExitFailed;
    if (switches) {
      // The new mode is no output of ours: the standard output belongs to the program.
      std::ostringstream shown;
      const int status = SetOn(opened.platform, setArgs, shown, err);
      if (status != kExitDone) {
        WriteJournal(*file, before ? *before : Fresh(display, before), err);
        return status;
      }
    }
    if (earlierGuard.pid != 0) platform::WakeGuard(earlierGuard);
    // The journal and the display are let go while the program runs: it may switch, or
    // run korvane-mode, and an X connection left idle for hours is no connection to trust.
  }

  std::string whyNot;
  const int status = platform::RunAndWait(program, whyNot);
  report.ran = true;
  if (!whyNot.empty()) err << kProgram << ": " << whyNot << '\n';

  const OpenedDisplay opened = Open(openDisplay, err);
  if (!opened.platform) {
    report.putBack = false;
    err << kProgram << ": the mode was not put back; '" << kProgram << " restore' puts it back\n";
    return status;
  }
  const std::unique_ptr<JournalFile> file = OpenJournal(err);
  std::optional<Journal> now;
  if (!file || !ReadJournal(*file, opened.Display(), now, err)) {
    report.putBack = false;
    return status;
  }
  // Restored or taken over meanwhile: nothing of ours to put back.
  if (!now || now->pending != Pending::Run || !(now->guard == journal.guard)) return status;
  const SwitchResult result = PutBack(*file, opened.Display(), *now, "run ended", err);
  report.putBack = result.Done();
  if (result.Done()) report.backTo = ModeText(now->mode);
  if (!result.Done())
    err << kProgram << ": could not go back to " << ModeText(now->mode) << ": " << result.reason << "; '" << kProgram
        << " restore' tries again\n";
  return status;
}

// The failure document of a command whose last line for people says why.
nlohmann::json FailureOfLines(int status, const std::string& lines) {
  std::string reason = lines;
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  if (const std::size_t newline = reason.rfind('\n'); newline != std::string::npos) reason.erase(0, newline + 1);
  const std::string prefix = std::string(kProgram) + ": ";
  if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
  const char* kind = status == kExitUsage        ? "usage"
                     : status == kExitCannot     ? "no_display"
                     : status == kExitConnection ? "lost"
                                                 : "failed";
  return FailureJson(kind, {}, {}, reason);
}

// run --json: standard output belongs to PROGRAM, so the document is the last line on
// standard error, written once PROGRAM has ended and the mode is back.
int RunWithJson(const std::vector<std::string>& args, std::ostream& err, const DisplayOpener& openDisplay) {
  std::ostringstream lines;
  RunReport report;
  int status = kExitFailed;
  try {
    status = Run(args, lines, openDisplay, report);
  } catch (const std::exception& e) {
    status = Fail(lines, e.what());
  }
  err << lines.str();
  nlohmann::json document;
  if (!report.ran) {
    document = FailureOfLines(status, lines.str());
  } else {
    document = report.putBack ? nlohmann::json{{"ok", true}} : FailureOfLines(kExitFailed, lines.str());
    document["status"] = status;
    document["back_to"] = report.backTo ? nlohmann::json(*report.backTo) : nlohmann::json();
  }
  err << Dump(document) << '\n';
  return status;
}

}  // namespace

bool IsSafeSwitchCommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& command = args[0];
  if (command == "set") {
    for (const std::string& arg : args)
      if (arg == "--confirm") return true;
    return false;
  }
  return command == "confirm" || command == "revert" || command == "restore" || command == "run" ||
         command == kGuardCommand;
}

int RunSafeSwitchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const DisplayOpener& openDisplay) {
  const std::string& command = args[0];
  try {
    if (command == "set") {
      if (std::find(args.begin(), args.end(), "--json") == args.end()) return GuardedSet(args, out, err, openDisplay);
      // One JSON document on standard output, also for a failure of the guard's own part
      // (the journal, the output, the seconds); its lines for people stay on stderr.
      std::ostringstream document, lines;
      int status = kExitFailed;
      try {
        status = GuardedSet(args, document, lines, openDisplay);
      } catch (const std::exception& e) {
        status = Fail(lines, e.what());
      }
      err << lines.str();
      // A switch made and then taken back (no guard could start) is a failure too.
      const nlohmann::json written = nlohmann::json::parse(document.str(), nullptr, false);
      if (status != kExitDone && (written.is_discarded() || written.value("ok", false))) {
        document.str("");
        document << Dump(FailureOfLines(status, lines.str())) << '\n';
      }
      out << document.str();
      return status;
    }
    if (command == "run") {
      // Only run's own options, before PROGRAM, ask for JSON.
      for (std::size_t i = 1; i < args.size() && args[i] != "--" && args[i].compare(0, 2, "--") == 0; ++i) {
        if (args[i] == "--json") return RunWithJson(args, err, openDisplay);
        ++i;  // the option's value
      }
      RunReport report;
      return Run(args, err, openDisplay, report);
    }
    if (command == kGuardCommand) return Guard(args, openDisplay);
    if (args.size() > 1) return Usage(err, "too many arguments for '" + command + "'");
    return Settle(command, out, err, openDisplay);
  } catch (const std::exception& e) {
    return Fail(err, e.what());
  }
}

}  // namespace korvane
