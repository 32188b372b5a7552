// The steps every safe-switching command shares: the display and the journal opened, the
// way back kept in the journal before a switch and taken when its time comes, and the
// failures said as safe switching says them (its line is the reason, its status the kind).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display_opener.h"
#include "journal.h"
#include "outcome.h"
#include "platform/configuration.h"
#include "platform/process.h"

namespace korvane::safe {

// The guard's own command: `korvane-mode _guard DEADLINE_MS`.
inline constexpr const char* kGuardCommand = "_guard";

// Fails, saying line.
void Fail(Outcome& o, const std::string& line);
// Fails as the command line's fault, saying where help is.
void Usage(Outcome& o, const std::string& what);
// Fails with status, told by the lines already said: the last is the reason.
void FailAsSaid(Outcome& o, int status);

// "1024x768 32 b", the way the component writes a mode; without " BPP b" where the
// system has no depth.
std::string ModeText(const SavedMode& mode);
SavedMode Saved(const platform::DisplayMode& mode);
// Every output of a configuration by its numbers, for the journal; and back, as
// platform::GoBackToLayout takes it.
std::vector<SavedOutput> SavedLayout(const platform::Configuration& configuration);
platform::Configuration Unsaved(const std::vector<SavedOutput>& layout);
// "2026-12-31T02:20:38Z"
std::string UtcNow();

// The display, or null after failing.
OpenedPlatform Open(const DisplayOpener& openDisplay, Outcome& o);
// How long a command waits for the journal's lock.
std::int64_t LockWaitMs();
// The journal, locked; null after failing.
std::unique_ptr<JournalFile> OpenJournal(Outcome& o, std::int64_t lockWaitMs = LockWaitMs());
// Signals the guard a journal names, once the system shows it is one of ours.
void WakeGuard(const platform::ProcessId& guard);
// Reads the journal; false after failing when it is no good, or names another display
// while something waits there (nothing may then be switched).
bool ReadJournal(const JournalFile& file, const platform::DisplaySystem& display, std::optional<Journal>& journal,
                 Outcome& o);
// Writes the journal; false after saying why not.
bool WriteJournal(const JournalFile& file, const Journal& journal, Outcome& o);
// Writes the journal a switch is about to rely on and reads it back whole; false after
// failing, the journal then put back as it was (before).
bool WriteWayBack(const JournalFile& file, const Journal& journal, const Journal& before, Outcome& o);
// A journal of this display with nothing waiting, keeping before's outcome.
Journal Fresh(const platform::DisplaySystem& display, const std::optional<Journal>& before);
// The value of an option that takes one ("--output NAME", "--output=NAME") among args, as
// `set` reads it; empty when absent.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name);
// Works on the output a command names, when it names one; resolved gets its name. False
// after failing.
bool SelectNamedOutput(platform::DisplaySystem& display, const std::string& output, std::string& resolved,
                       Outcome& o);
// With nothing waiting: works on the output setArgs name and keeps the mode it shows now,
// and the whole layout, as the way back. False after failing.
bool SaveWayBack(platform::DisplaySystem& display, const std::vector<std::string>& setArgs, Journal& journal,
                 const std::string& notDone, Outcome& o);
// The switch `set` or `apply` makes (setArgs: the command and its arguments) on a display
// already open; its lines follow those said so far (so).
Outcome SetOn(const std::shared_ptr<platform::Platform>& opened, const std::vector<std::string>& setArgs,
              const Outcome& so);
// What a way back puts back, for people, against the display as it is now and what it
// lets a program change: the mode of the output switched ("1024x768 32 b") when nothing
// else goes back, else one line for each output kept that differs ("DUMMY1 800x600 @ 60.00
// Hz at 1024,0 scale 1 normal", "DUMMY2 off").
struct WayBackText {
  std::vector<std::string> lines;
  // The lines on one line, for messages.
  std::string Joined() const;
};
WayBackText DescribeWayBack(const Journal& journal, const platform::Configuration& now,
                            const platform::LayoutCapabilities& can);
// The same, read from the display when the journal keeps a layout.
WayBackText DescribeWayBack(const Journal& journal, platform::DisplaySystem& display);

// What a way back came to.
struct BackResult {
  platform::SwitchResult result;
  WayBackText text;
};
// Puts back what the journal keeps (every output of its layout, or the mode alone of a
// version 1 journal) and writes what came of it to the journal and the system log: on
// success nothing waits any more; on failure the entry stays for a later restore.
BackResult PutBack(const JournalFile& file, platform::DisplaySystem& display, Journal journal, const std::string& who,
                   Outcome& o);
// "could not go back to TEXT: REASON"
std::string NotBack(const BackResult& back);
// A way back as the command's own outcome: what was put back, or why not.
void BackOutcome(const BackResult& back, Outcome& o);

}  // namespace korvane::safe
