// korvane-mode: list, show, switch and read display modes from the command line.
#include <iostream>

#include "mode_tool.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  platform::KeepStandardStreamsOpen();
  const platform::Utf8Console console;
  int status = korvane::RunModeTool(platform::Utf8Arguments(argc, argv), std::cout, std::cerr,
                                    korvane::OpenDisplayFromEnvironment);
  // Output that did not arrive is no success.
  if (!platform::FlushStandardOutput("korvane-mode")) status = 1;
  std::cerr.flush();
  return status;
}
