#include "run_command.h"

#include "journal.h"
#include "platform/process.h"
#include "way_back.h"

namespace korvane {
namespace {

using namespace safe;

using platform::DisplaySystem;
using platform::SwitchResult;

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
    journal.layout = before->layout;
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
  const BackResult back = PutBack(*file, opened->Display(), *now, "run ended", o);
  report.putBack = back.result.Done();
  if (back.result.Done()) report.backTo = back.text.Joined();
  if (!back.result.Done()) o.Say(NotBack(back) + "; '" + kProgram + " restore' tries again");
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

}  // namespace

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

}  // namespace korvane
