// korvane-mode: list, show, switch and read display modes from the command line.
#include <iostream>

#include "mode_tool.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  const platform::Utf8Console console;
  const int status = korvane::RunModeTool(platform::Utf8Arguments(argc, argv), std::cout, std::cerr,
                                          korvane::OpenDisplayFromEnvironment);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
