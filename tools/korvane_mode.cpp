// korvane-mode: list, show, switch and read display modes from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "mode_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = korvane::RunModeTool(args, std::cout, std::cerr, korvane::OpenDisplayFromEnvironment);
  std::cout.flush();
  return status;
}
