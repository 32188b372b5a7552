#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>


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

}  // namespace testsupport
