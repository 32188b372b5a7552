// Runs a program to its end and gives back what it wrote and how it ended, for tests
// that look at a whole program from outside.
#pragma once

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

}  // namespace testsupport
