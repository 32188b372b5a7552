// Runs a program to its end and gives back what it wrote and how it ended, for tests
// that look at a whole program from outside; or starts one to run beside the test (a
// server, a window manager) until the test stops it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int status = -1;  // exit status; -1 when it could not start or a signal ended it
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) with the other items as its
// arguments and standard input from /dev/null, and waits for it.
ProgramRun RunProgram(const std::vector<std::string>& argv);
// The same with DISPLAY set to display, or taken out of the environment when nullopt.
ProgramRun RunProgramOnDisplay(const std::vector<std::string>& argv, const std::optional<std::string>& display);

// A run in which the program asked questions on its standard output.
struct AnsweredRun : ProgramRun {
  int questions = 0;      // how many were answered
  bool timedOut = false;  // killed at the deadline
};

// Runs argv[0] (looked up in PATH when it has no slash) with exactly this environment and
// reads its standard output as it comes: each time the output holds question, the text
// answer() gives is written to the program's standard input, and the question is taken
// out of the output kept (an empty question is never asked). A program still running at
// the deadline is killed.
AnsweredRun RunProgramAnswering(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const std::string& question, const std::function<std::string()>& answer,
                                std::chrono::seconds deadline);

// This process's environment, one "NAME=value" per item.
std::vector<std::string> CurrentEnvironment();

// Sets an environment variable for the life of the object, so that the programs a test
// runs meanwhile inherit it, then puts back what was there before.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::string& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The signals a program starts with ignored and blocked; every other one at its default
// action and unblocked.
struct StartingSignals {
  std::vector<int> ignored;
  std::vector<int> blocked;
};

struct SpawnOptions {
  // Standard output and error both go to this file, created or emptied.
  std::string outputPath;
  // Or, when not -1, to this open descriptor of ours (a pipe's write end).
  int outputFd = -1;
  // The signals it starts with; nullopt hands on this process's.
  std::optional<StartingSignals> signals;
  // The whole environment; nullopt keeps this process's.
  std::optional<std::vector<std::string>> environment;
  // Where it starts; empty keeps this process's working directory.
  std::string workingDirectory;
  // An open descriptor of ours handed to it as descriptor passAs, above 2 (e.g. a pipe's write
  // end for a server's -displayfd); -1 hands none. Every other descriptor above 2 is
  // closed in the child.
  int passFd = -1;
  int passAs = -1;
};

// Starts argv[0] (looked up in PATH when it has no slash) with the other items as its
// arguments and standard input from /dev/null, and returns its pid without waiting; the
// caller waits for it. The child gets SIGTERM when this process dies, so it never
// outlives a test that ends without running destructors. A failed exec shows as exit
// status 127 with its reason in the output file. Returns -1 and sets *why when it
// cannot fork.
pid_t SpawnBackground(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* why = nullptr);

}  // namespace testsupport
