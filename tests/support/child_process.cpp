#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadFileText(outPath);
  run.err = ReadFileText(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return run;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  return environment;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv) { return Run(argv, CurrentEnvironment()); }

ProgramRun RunProgramOnDisplay(const std::vector<std::string>& argv, const std::optional<std::string>& display) {
  std::vector<std::string> environment = CurrentEnvironment();
  std::erase_if(environment, [](const std::string& e) { return e.starts_with("DISPLAY="); });
  if (display) environment.push_back("DISPLAY=" + *display);
  return Run(argv, environment);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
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
  const bool passing = options.passFd >= 0 && options.passAs > 2;
  const unsigned passAs = passing ? static_cast<unsigned>(options.passAs) : 0;

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    if (why) *why = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    if (passing) {
      // dup2 onto itself would keep close-on-exec; the descriptor must survive the exec.
      if (options.passFd == options.passAs ? fcntl(options.passAs, F_SETFD, 0) < 0
                                           : dup2(options.passFd, options.passAs) < 0)
        _exit(127);
      if (passAs > 3) close_range(3, passAs - 1, 0);
    }
    close_range(passing ? passAs + 1 : 3, ~0U, 0);
    if (workingDirectory && chdir(workingDirectory) != 0) _exit(127);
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
