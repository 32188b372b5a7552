// What `korvane-mode --help` and `--version` print.
#pragma once

#include <string>

namespace korvane {

const char* HelpText();
// "korvane-mode 1.2.3\n"
std::string VersionLine();

}  // namespace korvane
