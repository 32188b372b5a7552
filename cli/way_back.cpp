#include "way_back.h"

#include <ctime>
#include <sstream>

#include "commands.h"
#include "switching.h"

namespace korvane::safe {
namespace {

using platform::DisplayMode;
using platform::DisplaySystem;
using platform::SwitchResult;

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

}  // namespace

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

std::unique_ptr<JournalFile> OpenJournal(Outcome& o, std::int64_t lockWaitMs) {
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

}  // namespace korvane::safe
