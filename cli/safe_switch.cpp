#include "safe_switch.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

#include "journal.h"
#include "platform/console.h"
#include "platform/process.h"
#include "run_command.h"
#include "way_back.h"

namespace korvane {
namespace {

using namespace safe;

constexpr int kMaxConfirmSeconds = 86400;

using platform::DisplaySystem;
using platform::SwitchResult;

std::optional<int> ReadSeconds(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxConfirmSeconds)
    return std::nullopt;
  return value;
}

// A guarded switch made and waiting for its answer.
struct Waiting {
  int seconds = 0;
  std::int64_t deadlineMs = 0;
  platform::ProcessId guard;
  std::string wayBack;  // what goes back, for people
};

// set --confirm SECONDS [set's other options] TEXT, or apply --confirm SECONDS NAME. With
// --json its document is the command's own, or the failure of its guarding. waiting is set
// once the switch waits.
void GuardedSet(const std::vector<std::string>& args, const DisplayOpener& openDisplay, Outcome& o,
                std::optional<Waiting>& waiting) {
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
  const bool profile = setArgs[0] == "apply";
  if (setArgs.size() < 2) return Usage(o, profile ? "'apply' needs a profile's name" : "'set' needs a mode text");
  // A test switches nothing: there would be nothing to confirm.
  if (std::find(setArgs.begin(), setArgs.end(), "--test") != setArgs.end())
    return Usage(o, "'--test' does not go with '--confirm'");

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
    // A journal that keeps one output's mode alone cannot share it with a switch of
    // another; a layout kept covers every output.
    std::string output;
    if (!SelectNamedOutput(display, OptionValue(setArgs, "--output"), output, o)) return;
    if (before->layout.empty() && !output.empty() && output != before->mode.output)
      return Fail(o, "a switch of output '" + before->mode.output +
                         "' waits for confirmation; confirm or revert it first");
    // Take the waiting switch over: its way back from before stays the one to come back to.
    journal.mode = before->mode;
    journal.layout = before->layout;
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
    const BackResult back = PutBack(*file, display, journal, "no guard", o);
    if (!back.result.Done()) o.Say(NotBack(back));
    return FailAsSaid(o, kExitFailed);
  }
  journal.guard = *guard;
  if (!WriteJournal(*file, journal, o)) return FailAsSaid(o, kExitFailed);
  if (earlierGuard.pid != 0 && !(earlierGuard == *guard)) WakeGuard(earlierGuard);
  const std::string wayBack = DescribeWayBack(journal, display).Joined();
  o.Say("back to " + wayBack + " in " + std::to_string(*seconds) + " s unless '" + kProgram + " confirm' runs");
  waiting = Waiting{*seconds, journal.deadlineMs, *guard, wayBack};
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
  const BackResult back =
      PutBack(*file, opened->Display(), *journal, atDeadline ? "not confirmed in time" : "guard stopped", said);
  return back.result.Done() ? kExitDone : StatusOf(KindOf(back.result.kind));
}

// confirm, revert, restore; with ours, the answer to the question of the switch that
// guard guards, which must still be the one waiting.
void Settle(const std::string& command, const DisplayOpener& openDisplay, Outcome& o,
            const platform::ProcessId* ours = nullptr) {
  const OpenedPlatform opened = Open(openDisplay, o);
  if (!opened) return;
  DisplaySystem& display = opened->Display();
  const std::unique_ptr<JournalFile> file = OpenJournal(o);
  if (!file) return;
  std::optional<Journal> journal;
  if (!ReadJournal(*file, display, journal, o)) return;
  const Pending pending = journal ? journal->pending : Pending::None;
  if (ours && (pending != Pending::Confirm || !(journal->guard == *ours))) {
    // Settled meanwhile: by the guard at its deadline, or from elsewhere.
    const std::string since = journal && !journal->outcome.empty() ? ": " + journal->outcome : std::string();
    if (command == "confirm") return Fail(o, "the switch no longer waits for confirmation" + since);
    o.Say("the switch no longer waits for confirmation" + since);
    return;
  }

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
  const BackResult back = PutBack(*file, display, *journal, command, o);
  if (back.result.Done()) WakeGuard(guard);
  BackOutcome(back, o);
}

// True for the answers that keep: y, yes, in any case, spaces around them ignored.
bool Keeps(const std::string& answer) {
  const std::size_t start = answer.find_first_not_of(" \t\r");
  const std::size_t end = answer.find_last_not_of(" \t\r");
  if (start == std::string::npos) return false;
  std::string word = answer.substr(start, end - start + 1);
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return word == "y" || word == "yes";
}

enum class Answer { Keep, GoBack, None };

// Asks the person at the terminal whether to keep the switch, counting down to its
// deadline: a keeping answer keeps, any other answer, an empty line, the end of the
// input, a hang-up or a stop signal goes back; nothing until the deadline is no answer
// (the guard then goes back).
Answer AskToKeep(const Waiting& waiting) {
  const std::size_t width = std::to_string(waiting.seconds).size();
  const auto status = [&] {
    const std::int64_t left = std::max<std::int64_t>(0, waiting.deadlineMs - platform::NowMilliseconds());
    std::string count = std::to_string((left + 999) / 1000);
    count.insert(0, width > count.size() ? width - count.size() : 0, ' ');
    return "Reverting in " + count + " s.";
  };
  platform::TerminalQuestion question(status(), " Keep this layout? [y/N] ");
  for (;;) {
    const std::int64_t left = waiting.deadlineMs - platform::NowMilliseconds();
    if (left <= 0) return Answer::None;
    // Woken as the count of whole seconds left changes.
    const std::int64_t tick = left % 1000 == 0 ? 1000 : left % 1000;
    std::string line;
    switch (question.Wait(platform::NowMilliseconds() + tick, line)) {
      case platform::TerminalQuestion::Answer::NotYet:
        question.Show(status());
        continue;
      case platform::TerminalQuestion::Answer::Line:
        return Keeps(line) ? Answer::Keep : Answer::GoBack;
      default:
        return Answer::GoBack;
    }
  }
}

// The question of a guarded switch made on a terminal, and what its answer does: confirm
// or revert at once, as those commands do; with no answer the guard goes back.
void AskAndSettle(const Waiting& waiting, const DisplayOpener& openDisplay, Outcome& o) {
  switch (AskToKeep(waiting)) {
    case Answer::Keep: return Settle("confirm", openDisplay, o, &waiting.guard);
    case Answer::GoBack: return Settle("revert", openDisplay, o, &waiting.guard);
    case Answer::None: break;
  }
  o.Say("no answer in time: the guard goes back to " + waiting.wayBack);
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
  std::string what =
      "the way back to " + (journal->mode.width != 0 ? ModeText(journal->mode) : std::string("the layout from before"));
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

}  // namespace

bool IsSafeSwitchCommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& command = args[0];
  if (command == "set" || command == "apply") {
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
    if (command == "set" || command == "apply") {
      o.json = std::find(args.begin(), args.end(), "--json") != args.end();
      std::optional<Waiting> waiting;
      GuardedSet(args, openDisplay, o, waiting);
      // A document is for a program: only a person at a terminal is asked. The display
      // and the journal are let go while the question waits.
      if (waiting && !o.json && platform::PersonAtTerminal()) {
        sayNow(o);
        Outcome answered;
        AskAndSettle(*waiting, openDisplay, answered);
        o = answered;
      }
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
