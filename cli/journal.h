// The journal of guarded switches: what to come back to, on which display, by when, and
// which process guards it, kept in one small text file in the user's private folder so
// that any later korvane-mode (a confirm, a revert, a restore after a crash) finds it.
//
// The file, one item a line, each line ending in "\n":
//   KORVANE-MODE JOURNAL           the magic line: anything else is not a journal
//   version 1|2                    2: the whole layout is kept (screens); 1: one output's mode
//   display SYSTEM NAME            the display the pending switch belongs to ("x11 :7")
//   pending confirm|run|none       what waits: a switch to confirm, a program run, nothing
//   mode W H BPP|- MILLIHZ p|i     the mode to come back to on the output switched (only when
//                                  something waits); version 2: "mode none" when it showed none
//   output NAME                    the output switched, possibly empty (idem)
//   screens N                      version 2 only: N screen lines follow, 1 to 32 (idem)
//   screen STATE X Y SCALE TRANSFORM PRIMARY MIRROR MODE NAME
//                                  one output of the layout from before, in the system's order:
//                                  STATE on|off, X Y its place, SCALE a decimal number, TRANSFORM
//                                  as the command line names it ("normal", "flipped-90"),
//                                  PRIMARY primary|-, MIRROR the number (from 1) of the screen
//                                  line it mirrors or -, MODE as on the mode line or "none",
//                                  NAME the rest of the line
//   deadline MS                    wall clock ms since 1970 (only for confirm)
//   guard PID START                the process that puts it back (only when something waits)
//   outcome TEXT                   what the last revert or restore did, for people (optional)
//   end                            a journal cut short has no end line
// A journal with no layout kept is written as version 1, the version earlier releases
// read and write: a way back one of them left is put back as it always was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/configuration.h"
#include "platform/process.h"

namespace korvane {

// A mode found again on a fresh connection: by its numbers and its output's name, never by
// an id that only one connection knows.
struct SavedMode {
  int width = 0;
  int height = 0;
  std::optional<int> bitsPerPixel;
  std::uint32_t refreshMilliHz = 0;
  bool interlaced = false;
  std::string output;
  bool operator==(const SavedMode&) const = default;
};

// One output of a layout kept by its numbers: found again by its name, its mode by its
// numbers (its output is the output's name).
struct SavedOutput {
  std::string name;
  bool enabled = false;
  std::optional<SavedMode> mode;
  int x = 0;
  int y = 0;
  double scale = 1.0;
  platform::Transform transform = platform::Transform::Normal;
  bool primary = false;
  std::string mirrorOf;
  bool operator==(const SavedOutput&) const = default;
};

enum class Pending { None, Confirm, Run };

struct Journal {
  std::string system;   // the display system's name ("x11")
  std::string display;  // its display's name (":7"); may be empty
  Pending pending = Pending::None;
  // The output switched and its mode from before (for people, and the way back of a
  // version 1 journal); width 0: it showed none.
  SavedMode mode;
  // Every output as it was before (version 2); empty: the mode alone is put back.
  std::vector<SavedOutput> layout;
  std::int64_t deadlineMs = 0;
  platform::ProcessId guard;
  std::string outcome;
  bool operator==(const Journal&) const = default;
};

// Longest field kept, in bytes: the display's and the output's names (far above any real
// one), and the outcome, which is for people. A longer field is cut at a character, so
// that the file always fits its readers' bound; whoever needs a field whole reads the
// journal back.
inline constexpr std::size_t kJournalNameMaxBytes = 512;
inline constexpr std::size_t kJournalOutcomeMaxBytes = 1024;
// Most outputs a layout kept holds (far above any real desk).
inline constexpr std::size_t kJournalMaxScreens = 32;

// The file's bytes for a journal (newlines in a field become spaces; each field bounded).
std::string FormatJournal(const Journal& journal);
// Reads a journal's bytes; nullopt and one line saying what is wrong when they are not
// exactly a journal of version 1 or 2.
std::optional<Journal> ParseJournal(const std::string& bytes, std::string& whyNot);
// "x11 :7", for messages.
std::string DisplayOf(const Journal& journal);

// The journal file, under an exclusive lock for the object's life: every reader and writer
// takes it, so that a confirm, a revert and a guard waking up never interleave. The folder
// is opened once, and the lock and the journal are reached through it.
class JournalFile {
 public:
  // The file in the private folder, or in folder when given. Waits at most lockWaitMs for
  // the lock. Null and why when the folder or the lock cannot be had.
  static std::unique_ptr<JournalFile> Open(std::string& whyNot, const std::string& folder = {},
                                           std::int64_t lockWaitMs = 30000);

  // Reads the journal: true with nothing in journal when there is none; false and why
  // when it cannot be read or is no good journal (damaged, truncated, foreign, too long).
  bool Read(std::optional<Journal>& journal, std::string& whyNot) const;
  // Replaces it in one step.
  bool Write(const Journal& journal, std::string& whyNot) const;
  const std::string& Path() const { return path_; }

 private:
  JournalFile() = default;
  std::unique_ptr<platform::PrivateFolder> folder_;
  std::string path_;
  std::unique_ptr<platform::FileLock> lock_;
};

}  // namespace korvane
