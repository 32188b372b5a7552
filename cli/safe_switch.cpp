#include "safe_switch.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>

#include "commands.h"
#include "journal.h"
#include "platform/process.h"
#include "switching.h"

namespace korvane {
namespace {

constexpr const char* kGuardCommand = "_guard";
constexpr int kMaxConfirmSeconds = 86400;

using platform::DisplayMode;
using platform::DisplaySystem;
using platform::SwitchResult;

// Safe switching's failures give the line they say as their reason, and their status alone
// as their kind (usage, no_display, lost, failed).
void Fail(Outcome& o, const std::string& line) { o.Stop(Kind::Failed, line); }

void Usage(Outcome& o, const std::string& what) { o.Stop(Kind::Usage, what + " (try '" + kProgram + " --help')"); }

// A failure told by the lines already said of it: the last of them is its reason.
void FailAsSaid(Outcome& o, int status) {
  const std::string last = o.says.empty() ? std::string() : o.says.back();
  o.Stop(KindOfStatus(status), last);
  o.says.pop_back();  // said already
  o.status = status;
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

// The display, or null after the lines that say why none opened.
OpenedPlatform Open(const DisplayOpener& openDisplay, Outcome& o) {
  std::string whyNot;
  std::vector<std::string> others;
  if (!platform::ConnectTimeoutSeconds(&whyNot)) {
    Usage(o, whyNot);
    return nullptr;
  }
  OpenedPlatform opened = openDisplay(whyNot, others);
  if (opened) return opened;
  std::istringstream lines(whyNot.empty() ? std::string("no display") : whyNot);
  for (std::string line; std::getline(lines, line);) o.Say(line);
  FailAsSaid(o, StatusOf(KindOf(opened.failure)));
  return opened;
}

// How long a command waits for the journal's lock: its holder may be waiting for a
// display, a few steps each bounded by KORVANE_CONNECT_TIMEOUT.
std::int64_t LockWaitMs() {
  const double seconds = platform::ConnectTimeoutSeconds().value_or(5);
  return 10000 + static_cast<std::int64_t>(seconds * 5000);
}

std::unique_ptr<JournalFile> OpenJournal(Outcome& o, std::int64_t lockWaitMs = LockWaitMs()) {
  std::string whyNot;
  std::unique_ptr<JournalFile> journal = JournalFile::Open(whyNot, {}, lockWaitMs);
  if (!journal) Fail(o, "cannot use the journal: " + whyNot);
  return journal;
}

// Signals the guard a journal names, once the system shows it is one of ours.
void WakeGuard(const platform::ProcessId& guard) { platform::WakeGuard(guard, {kProgram, kGuardCommand}); }

// Reads the journal; false after failing when it is no good, or names another display
// while something waits there (nothing may then be switched).
bool ReadJournal(const JournalFile& file, const DisplaySystem& display, std::optional<Journal>& journal, Outcome& o) {
  std::string whyNot;
  if (!file.Read(journal, whyNot)) {
    Fail(o, whyNot + "; nothing was switched");
    return false;
  }
  if (journal && journal->pending != Pending::None &&
      (journal->system != display.Name() || journal->display != display.DisplayName())) {
    std::string here = display.Name();
    if (!display.DisplayName().empty()) here.append(" ").append(display.DisplayName());
    Fail(o, "the journal " + file.Path() + " holds a switch of display '" + DisplayOf(*journal) + "', not of '" +
                here + "'; nothing was switched ('" + kProgram + " restore --forget' drops it)");
    return false;
  }
  return true;
}

// Writes the journal; false after saying why not.
bool WriteJournal(const JournalFile& file, const Journal& journal, Outcome& o) {
  std::string whyNot;
  if (file.Write(journal, whyNot)) return true;
  o.Say("cannot write the journal: " + whyNot);
  return false;
}

// Writes the journal a switch is about to rely on and reads it back: a way back that does
// not read back whole (a name longer than the journal keeps) is none. False after failing,
// the journal then put back as it was (before).
bool WriteWayBack(const JournalFile& file, const Journal& journal, const Journal& before, Outcome& o) {
  if (!WriteJournal(file, journal, o)) {
    FailAsSaid(o, kExitFailed);
    return false;
  }
  std::optional<Journal> read;
  std::string whyNot;
  if (file.Read(read, whyNot) && read) {
    Journal expected = journal;
    expected.outcome = read->outcome;  // for people only: it may be cut
    if (*read == expected) return true;
    const char* field = read->mode.output != journal.mode.output ? "the output's name"
                        : read->display != journal.display      ? "the display's name"
                                                                : "the way back";
    whyNot = "the journal " + file.Path() + " does not keep this switch's way back: " + field +
             " does not read back as written (a name is kept up to " + std::to_string(kJournalNameMaxBytes) +
             " bytes, on one line)";
  } else if (whyNot.empty()) {
    whyNot = "the journal " + file.Path() + " is gone as soon as written";
  }
  Fail(o, whyNot + "; nothing was switched");
  std::string ignored;
  file.Write(before, ignored);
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
// it; resolved gets its name. False after failing.
bool SelectNamedOutput(DisplaySystem& display, const std::string& output, std::string& resolved, Outcome& o) {
  if (output.empty()) return true;
  std::string whyNot;
  std::vector<std::string> names;
  if (SelectRequestedOutput(display, output, resolved, whyNot, names)) return true;
  Fail(o, whyNot);
  return false;
}

// With nothing waiting: works on the output setArgs name and keeps the mode it shows now
// as the way back. False after failing when there is no such output or no mode to keep.
bool SaveWayBack(DisplaySystem& display, const std::vector<std::string>& setArgs, Journal& journal,
                 const std::string& notDone, Outcome& o) {
  std::string output;
  if (!SelectNamedOutput(display, OptionValue(setArgs, "--output"), output, o)) return false;
  const std::optional<DisplayMode> now = display.Current();
  if (!now) {
    Fail(o, "the display shows no mode to come back to; nothing was " + notDone);
    return false;
  }
  journal.mode = Saved(*now);
  return true;
}

// The switch `set` makes, on a display already open; its lines follow those said so far.
Outcome SetOn(const std::shared_ptr<platform::Platform>& opened, const std::vector<std::string>& setArgs,
              const Outcome& so) {
  Outcome set = RunCommand(setArgs, [opened](std::string&, std::vector<std::string>&) { return opened; });
  set.says.insert(set.says.begin(), so.says.begin(), so.says.end());
  set.json = so.json;
  set.documentOnError = so.documentOnError;
  return set;
}

// The saved mode as the display takes it back.
DisplayMode Unsaved(const SavedMode& mode) {
  DisplayMode wanted;
  wanted.width = mode.width;
  wanted.height = mode.height;
  wanted.bitsPerPixel = mode.bitsPerPixel;
  wanted.refreshMilliHz = mode.refreshMilliHz;
  wanted.interlaced = mode.interlaced;
  wanted.output = mode.output;
  return wanted;
}

// Puts the journal's mode back and writes what came of it to the journal and the system
// log: on success nothing waits any more; on failure the entry stays for a later restore.
SwitchResult PutBack(const JournalFile& file, DisplaySystem& display, Journal journal, const std::string& who,
                     Outcome& o) {
  const SwitchResult result = SwitchBack(display, Unsaved(journal.mode));
  const std::string text = ModeText(journal.mode);
  journal.outcome = UtcNow() + " " + who + ": " +
                    (result.Done() ? "back to " + text : "could not go back to " + text + ": " + result.reason);
  if (result.Done()) journal.pending = Pending::None;
  WriteJournal(file, journal, o);
  platform::SystemLog(!result.Done(), "display " + DisplayOf(journal) + ": " + journal.outcome);
  return result;
}

// The line of a way back not taken.
std::string NotBack(const SavedMode& mode, const SwitchResult& result) {
  return "could not go back to " + ModeText(mode) + ": " + result.reason;
}

// A way back as the command's own outcome: the mode put back, or why not.
void BackOutcome(const SwitchResult& result, const SavedMode& mode, Outcome& o) {
  if (result.Done()) {
    o.out += ModeText(mode) + '\n';
    return;
  }
  o.Say(NotBack(mode, result));
  FailAsSaid(o, StatusOf(KindOf(result.kind)));
}

std::optional<int> ReadSeconds(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxConfirmSeconds)
    return std::nullopt;
  return value;
}

// set --confirm SECONDS [set's other options] TEXT. With --json its document is set's
// own, or the failure of its guarding.
void GuardedSet(const std::vector<std::string>& args, const DisplayOpener& openDisplay, Outcome& o) {
  std::vector<std::string> setArgs;
  std::optional<int> seconds;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--confirm") {
      if (i + 1 >= args.size()) return Usage(o, "'--confirm' needs a number of seconds");
      seconds = ReadSeconds(args[++i]);
      if (!seconds)
        return Usage(o, "'--confirm' takes whole seconds from 1 to " + std::to_string(kMaxConfirmSeconds) +
                            ", not '" + args[i] + "'");
    } else {
      setArgs.push_back(args[i]);
    }
  }
  if (setArgs.size() < 2) return Usage(o, "'set' needs a mode text");

  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) return;
  DisplaySystem& display = opened->Display();
  const std::unique_ptr<JournalFile> file = OpenJournal(o);
  if (!file) return;
  std::optional<Journal> before;
  if (!ReadJournal(*file, display, before, o)) return;

  Journal journal = Fresh(display, before);
  journal.pending = Pending::Confirm;
  platform::ProcessId earlierGuard;
  if (before && before->pending != Pending::None) {
    if (before->pending == Pending::Run && platform::IsRunning(before->guard))
      return Fail(o, "a program started by '" + std::string(kProgram) + " run' (process " +
                         std::to_string(before->guard.pid) + ") holds the display until it ends");
    // The journal keeps one way back: a switch of another output cannot share it.
    std::string output;
    if (!SelectNamedOutput(display, OptionValue(setArgs, "--output"), output, o)) return;
    if (!output.empty() && output != before->mode.output)
      return Fail(o, "a switch of output '" + before->mode.output +
                         "' waits for confirmation; confirm or revert it first");
    // Take the waiting switch over: its mode from before stays the one to come back to.
    journal.mode = before->mode;
    earlierGuard = before->guard;
  } else {
    if (!SaveWayBack(display, setArgs, journal, "switched", o)) return;
  }
  // Until the guard runs, this process is the one the journal names: a crash from here on
  // leaves the mode from before in the journal for a restore.
  journal.guard = platform::ThisProcess();
  journal.deadlineMs = platform::NowMilliseconds() + std::int64_t{*seconds} * 1000;
  if (!WriteWayBack(*file, journal, before ? *before : Fresh(display, before), o)) return;

  o = SetOn(opened, setArgs, o);
  if (!o.Done()) {
    WriteJournal(*file, before ? *before : Fresh(display, before), o);
    return;
  }
  journal.deadlineMs = platform::NowMilliseconds() + std::int64_t{*seconds} * 1000;
  std::string whyNot;
  const std::optional<platform::ProcessId> guard =
      platform::StartDetached({kProgram, kGuardCommand, std::to_string(journal.deadlineMs)}, whyNot);
  if (!guard) {
    // The switch was made and is taken back: a failure too, its mode line still printed.
    o.Say("cannot start the guard: " + whyNot + "; going back at once");
    const SwitchResult back = PutBack(*file, display, journal, "no guard", o);
    if (!back.Done()) o.Say(NotBack(journal.mode, back));
    return FailAsSaid(o, kExitFailed);
  }
  journal.guard = *guard;
  if (!WriteJournal(*file, journal, o)) return FailAsSaid(o, kExitFailed);
  if (earlierGuard.pid != 0 && !(earlierGuard == *guard)) WakeGuard(earlierGuard);
  o.Say("back to " + ModeText(journal.mode) + " in " + std::to_string(*seconds) + " s unless '" + kProgram +
        " confirm' runs");
}

// The guard: waits for its deadline without a display, then puts the mode back unless
// the switch was confirmed, reverted or taken over meanwhile. Nobody reads its streams:
// what it says goes to the system log, and its outcome is its status alone.
int Guard(const std::vector<std::string>& args, const DisplayOpener& openDisplay) {
  std::int64_t deadline = 0;
  if (args.size() != 2) return kExitUsage;
  const auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), deadline);
  if (error != std::errc() || end != args[1].data() + args[1].size()) return kExitUsage;
  const bool atDeadline = platform::WaitUntilOrWoken(deadline);

  Outcome said;
  // The guard is the way back: it waits longer than a command before it gives up.
  const std::unique_ptr<JournalFile> file = OpenJournal(said, 4 * LockWaitMs());
  if (!file) {
    platform::SystemLog(true, SaidText(said));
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

  const OpenedPlatform opened = Open(openDisplay, said);
  if (!opened) {
    journal->outcome = UtcNow() + " guard: could not open the display: " + SaidText(said);
    WriteJournal(*file, *journal, said);
    platform::SystemLog(true, "display " + DisplayOf(*journal) + ": " + journal->outcome);
    return kExitFailed;
  }
  std::optional<Journal> checked;
  if (!ReadJournal(*file, opened->Display(), checked, said)) {
    platform::SystemLog(true, SaidText(said));
    return kExitFailed;
  }
  const SwitchResult result =
      PutBack(*file, opened->Display(), *journal, atDeadline ? "not confirmed in time" : "guard stopped", said);
  return result.Done() ? kExitDone : StatusOf(KindOf(result.kind));
}

// confirm, revert, restore.
void Settle(const std::string& command, const DisplayOpener& openDisplay, Outcome& o) {
  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) return;
  DisplaySystem& display = opened->Display();
  const std::unique_ptr<JournalFile> file = OpenJournal(o);
  if (!file) return;
  std::optional<Journal> journal;
  if (!ReadJournal(*file, display, journal, o)) return;
  const Pending pending = journal ? journal->pending : Pending::None;

  if (command == "restore") {
    if (pending == Pending::None) {
      o.Say("the journal holds no mode to restore");
      return;
    }
    if (pending == Pending::Run && platform::IsRunning(journal->guard))
      return Fail(o, "the program started by '" + std::string(kProgram) + " run' (process " +
                         std::to_string(journal->guard.pid) + ") still runs; the mode comes back when it ends");
  } else if (pending != Pending::Confirm) {
    return Fail(o, "no switch waits for confirmation");
  }

  const platform::ProcessId guard = journal->guard;
  if (command == "confirm") {
    Journal kept = *journal;
    kept.pending = Pending::None;
    kept.outcome = UtcNow() + " confirmed";
    if (!WriteJournal(*file, kept, o)) return FailAsSaid(o, kExitFailed);
    WakeGuard(guard);
    return;
  }
  const SwitchResult result = PutBack(*file, display, *journal, command, o);
  if (result.Done()) WakeGuard(guard);
  BackOutcome(result, journal->mode, o);
}

// restore --forget: drops what waits in the journal without opening any display, for a
// way back that cannot be taken (its display is gone) and that would refuse every guarded
// command on the others.
void Forget(Outcome& o) {
  const std::unique_ptr<JournalFile> file = OpenJournal(o);
  if (!file) return;
  std::optional<Journal> journal;
  std::string whyNot;
  if (!file->Read(journal, whyNot)) return Fail(o, whyNot + "; nothing was dropped");
  if (!journal || journal->pending == Pending::None) {
    o.Say("the journal holds no mode to restore");
    return;
  }
  std::string what = "the way back to " + ModeText(journal->mode);
  if (!journal->mode.output.empty()) what += " on output '" + journal->mode.output + "'";
  what += " of display '" + DisplayOf(*journal) + "'";
  what += journal->pending == Pending::Confirm ? ", waiting for confirmation"
                                               : ", kept for a program run by process " +
                                                     std::to_string(journal->guard.pid);
  Journal dropped = *journal;
  dropped.pending = Pending::None;
  dropped.outcome = UtcNow() + " restore --forget: dropped " + what;
  if (!WriteJournal(*file, dropped, o)) return FailAsSaid(o, kExitFailed);
  platform::SystemLog(false, "display " + DisplayOf(*journal) + ": " + dropped.outcome);
  // A guard still waiting finds nothing to put back and ends.
  WakeGuard(journal->guard);
  o.Say("dropped " + what + "; nothing was switched");
}

// What became of a run, for its JSON: whether PROGRAM ran, and the mode put back after it
// (none when a restore or another switch took the journal over meanwhile).
struct RunReport {
  bool ran = false;
  bool putBack = true;
  std::optional<std::string> backTo;
};

// run's command line: the switch to make first, as `set` takes it, and PROGRAM.
struct RunRequest {
  std::vector<std::string> setArgs = {"set"};
  bool switches = false;  // --mode or --custom: a switch before PROGRAM
  std::vector<std::string> program;
};

// run [--mode TEXT] [--output NAME] [--custom WxH[@HZ]] [--json] [--] PROGRAM [ARGS...]
// False after failing.
bool ReadRun(const std::vector<std::string>& args, RunRequest& request, Outcome& o) {
  std::string modeText;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) break;
    if (arg == "--json") continue;  // the document is the caller's
    // Options with a value; --output and --custom go on to the switch as `set` takes them.
    if (arg != "--mode" && arg != "--output" && arg != "--custom") {
      Usage(o, "unknown option '" + arg + "' for 'run'");
      return false;
    }
    if (i + 1 >= args.size()) {
      Usage(o, "'" + arg + "' needs a value");
      return false;
    }
    if (arg == "--mode") {
      modeText = args[++i];
    } else {
      request.setArgs.push_back(arg);
      request.setArgs.push_back(args[++i]);
    }
    if (arg != "--output") request.switches = true;
  }
  if (i >= args.size()) {
    Usage(o, "'run' needs a program to run");
    return false;
  }
  request.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (!modeText.empty()) request.setArgs.push_back(modeText);
  return true;
}

// Before PROGRAM: the way back written to the journal, then the switch. The journal and
// the display are let go again: PROGRAM may switch, or run korvane-mode, and an X
// connection left idle for hours is no connection to trust. False after failing.
bool SwitchForRun(const DisplayOpener& openDisplay, const RunRequest& request, Journal& journal, Outcome& o) {
  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) return false;
  DisplaySystem& display = opened->Display();
  const std::unique_ptr<JournalFile> file = OpenJournal(o);
  if (!file) return false;
  std::optional<Journal> before;
  if (!ReadJournal(*file, display, before, o)) return false;
  journal = Fresh(display, before);
  journal.pending = Pending::Run;
  platform::ProcessId earlierGuard;
  if (before && before->pending != Pending::None) {
    if (before->pending == Pending::Run && platform::IsRunning(before->guard)) {
      Fail(o, "another program started by '" + std::string(kProgram) + " run' (process " +
                  std::to_string(before->guard.pid) + ") holds the display until it ends");
      return false;
    }
    journal.mode = before->mode;
    earlierGuard = before->guard;
  } else {
    if (!SaveWayBack(display, request.setArgs, journal, "run", o)) return false;
  }
  journal.guard = platform::ThisProcess();
  if (!WriteWayBack(*file, journal, before ? *before : Fresh(display, before), o)) return false;
  if (request.switches) {
    // The new mode is no output of ours: the standard output belongs to the program; a
    // failed switch is told as its lines say it.
    const Outcome set = SetOn(opened, request.setArgs, o);
    o.says = set.says;
    if (!set.Done()) {
      WriteJournal(*file, before ? *before : Fresh(display, before), o);
      FailAsSaid(o, set.status);
      return false;
    }
  }
  if (earlierGuard.pid != 0) WakeGuard(earlierGuard);
  return true;
}

// After PROGRAM: the mode from before put back, unless a restore or another switch took
// the journal over meanwhile.
void PutBackAfterRun(const DisplayOpener& openDisplay, const Journal& journal, RunReport& report, Outcome& o) {
  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) {
    report.putBack = false;
    o.Say("the mode was not put back; '" + std::string(kProgram) + " restore' puts it back");
    return;
  }
  const std::unique_ptr<JournalFile> file = OpenJournal(o);
  std::optional<Journal> now;
  if (!file || !ReadJournal(*file, opened->Display(), now, o)) {
    report.putBack = false;
    return;
  }
  if (!now || now->pending != Pending::Run || !(now->guard == journal.guard)) return;
  const SwitchResult result = PutBack(*file, opened->Display(), *now, "run ended", o);
  report.putBack = result.Done();
  if (result.Done()) report.backTo = ModeText(now->mode);
  if (!result.Done()) o.Say(NotBack(now->mode, result) + "; '" + kProgram + " restore' tries again");
}

// Returns PROGRAM's status once it ran, else the failure's.
int Run(const std::vector<std::string>& args, const DisplayOpener& openDisplay, RunReport& report, Outcome& o,
        const std::function<void(Outcome&)>& sayNow) {
  RunRequest request;
  if (!ReadRun(args, request, o)) return o.status;
  // A stop signal from here on reaches the program once it runs (and ends it at once when
  // it came early) instead of ending this process with the mode unrestored.
  platform::HoldStopSignals();
  Journal journal;
  if (!SwitchForRun(openDisplay, request, journal, o)) return o.status;

  sayNow(o);
  std::string whyNot;
  const int status = platform::RunAndWait(request.program, whyNot);
  report.ran = true;
  if (!whyNot.empty()) o.Say(whyNot);
  PutBackAfterRun(openDisplay, journal, report, o);
  return status;
}

// run: its status is PROGRAM's once PROGRAM ran. With --json, the document is the last
// line of standard error (standard output is PROGRAM's), written once PROGRAM has ended
// and the mode is back: ok when the mode came back, with PROGRAM's status and the mode.
Outcome RunProgram(const std::vector<std::string>& args, const DisplayOpener& openDisplay, bool json,
                   const std::function<void(Outcome&)>& sayNow) {
  Outcome o;
  o.json = json;
  o.documentOnError = true;
  RunReport report;
  int status = kExitFailed;
  try {
    status = Run(args, openDisplay, report, o, sayNow);
  } catch (const std::exception& e) {
    Fail(o, e.what());
  }
  if (report.ran) {
    if (report.putBack) {
      o.kind = Kind::Done;
    } else {
      FailAsSaid(o, kExitFailed);
    }
    o.document = {{"status", status}, {"back_to", report.backTo ? nlohmann::json(*report.backTo) : nlohmann::json()}};
  }
  o.status = status;
  return o;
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

Outcome RunSafeSwitchCommand(const std::vector<std::string>& args, const DisplayOpener& openDisplay,
                             const std::function<void(Outcome&)>& sayNow) {
  const std::string& command = args[0];
  Outcome o;
  try {
    if (command == "set") {
      o.json = std::find(args.begin(), args.end(), "--json") != args.end();
      GuardedSet(args, openDisplay, o);
    } else if (command == "run") {
      // Only run's own options, before PROGRAM, ask for JSON.
      bool json = false;
      for (std::size_t i = 1; i < args.size() && args[i] != "--" && args[i].compare(0, 2, "--") == 0; ++i) {
        if (args[i] == "--json") {
          json = true;
          break;
        }
        ++i;  // the option's value
      }
      return RunProgram(args, openDisplay, json, sayNow);
    } else if (command == kGuardCommand) {
      const int status = Guard(args, openDisplay);
      o.kind = KindOfStatus(status);
      o.status = status;
    } else if (command == "restore" && args.size() == 2 && args[1] == "--forget") {
      Forget(o);
    } else if (args.size() > 1) {
      Usage(o, "too many arguments for '" + command + "'");
    } else {
      Settle(command, openDisplay, o);
    }
  } catch (const std::exception& e) {
    Fail(o, e.what());
  }
  return o;
}

}  // namespace korvane
