// The journal of guarded switches: what mode to come back to, on which display, by when,
// and which process guards it, kept in one small text file in the user's private folder
// so that any later korvane-mode (a confirm, a revert, a restore after a crash) finds it.
//
// The file, one item a line, each line ending in "\n":
//   KORVANE-MODE JOURNAL           the magic line: anything else is not a journal
//   version 1
//   display SYSTEM NAME            the display the pending switch belongs to ("x11 :7")
//   pending confirm|run|none       what waits: a switch to confirm, a program run, nothing
//   mode W H BPP|- MILLIHZ p|i     the mode to come back to (only when something waits)
//   output NAME                    the output showing it, possibly empty (idem)
//   deadline MS                    wall clock ms since 1970 (only for confirm)
//   guard PID START                the process that puts the mode back (only when something waits)
//   outcome TEXT                   what the last revert or restore did, for people (optional)
//   end                            a journal cut short has no end line
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

enum class Pending { None, Confirm, Run };

struct Journal {
  std::string system;   // the display system's name ("x11")
  std::string display;  // its display's name (":7"); may be empty
  Pending pending = Pending::None;
  SavedMode mode;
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

// The file's bytes for a journal (newlines in a field become spaces; each field bounded).
std::string FormatJournal(const Journal& journal);
// Reads a journal's bytes; nullopt and one line saying what is wrong when they are not
// exactly a journal of this version.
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
