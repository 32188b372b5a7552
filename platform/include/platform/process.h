// What a guarded switch needs of the system besides its display: processes that outlive
// the one that started them, a program run and waited for, a private folder with a lock
// and files replaced in one step, and the system log. One file set per system (posix,
// win32); nothing here knows about displays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A process as the system knows it: its id, and when it started, so that a later process
// given the same id is never taken for it.
struct ProcessId {
  long long pid = 0;
  unsigned long long started = 0;
  bool operator==(const ProcessId&) const = default;
};

// This process.
ProcessId ThisProcess();
// True while that process runs (an ended process waiting to be reaped does not).
bool IsRunning(const ProcessId& process);
// Wakes a guard waiting in WaitUntilOrWoken (POSIX: SIGTERM; Windows: its named event), so
// that it looks at the journal before its deadline. Nothing unless it runs, belongs to this
// user and was started with command as its first arguments: the id comes from a file, and
// a file may lie.
void WakeGuard(const ProcessId& process, const std::vector<std::string>& command);

// The wall clock in milliseconds since 1970 (deadlines are shared between processes).
std::int64_t NowMilliseconds();

// Starts this program again with these arguments as a process of its own: its own session
// and no controlling terminal (POSIX: two forks and setsid; Windows: a detached process),
// standard streams on the null device, no descriptor of ours but those, and SIGINT,
// SIGTERM and SIGHUP held for WaitUntilOrWoken. It survives the end of its starter, of the
// starter's terminal and of the starter's whole process group. Nullopt and why when it
// cannot be started.
std::optional<ProcessId> StartDetached(const std::vector<std::string>& args, std::string& whyNot);
// In a process StartDetached started: waits until the wall clock reaches deadlineMs, or
// until WakeGuard, SIGINT, SIGTERM or SIGHUP. True at the deadline, false when woken.
bool WaitUntilOrWoken(std::int64_t deadlineMs);

// Holds the stop signals from now on: every signal that ends a process by default and
// comes from outside it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGPIPE, the real-time ones, ...), not those of its own faults and limits. One sent
// before RunAndWait's program exists reaches that program instead of ending this process,
// and a SIGPIPE of a write to this process's own broken stream ends nothing (nothing on
// Windows).
void HoldStopSignals();
// For a program that waits on its display's events until told to stop (watch): SIGINT,
// SIGTERM and SIGHUP are held from now on, and a display's WaitForChange ends as soon as one
// comes; StopRequested then says so. Nothing on Windows but the console's Ctrl-C.
void HoldSignalsForWatching();
bool StopRequested();

// Runs argv[0] (looked up in PATH when it has no folder) with the other items as its
// arguments and this process's standard streams, and waits for its end. It starts with
// the signal dispositions and mask this process was started with (an ignored SIGPIPE of
// the X11 connection does not leak into it). While it runs, a stop signal another process
// sends to this one goes on to it (a terminal's Ctrl-C and Ctrl-\ reach it by themselves);
// one this process was started with ignored or blocked stays so. On Windows a console's
// Ctrl-C reaches it and this process waits on. Returns its exit status, 128 + the signal's
// number when a signal ended it, or 127 (not found) or 126 (found but not startable) with
// why when it could not be started.
int RunAndWait(const std::vector<std::string>& argv, std::string& whyNot);

// An exclusive lock on a file, held for the object's life; the system drops it when the
// process ends, however it ends. Taken through PrivateFolder::Lock.
class FileLock {
 public:
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  friend class PrivateFolder;
  FileLock() = default;
  std::intptr_t handle_ = -1;
};

// The user's private folder, opened once and checked through what was opened: every file
// in it is then opened, locked and replaced relative to that handle (POSIX: openat,
// renameat), so that the folder checked is the folder used however its path changes.
class PrivateFolder {
 public:
  // With no path: $XDG_RUNTIME_DIR/korvane, made when missing, when XDG_RUNTIME_DIR is a
  // folder of this user's that nobody else may write to; else korvane-UID in the temporary
  // folder ($TMPDIR or /tmp); %LOCALAPPDATA%\korvane on Windows. Else the folder at path.
  // Refused when it is not a folder of this user's alone (POSIX: a real folder, owned by
  // the effective user, mode 0700). Null and why on failure.
  static std::unique_ptr<PrivateFolder> Open(std::string& whyNot, const std::string& path = {});
  // The user's settings folder: $XDG_CONFIG_HOME/korvane (else ~/.config/korvane), made
  // with what it lacks of its parents; %APPDATA%\korvane on Windows. Others may read it,
  // as settings folders go, but it must be the user's own and nobody else's to write.
  static std::unique_ptr<PrivateFolder> OpenSettings(std::string& whyNot);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of the file name in it, for messages.
  std::string PathOf(const std::string& name) const;

  // An exclusive lock on the regular file name (made when missing), which then names this
  // process for others who wait. Waits at most waitMs for another holder; then null, and
  // why names the holder. Null and why when the file cannot be opened or locked.
  std::unique_ptr<FileLock> Lock(const std::string& name, std::int64_t waitMs, std::string& whyNot) const;
  // Replaces the regular file name's content in one step: written to a new file beside it,
  // flushed to the disk, renamed over it; a crash at any moment leaves the old content or
  // the new.
  bool WriteAtomically(const std::string& name, const std::string& bytes, std::string& whyNot) const;
  // At most maxBytes + 1 bytes of the file name (one more than allowed shows it is too
  // long), read without waiting. Nullopt when missing (whyNot empty), or unreadable or not
  // a regular file (a FIFO, a folder, a link: whyNot says why).
  std::optional<std::string> ReadStart(const std::string& name, std::size_t maxBytes, std::string& whyNot) const;

 private:
  PrivateFolder() = default;
  std::intptr_t handle_ = -1;
  std::string path_;
};

// One line to the system log, from "korvane-mode" (syslog on POSIX; nothing on Windows).
void SystemLog(bool failure, const std::string& line);

// The running program's own executable file, for starting it again; empty when unknown.
std::string ThisExecutable();

}  // namespace platform
