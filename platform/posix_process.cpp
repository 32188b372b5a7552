// Processes, the private folder, locks and the system log on POSIX systems (Linux's /proc
// gives a process's start time, user and command line).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "outside_text.h"
#include "platform/process.h"
#include "platform_internal.h"

namespace platform {
namespace {

// The signals a guard waits for.
constexpr int kWakeSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t WakeSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kWakeSignals) sigaddset(&set, signal);
  return set;
}

// The signals that end a process by default and come from outside it, which a run holds
// and passes on. Those the kernel sends for the process's own doing (faults, SIGSYS, the
// CPU and file size limits) are left to end it: no program of ours should outlive them.
sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGIO})
    sigaddset(&set, signal);
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

// The signal dispositions and mask this process was started with, read before main and
// so before any library changes them (the X11 connection ignores SIGPIPE): a run's program
// starts with them, as env, nice and timeout hand on what they were given. Only an ignored
// disposition survives an exec, so that is all there is to keep besides the mask.
struct StartingSignals {
  sigset_t ignored;
  sigset_t blocked;
  StartingSignals() {
    sigemptyset(&ignored);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
          current.sa_handler == SIG_IGN)
        sigaddset(&ignored, signal);
    }
  }
};
const StartingSignals g_starting;

// In a run's child before exec: every disposition and the mask back as this process got them.
void RestoreStartingSignals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction start {};
    start.sa_handler = sigismember(&g_starting.ignored, signal) == 1 ? SIG_IGN : SIG_DFL;
    sigemptyset(&start.sa_mask);
    sigaction(signal, &start, nullptr);
  }
  sigprocmask(SIG_SETMASK, &g_starting.blocked, nullptr);
}

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The start time in /proc/PID/stat (clock ticks since boot), 0 when the process is gone or
// has ended and waits to be reaped.
unsigned long long StartTimeOf(long long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return 0;
  // The command name in parentheses may hold spaces and parentheses: read after the last.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return 0;
  std::string field;
  for (int i = 4; i < 22 && fields >> field; ++i) {
  }
  unsigned long long started = 0;
  if (!(fields >> started)) return 0;
  return started;
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Reads exactly size bytes; false at the end of the stream before that.
bool ReadAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// What a child tells its starter through a pipe that closes on exec.
struct ChildNote {
  char kind;  // 'p': a process id; 'e': exec failed with this errno
  long long value;
};

std::vector<char*> ArgumentPointers(std::vector<std::string>& args) {
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Descriptors 0 to 2 on /dev/null and every other one closed, in a child before exec.
void DetachStandardStreams() {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
}

// Keeps fd as descriptor 3 (closed on exec) and closes every other one above 2.
void KeepOnlyDescriptor(int fd) {
  if (fd != 3) {
    dup3(fd, 3, O_CLOEXEC);
    close(fd);
  }
  if (close_range(4, ~0U, 0) != 0) {
    const long max = sysconf(_SC_OPEN_MAX);
    for (int other = 4; other < (max > 0 && max < 65536 ? max : 65536); ++other) close(other);
  }
}

// The run's program, for the handler that passes signals on.
volatile sig_atomic_t g_runningChild = 0;

void PassSignalOn(int signal, siginfo_t* info, void*) {
  // A terminal's signals (sent by the kernel) reach the program in the same foreground
  // group already, and the kernel names this process as the sender of the SIGPIPE of its
  // own write to a broken stream: only what another process sent to this one goes on.
  if (g_runningChild > 0 && info != nullptr && info->si_code <= 0 && info->si_pid != getpid())
    kill(g_runningChild, signal);
}

// The words of a process's command line (/proc/PID/cmdline); empty when it is gone.
std::vector<std::string> CommandLineOf(long long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
  return words;
}

// The real and the effective user of a process (/proc/PID/status); false when it is gone.
bool UsersOf(long long pid, uid_t& real, uid_t& effective) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long long r = 0, e = 0;
    if (!(ids >> r >> e)) return false;
    real = static_cast<uid_t>(r);
    effective = static_cast<uid_t>(e);
    return true;
  }
  return false;
}

// A folder's descriptor checked to be a real folder of this user's alone.
bool IsPrivateFolder(int fd, mode_t othersMay = 0) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 0077 & ~othersMay) == 0;
}

// name in the folder dir, made 0700 when missing, opened without following a link and
// checked through its descriptor; -1 and why when it is not a folder of this user's alone.
int OpenPrivateFolder(int dir, const std::string& name, const std::string& path, std::string& whyNot,
                      mode_t othersMay = 0) {
  if (mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    whyNot = Reason("cannot make the folder " + path, errno);
    return -1;
  }
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ENOTDIR && errno != ELOOP) {
    whyNot = Reason("cannot open the folder " + path, errno);
    return -1;
  }
  if (fd < 0 || !IsPrivateFolder(fd, othersMay)) {
    if (fd >= 0) close(fd);
    whyNot = othersMay != 0 ? "the folder " + path + " is not this user's own (owned by the user, writable by nobody else)"
                            : "the folder " + path + " is not a private folder of this user (mode 0700, owned by the user)";
    return -1;
  }
  return fd;
}

// A runtime folder that another user owns or may write to is not ours to use: its owner
// could put anything in it (root often runs with a user's XDG_RUNTIME_DIR, as with sudo -E).
int OpenRuntimeFolder(const char* runtime) {
  if (runtime == nullptr || runtime[0] != '/') return -1;
  const int fd = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 0022) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// An open descriptor of the regular file name in dir, opened without waiting (a FIFO
// would block its opener) and without following a link; -1 and errno, or EINVAL when it is
// something other than a regular file.
int OpenRegular(int dir, const std::string& name, int flags, mode_t mode = 0600) {
  const int fd = openat(dir, name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::string OpenFailure(const std::string& what, const std::string& path, int error) {
  if (error == EINVAL) return "cannot " + what + " " + path + ": it is not a regular file";
  if (error == ELOOP) return "cannot " + what + " " + path + ": it is a symbolic link";
  return Reason("cannot " + what + " " + path, error);
}

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Who holds the lock fd could not take, from the id its holder wrote into the file.
std::string LockHolder(int fd) {
  char text[32] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  long long pid = 0;
  if (got > 0) pid = std::atoll(text);
  if (pid <= 0) return "another process";
  std::string holder = "process " + std::to_string(pid);
  std::string command;
  for (const std::string& word : CommandLineOf(pid)) command += (command.empty() ? "" : " ") + word;
  if (!command.empty()) holder += " (" + CleanOutsideText(command, 80) + ")";
  return holder;
}

}  // namespace

ProcessId ThisProcess() {
  const long long pid = getpid();
  return {pid, StartTimeOf(pid)};
}

bool IsRunning(const ProcessId& process) {
  if (process.pid <= 0) return false;
  const unsigned long long started = StartTimeOf(process.pid);
  return started != 0 && started == process.started;
}

void WakeGuard(const ProcessId& process, const std::vector<std::string>& command) {
  if (process.pid <= 0) return;
  // Held by a pidfd while it is checked: a process that ends meanwhile, its id given to
  // another, is not the one the signal reaches.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process.pid), 0));
  if (pidfd < 0 && errno != ENOSYS) return;
  uid_t real = 0, effective = 0;
  const std::vector<std::string> words = CommandLineOf(process.pid);
  const bool ours = IsRunning(process) && UsersOf(process.pid, real, effective) && real == geteuid() &&
                    effective == geteuid() && words.size() >= command.size() &&
                    std::equal(command.begin(), command.end(), words.begin());
  if (ours) {
    if (pidfd >= 0)
      syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    else
      kill(static_cast<pid_t>(process.pid), SIGTERM);
  }
  if (pidfd >= 0) close(pidfd);
}

std::int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::optional<ProcessId> StartDetached(const std::vector<std::string>& argsIn, std::string& whyNot) {
  std::vector<std::string> args = argsIn;
  const std::string program = ThisExecutable();
  if (program.empty() || args.empty()) {
    whyNot = "cannot find this program's own file to start it again";
    return std::nullopt;
  }
  std::vector<char*> argv = ArgumentPointers(args);
  int notes[2];
  if (pipe2(notes, O_CLOEXEC) != 0) {
    whyNot = Reason("cannot make a pipe", errno);
    return std::nullopt;
  }
  const sigset_t wake = WakeSignalSet();
  const pid_t child = fork();
  if (child < 0) {
    whyNot = Reason("cannot fork", errno);
    close(notes[0]);
    close(notes[1]);
    return std::nullopt;
  }
  if (child == 0) {
    // A session of its own, then a second fork: the guard is no session leader and can
    // never gain a controlling terminal.
    close(notes[0]);
    setsid();
    const pid_t guard = fork();
    if (guard == 0) {
      DetachStandardStreams();
      KeepOnlyDescriptor(notes[1]);
      notes[1] = 3;
      if (chdir("/") != 0) {
      }
      umask(077);
      for (int signal : kWakeSignals) ::signal(signal, SIG_DFL);
      sigprocmask(SIG_BLOCK, &wake, nullptr);
      execv(program.c_str(), argv.data());
      const ChildNote failed{'e', errno};
      WriteAll(notes[1], &failed, sizeof failed);
      _exit(127);
    }
    const ChildNote started{'p', guard};
    WriteAll(notes[1], &started, sizeof started);
    _exit(guard < 0 ? 1 : 0);
  }
  close(notes[1]);
  long long guard = 0;
  int execError = 0;
  for (ChildNote note{}; ReadAll(notes[0], &note, sizeof note);) {
    if (note.kind == 'p') guard = note.value;
    if (note.kind == 'e') execError = static_cast<int>(note.value);
  }
  close(notes[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (guard <= 0) {
    whyNot = "cannot fork the guard";
    return std::nullopt;
  }
  if (execError != 0) {
    whyNot = Reason("cannot run " + program, execError);
    return std::nullopt;
  }
  const unsigned long long started = StartTimeOf(guard);
  if (started == 0) {
    whyNot = program + " ended as soon as it started";
    return std::nullopt;
  }
  return ProcessId{guard, started};
}

bool WaitUntilOrWoken(std::int64_t deadlineMs) {
  const sigset_t wake = WakeSignalSet();
  sigprocmask(SIG_BLOCK, &wake, nullptr);
  for (;;) {
    const std::int64_t left = deadlineMs - NowMilliseconds();
    if (left <= 0) return true;
    // At most a minute at a time: the wall clock may be set while we wait.
    const std::int64_t wait = left < 60000 ? left : 60000;
    const timespec timeout{static_cast<time_t>(wait / 1000), static_cast<long>(wait % 1000) * 1000000};
    const int signal = sigtimedwait(&wake, nullptr, &timeout);
    if (signal > 0) return false;
  }
}

void HoldStopSignals() {
  const sigset_t stop = StopSignalSet();
  sigprocmask(SIG_BLOCK, &stop, nullptr);
}

namespace {

int g_watchSignals = -1;
bool g_stopRequested = false;

// The signals a watch holds.
sigset_t WatchSignalSet() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signal);
  return stop;
}

// A backend module carries its own copy of this file: the state above is per copy, while
// what the signals are is the process's. So the hold is read from the signal mask, and a
// stop from the signals pending, which nothing takes, so that every copy sees them.
bool HeldForWatching() {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    if (!sigismember(&blocked, signal)) return false;
  return true;
}

// This copy's descriptor for the held signals; -1 while they are not held.
int WatchSignals() {
  if (g_watchSignals < 0 && HeldForWatching()) {
    const sigset_t stop = WatchSignalSet();
    g_watchSignals = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  return g_watchSignals;
}

}  // namespace

void HoldSignalsForWatching() {
  const sigset_t stop = WatchSignalSet();
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  WatchSignals();
}

bool StopRequested() {
  if (!g_stopRequested && WatchSignals() >= 0) {
    sigset_t pending;
    sigpending(&pending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_stopRequested = g_stopRequested || sigismember(&pending, signal);
  }
  return g_stopRequested;
}

Readiness WaitReadable(int descriptor, std::int64_t timeoutMs) {
  const std::int64_t end = MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    if (StopRequested()) return Readiness::Stopped;
    const int signals = WatchSignals();
    pollfd waits[2] = {{descriptor, POLLIN, 0}, {signals, POLLIN, 0}};
    const std::int64_t left = timeoutMs < 0 ? -1 : std::max<std::int64_t>(0, end - MonotonicMilliseconds());
    const int ready = poll(waits, signals >= 0 ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Readiness::Failed;
    if (waits[1].revents != 0 && StopRequested()) return Readiness::Stopped;
    if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Readiness::Failed;
    if (waits[0].revents & POLLIN) return Readiness::Readable;
    if (ready == 0) return Readiness::TimedOut;
  }
}

int RunAndWait(const std::vector<std::string>& argsIn, std::string& whyNot) {
  std::vector<std::string> args = argsIn;
  if (args.empty()) {
    whyNot = "no program to run";
    return 127;
  }
  std::vector<char*> argv = ArgumentPointers(args);
  int notes[2];
  if (pipe2(notes, O_CLOEXEC) != 0) {
    whyNot = Reason("cannot make a pipe", errno);
    return 126;
  }
  // Handlers first, with the signals held until the child's id is known. One this process
  // was started with ignored would not have ended it: it stays ignored.
  const sigset_t stop = StopSignalSet();
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  struct sigaction pass {};
  pass.sa_sigaction = PassSignalOn;
  pass.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&pass.sa_mask);
  struct Saved {
    int signal;
    struct sigaction action;
  };
  std::vector<Saved> saved;
  sigset_t letThrough;  // what reaches the handler while the program runs
  sigemptyset(&letThrough);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&stop, signal) != 1 || sigismember(&g_starting.ignored, signal) == 1) continue;
    Saved entry{signal, {}};
    if (sigaction(signal, &pass, &entry.action) != 0) continue;
    saved.push_back(entry);
    if (sigismember(&g_starting.blocked, signal) != 1) sigaddset(&letThrough, signal);
  }
  // An ignored SIGCHLD would have the system reap the program before its status is read.
  struct sigaction childDefault {};
  childDefault.sa_handler = SIG_DFL;
  sigemptyset(&childDefault.sa_mask);
  Saved childSaved{SIGCHLD, {}};
  if (sigaction(SIGCHLD, &childDefault, &childSaved.action) == 0) saved.push_back(childSaved);

  const pid_t child = fork();
  if (child == 0) {
    close(notes[0]);
    RestoreStartingSignals();
    execvp(argv[0], argv.data());
    const int error = errno;
    const ChildNote failed{'e', error};
    WriteAll(notes[1], &failed, sizeof failed);
    _exit(error == ENOENT ? 127 : 126);
  }
  const int forkError = errno;
  close(notes[1]);
  if (child > 0) g_runningChild = child;
  // What came meanwhile is passed on now.
  sigprocmask(SIG_UNBLOCK, &letThrough, nullptr);

  int result = 126;
  if (child < 0) {
    whyNot = Reason("cannot fork", forkError);
  } else {
    ChildNote note{};
    if (ReadAll(notes[0], &note, sizeof note) && note.kind == 'e')
      whyNot = Reason("cannot run '" + args[0] + "'", static_cast<int>(note.value));
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (ended == child && WIFEXITED(status)) result = WEXITSTATUS(status);
    if (ended == child && WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
  }
  close(notes[0]);
  // Held again until the mode is back: this process ends with its program's status.
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  g_runningChild = 0;
  for (const Saved& entry : saved) sigaction(entry.signal, &entry.action, nullptr);
  return result;
}

std::unique_ptr<PrivateFolder> PrivateFolder::Open(std::string& whyNot, const std::string& pathIn) {
  std::string path = pathIn;
  int fd = -1;
  if (path.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    int base = OpenRuntimeFolder(runtime);
    std::string name = "korvane";
    if (base >= 0) {
      path = std::string(runtime) + "/" + name;
    } else {
      // The temporary folder's sticky bit keeps others from moving our folder in it.
      const char* temporary = std::getenv("TMPDIR");
      const std::string folder = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
      name = "korvane-" + std::to_string(geteuid());
      path = folder + "/" + name;
      base = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (base < 0) {
        whyNot = Reason("cannot open the folder " + folder, errno);
        return nullptr;
      }
    }
    fd = OpenPrivateFolder(base, name, path, whyNot);
    close(base);
  } else {
    const std::size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int base = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) {
      whyNot = Reason("cannot open the folder " + parent, errno);
      return nullptr;
    }
    fd = OpenPrivateFolder(base, slash == std::string::npos ? path : path.substr(slash + 1), path, whyNot);
    close(base);
  }
  if (fd < 0) return nullptr;
  std::unique_ptr<PrivateFolder> folder(new PrivateFolder);
  folder->handle_ = fd;
  folder->path_ = path;
  return folder;
}

std::unique_ptr<PrivateFolder> PrivateFolder::OpenSettings(std::string& whyNot) {
  const char* configured = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (configured != nullptr && configured[0] == '/') base = configured;
  else if (home != nullptr && home[0] == '/') base = std::string(home) + "/.config";
  if (base.empty()) {
    whyNot = "neither XDG_CONFIG_HOME nor HOME names a folder";
    return nullptr;
  }
  // What is missing of the path is made, as mkdir -p does, readable by the user alone.
  for (std::size_t slash = base.find('/', 1);; slash = base.find('/', slash + 1)) {
    const std::string part = base.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      whyNot = Reason("cannot make the folder " + part, errno);
      return nullptr;
    }
    if (slash == std::string::npos) break;
  }
  const int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    whyNot = Reason("cannot open the folder " + base, errno);
    return nullptr;
  }
  const std::string path = base + "/korvane";
  const int fd = OpenPrivateFolder(parent, "korvane", path, whyNot, 0055);
  close(parent);
  if (fd < 0) return nullptr;
  std::unique_ptr<PrivateFolder> folder(new PrivateFolder);
  folder->handle_ = fd;
  folder->path_ = path;
  return folder;
}

PrivateFolder::~PrivateFolder() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::string PrivateFolder::PathOf(const std::string& name) const { return path_ + "/" + name; }

std::unique_ptr<FileLock> PrivateFolder::Lock(const std::string& name, std::int64_t waitMs,
                                              std::string& whyNot) const {
  const int dir = static_cast<int>(handle_);
  const int fd = OpenRegular(dir, name, O_RDWR | O_CREAT);
  if (fd < 0) {
    whyNot = OpenFailure("open", PathOf(name), errno);
    return nullptr;
  }
  const std::int64_t end = MonotonicMilliseconds() + (waitMs > 0 ? waitMs : 0);
  long pauseMs = 1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    const std::int64_t left = end - MonotonicMilliseconds();
    if (error != EWOULDBLOCK || left <= 0) {
      whyNot = error == EWOULDBLOCK ? PathOf(name) + " is held by " + LockHolder(fd) + "; gave up after " +
                                          std::to_string((waitMs + 999) / 1000) + " s"
                                    : Reason("cannot lock " + PathOf(name), error);
      close(fd);
      return nullptr;
    }
    // flock has no timeout: the lock is tried again, at most every 20 ms.
    const long pause = static_cast<long>(left < pauseMs ? left : pauseMs);
    const timespec wait{0, pause * 1000000};
    nanosleep(&wait, nullptr);
    if (pauseMs < 20) pauseMs *= 2;
  }
  // The holder's id, for whoever waits next.
  const std::string id = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, id.data(), id.size(), 0) < 0) {
    // Only a courtesy to those who wait: the lock holds without it.
  }
  std::unique_ptr<FileLock> lock(new FileLock);
  lock->handle_ = fd;
  return lock;
}

FileLock::~FileLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool PrivateFolder::WriteAtomically(const std::string& name, const std::string& bytes, std::string& whyNot) const {
  const int dir = static_cast<int>(handle_);
  const std::string beside = name + ".new";
  // A new file, never one left there: whatever a crash left is removed first.
  if (unlinkat(dir, beside.c_str(), 0) != 0 && errno != ENOENT) {
    whyNot = Reason("cannot remove " + PathOf(beside), errno);
    return false;
  }
  const int fd = OpenRegular(dir, beside, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    whyNot = OpenFailure("write", PathOf(beside), errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      whyNot = Reason("cannot write " + PathOf(beside), errno);
      close(fd);
      unlinkat(dir, beside.c_str(), 0);
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    whyNot = Reason("cannot flush " + PathOf(beside), errno);
    unlinkat(dir, beside.c_str(), 0);
    return false;
  }
  if (renameat(dir, beside.c_str(), dir, name.c_str()) != 0) {
    whyNot = Reason("cannot rename " + PathOf(beside) + " to " + PathOf(name), errno);
    unlinkat(dir, beside.c_str(), 0);
    return false;
  }
  // The rename itself reaches the disk with the folder.
  fsync(dir);
  return true;
}

std::optional<std::string> PrivateFolder::ReadStart(const std::string& name, std::size_t maxBytes,
                                                    std::string& whyNot) const {
  const int fd = OpenRegular(static_cast<int>(handle_), name, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) whyNot = OpenFailure("read", PathOf(name), errno);
    return std::nullopt;
  }
  std::string bytes(maxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      whyNot = Reason("cannot read " + PathOf(name), errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(got);
  return bytes;
}

void SystemLog(bool failure, const std::string& line) {
  openlog("korvane-mode", LOG_PID, LOG_USER);
  syslog(failure ? LOG_ERR : LOG_NOTICE, "%s", line.c_str());
  closelog();
}

std::string ThisExecutable() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace platform
