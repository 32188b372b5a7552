#include "way_back.h"

#include <ctime>
#include <sstream>

#include "commands.h"
#include "platform/display_policy.h"
#include "platform/layout_policy.h"
#include "profile_commands.h"
#include "switching.h"

namespace korvane::safe {
namespace {

using platform::Configuration;
using platform::DisplayMode;
using platform::DisplaySystem;
using platform::OutputInfo;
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

std::vector<SavedOutput> SavedLayout(const Configuration& configuration) {
  std::vector<SavedOutput> layout;
  for (const OutputInfo& output : configuration.outputs) {
    SavedOutput saved;
    saved.name = output.name;
    saved.enabled = output.enabled;
    if (output.mode) {
      saved.mode = Saved(*output.mode);
      saved.mode->output = output.name;
    }
    saved.x = output.x;
    saved.y = output.y;
    saved.scale = output.scale;
    saved.transform = output.transform;
    saved.primary = output.primary;
    saved.mirrorOf = output.mirrorOf;
    layout.push_back(saved);
  }
  return layout;
}

Configuration Unsaved(const std::vector<SavedOutput>& layout) {
  Configuration configuration;
  for (const SavedOutput& saved : layout) {
    OutputInfo output;
    output.name = saved.name;
    output.enabled = saved.enabled;
    if (saved.mode) output.mode = Unsaved(*saved.mode);
    output.x = saved.x;
    output.y = saved.y;
    output.scale = saved.scale;
    output.transform = saved.transform;
    output.primary = saved.primary;
    output.mirrorOf = saved.mirrorOf;
    configuration.outputs.push_back(output);
  }
  return configuration;
}

std::string WayBackText::Joined() const {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : ", ") + line;
  return text;
}

// Only the outputs kept that differ from now in what the display lets a program change
// are told (what it cannot change stays as it is, as platform::GoBackToLayout leaves it);
// when that is the output switched and only its mode, the mode alone, as for a journal
// that keeps no more.
WayBackText DescribeWayBack(const Journal& journal, const Configuration& now, const platform::LayoutCapabilities& can) {
  if (journal.layout.empty()) return {{ModeText(journal.mode)}};
  const Configuration kept = Unsaved(journal.layout);
  std::vector<OutputInfo> differing;
  bool modeOnly = true;
  // The output switched, where the mode names it as the layout does (a backend's mode may
  // name its device instead).
  bool switchedKept = false;
  for (const OutputInfo& output : kept.outputs) switchedKept = switchedKept || output.name == journal.mode.output;
  for (OutputInfo asked : kept.outputs) {
    const OutputInfo* shown = nullptr;
    for (const OutputInfo& output : now.outputs)
      if (output.name == asked.name) shown = &output;
    if (!shown) continue;  // one gone is left as it is
    if (!can.onOff && asked.enabled != shown->enabled) {
      asked.enabled = shown->enabled;
      asked.mode = shown->mode;
    }
    if (platform::SameLayout(*shown, asked, &can)) continue;
    differing.push_back(asked);
    OutputInfo withMode = *shown;
    withMode.mode = asked.mode;
    modeOnly = modeOnly && (!switchedKept || asked.name == journal.mode.output) &&
               platform::SameLayout(withMode, asked, &can) && asked.mode &&
               platform::SameMode(*asked.mode, Unsaved(journal.mode));
  }
  const bool hasMode = journal.mode.width != 0;
  if (hasMode && (differing.empty() || (differing.size() == 1 && modeOnly))) return {{ModeText(journal.mode)}};
  if (differing.empty()) differing = kept.outputs;
  WayBackText text;
  for (const OutputInfo& output : differing) text.lines.push_back(platform::DescribeLayout(output));
  return text;
}

WayBackText DescribeWayBack(const Journal& journal, DisplaySystem& display) {
  if (journal.layout.empty()) return {{ModeText(journal.mode)}};
  return DescribeWayBack(journal, display.ReadConfiguration(), display.Layout());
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
  // A layout to come back to needs no mode of the output switched: it may be off.
  journal.layout = SavedLayout(display.ReadConfiguration());
  if (!now && journal.layout.empty()) {
    Fail(o, "the display shows no mode to come back to; nothing was " + notDone);
    return false;
  }
  journal.mode = now ? Saved(*now) : SavedMode{};
  if (!now) journal.mode.output = output;
  return true;
}

// The switch `set` makes, on a display already open; its lines follow those said so far.
Outcome SetOn(const std::shared_ptr<platform::Platform>& opened, const std::vector<std::string>& setArgs,
              const Outcome& so) {
  const DisplayOpener same = [opened](std::string&, std::vector<std::string>&) { return opened; };
  Outcome set = setArgs[0] == "apply" ? RunProfileCommand(setArgs, same) : RunCommand(setArgs, same);
  set.says.insert(set.says.begin(), so.says.begin(), so.says.end());
  set.json = so.json;
  set.documentOnError = so.documentOnError;
  return set;
}

// Puts back what the journal keeps and writes what came of it to the journal and the
// system log: on success nothing waits any more; on failure the entry stays for a later
// restore. A layout the display cannot put back in one step is not put back in part.
BackResult PutBack(const JournalFile& file, DisplaySystem& display, Journal journal, const std::string& who,
                   Outcome& o) {
  BackResult back;
  back.text = DescribeWayBack(journal, display);
  back.result = journal.layout.empty() ? korvane::SwitchBack(display, Unsaved(journal.mode))
                                       : platform::Explained(platform::GoBackToLayout(display, Unsaved(journal.layout)));
  const std::string text = back.text.Joined();
  journal.outcome = UtcNow() + " " + who + ": " +
                    (back.result.Done() ? "back to " + text : "could not go back to " + text + ": " + back.result.reason);
  if (back.result.Done()) journal.pending = Pending::None;
  WriteJournal(file, journal, o);
  platform::SystemLog(!back.result.Done(), "display " + DisplayOf(journal) + ": " + journal.outcome);
  return back;
}

// The line of a way back not taken.
std::string NotBack(const BackResult& back) {
  return "could not go back to " + back.text.Joined() + ": " + back.result.reason;
}

// A way back as the command's own outcome: what was put back, or why not.
void BackOutcome(const BackResult& back, Outcome& o) {
  if (back.result.Done()) {
    for (const std::string& line : back.text.lines) o.out += line + '\n';
    return;
  }
  o.Say(NotBack(back));
  FailAsSaid(o, StatusOf(KindOf(back.result.kind)));
}

}  // namespace korvane::safe
