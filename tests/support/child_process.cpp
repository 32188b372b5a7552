/*
 * Starts programs for tests in three ways. The plain runs share one helper that sends both output
 * streams to files in a fresh temporary folder, waits, then reads the files back. The answering
 * run reads standard output through a pipe instead, because it must see a question while the
 * program is still running. The background start forks by hand and leaves the waiting to its
 * caller. In each of them the argument and environment arrays are pointers into local string
 * copies, which must stay unchanged until the program has started.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "test_files.h"

extern char** environ;

namespace testsupport {
namespace {

// Output goes to files rather than pipes: a program that writes much to both streams
// cannot then block on one while the test waits for it.
ProgramRun Run(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/korvane-run-XXXXXX";
  if (args.empty() || mkdtemp(dir) == nullptr) return {};
  const std::string outPath = std::string(dir) + "/out";
  const std::string errPath = std::string(dir) + "/err";

  std::vector<std::string> argStrings = args, envStrings = environment;
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProgramRun run;
  pid_t pid = 0;
  // Failure comes back as the return value, and run.status then keeps its -1, as it does when a
  // signal ended the program.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadFileText(outPath);
  run.err = ReadFileText(errPath);
  // rmdir removes only an empty folder, so both files go first.
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return run;
}

// Writes all of text to fd; false when the reader has gone. SIGPIPE is held back while
// writing and a pending one taken away, so a program that ended does not end the test.
bool WriteAll(int fd, const std::string& text) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool ok = true;
  // A pipe may take only part of the text: if write accepts 4 of 10 bytes, the next turn offers
  // the 6 from offset 4.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!ok && errno == EPIPE) {
    // The zero timeout takes a pending SIGPIPE without waiting for one. This must happen before
    // the old mask returns, or unblocking would deliver the signal.
    const timespec now{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  return environment;
}

// Standard error goes to a file, so only one stream has to be read while the program runs. One
// poll watches that stream and the program's end together.
AnsweredRun RunProgramAnswering(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const std::string& question, const std::function<std::string()>& answer,
                                std::chrono::seconds deadline) {
  AnsweredRun run;
  char dir[] = "/tmp/korvane-run-XXXXXX";
  if (argv.empty() || mkdtemp(dir) == nullptr) return run;
  const std::string errPath = std::string(dir) + "/err";
  int input[2], output[2];
  // Close-on-exec keeps the pipes' own descriptors out of the program; the copies dup2 makes at 0
  // and 1 lack the flag and survive. A program holding the write end of its own input would never
  // see that input end.
  if (pipe2(input, O_CLOEXEC) != 0) return run;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return run;
  }

  std::vector<std::string> argStrings = argv, envStrings = environment;
  std::vector<char*> args, envp;
  for (auto& a : argStrings) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // The program's ends are closed here too: while this process held output[1], reading would never
  // report the end of the output.
  close(input[0]);
  close(output[1]);

  // The program's end is watched apart from its output: programs it started (Wine's
  // services) may hold the output open long after it has ended.
  const int ended = started ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (ended >= 0) {
    // Fixed once, so answering questions does not extend the time allowed.
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::size_t searchFrom = 0;
    bool outputOpen = true;
    for (bool exited = false; !exited;) {
      // Rounded down to whole milliseconds: with 0.9 ms left the count is 0 and the program is
      // killed.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        run.timedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      // poll passes over a negative descriptor. Without that, a closed output would wake it at
      // once on every turn until the program ended.
      pollfd p[2] = {{ended, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
      const int ready = poll(p, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      // Once it has ended, what it wrote is all in the pipe: take that, then stop.
      exited = (p[0].revents & POLLIN) != 0;
      // Another process may still hold the write end, and then a read from the emptied pipe would
      // block. Non-blocking, it fails instead and ends the loop below.
      if (exited) fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
      while (outputOpen && (exited || (p[1].revents & (POLLIN | POLLHUP)) != 0)) {
        char buffer[4096];
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) outputOpen = false;
        if (n <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(n));
        // One read may bring several questions, answered in order. With the question "painted?",
        // the output "decodes 1\npainted?\n" is cut at 10 to "decodes 1\n\n" and the search goes
        // on from 10. If 20 characters are kept and no question is found, the next search starts
        // at 20 - 8 + 1 = 13, as the last 7 may begin one.
        for (std::size_t at; !question.empty() && (at = run.out.find(question, searchFrom)) != std::string::npos;) {
          run.out.erase(at, question.size());
          searchFrom = at;
          ++run.questions;
          WriteAll(input[1], answer());
        }
        // A question may arrive in pieces: look again from where its start could be.
        searchFrom = std::max(searchFrom, run.out.size() >= question.size() ? run.out.size() - question.size() + 1 : 0);
        if (!exited) break;  // back to poll, which also watches the program's end
      }
    }
    close(ended);
    // Closed before the wait, so a program still reading its input meets the end of it.
    close(input[1]);
    int status = 0;
    // A program that exits just as the deadline passes still counts as timed out and keeps status
    // -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !run.timedOut) run.status = WEXITSTATUS(status);
  } else {
    // Either nothing started or its end cannot be watched. A started program is killed and reaped
    // here, and the result keeps status -1.
    close(input[1]);
    if (started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  close(output[0]);
  run.err = ReadFileText(errPath);
  if (run.timedOut) run.err += "\n(killed: still running after " + std::to_string(deadline.count()) + " s)\n";
  unlink(errPath.c_str());
  rmdir(dir);
  return run;
}

ProgramRun RunProgram(const std::vector<std::string>& argv) { return Run(argv, CurrentEnvironment()); }

ProgramRun RunProgramOnDisplay(const std::vector<std::string>& argv, const std::optional<std::string>& display) {
  std::vector<std::string> environment = CurrentEnvironment();
  // The old entry goes first, since two of the same name would leave open which one the program
  // reads. The equals sign in the prefix spares longer names that begin alike.
  std::erase_if(environment, [](const std::string& e) { return e.starts_with("DISPLAY="); });
  if (display) environment.push_back("DISPLAY=" + *display);
  return Run(argv, environment);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
  // Copied before setenv replaces the value. A variable that was set but empty is saved as an
  // empty string, so it is later put back rather than removed.
  if (const char* old = getenv(name_.c_str())) saved_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// fork rather than posix_spawn: only a forked child can ask for the parent-death signal
// before it runs the program.
pid_t SpawnBackground(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* why) {
  if (argv.empty()) {
    if (why) *why = "no program to start";
    return -1;
  }
  // Everything the child needs is built before the fork: it only calls what is safe there.
  std::vector<std::string> argStrings = argv;
  std::vector<std::string> envStrings = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> args, envp;
  for (auto& a : argStrings) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* outputPath = options.outputPath.c_str();
  const char* workingDirectory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  // Descriptors 0 to 2 are taken by the standard streams, so a passAs in that range hands nothing
  // over.
  const bool passing = options.passFd >= 0 && options.passAs > 2;
  const unsigned passAs = passing ? static_cast<unsigned>(options.passAs) : 0;
  sigset_t ignored, blocked;
  sigemptyset(&ignored);
  sigemptyset(&blocked);
  if (options.signals) {
    for (int signal : options.signals->ignored) sigaddset(&ignored, signal);
    for (int signal : options.signals->blocked) sigaddset(&blocked, signal);
  }

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    if (why) *why = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // Linux ties this signal to the thread that forked, so the child also gets it when that thread
    // ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the request above, the signal would never come; a changed parent
    // pid shows this.
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = options.outputFd >= 0 ? options.outputFd : open(outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Failures leave through _exit, which skips the exit handlers and unwritten stdio buffers
    // copied from the parent.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    if (passing) {
      // dup2 onto itself would keep close-on-exec; the descriptor must survive the exec.
      if (options.passFd == options.passAs ? fcntl(options.passAs, F_SETFD, 0) < 0
                                           : dup2(options.passFd, options.passAs) < 0)
        _exit(127);
      // Done after dup2, because passFd may itself lie in this range. With passAs 5 this closes 3
      // and 4 and the next call closes 6 upwards; with passAs 3 there is nothing between.
      if (passAs > 3) close_range(3, passAs - 1, 0);
    }
    close_range(passing ? passAs + 1 : 3, ~0U, 0);
    // The output file is already open, so its relative path counts from the old directory, while a
    // relative program path containing a slash counts from the new one.
    if (workingDirectory && chdir(workingDirectory) != 0) _exit(127);
    if (options.signals) {
      // Ignored signals stay ignored across exec, so each is set explicitly. SIGKILL and SIGSTOP
      // cannot be changed. The mask follows, so a signal held back until then meets its new
      // action.
      for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction start {};
        start.sa_handler = sigismember(&ignored, signal) == 1 ? SIG_IGN : SIG_DFL;
        sigemptyset(&start.sa_mask);
        if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &start, nullptr);
      }
      pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
    }
    // Both calls search the PATH of this process, even when the program gets another environment.
    if (options.environment)
      execvpe(args[0], args.data(), envp.data());
    else
      execvp(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  return pid;
}

}  // namespace testsupport
