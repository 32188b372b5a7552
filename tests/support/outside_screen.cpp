/*
 * Carries questions to a helper process over standard output and reads its answers from standard
 * input, one line each way. AskOutsideScreen sends the fixed question through AskOutside and
 * parses the reply; FormatOutsideScreen writes the same line format for the answering side.
 */
#include "outside_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace testsupport {

// "W H HZ BPP;W H HZ;W H HZ..." : the current mode and depth, then the mode list.
std::string FormatOutsideScreen(const OutsideScreen& screen) {
  // 1024x768 at 60 Hz and depth 24, with one listed mode 800x600 at 60 Hz, gives "1024 768 60
  // 24;800 600 60".
  std::ostringstream line;
  line << screen.current.width << ' ' << screen.current.height << ' ' << screen.current.refresh << ' '
       << screen.bitsPerPixel;
  for (const OutsideMode& mode : screen.modes) line << ';' << mode.width << ' ' << mode.height << ' ' << mode.refresh;
  line << '\n';
  return line.str();
}

std::optional<OutsideScreen> ParseOutsideScreen(const std::string& line) {
  std::istringstream in(line);
  OutsideScreen screen;
  if (!(in >> screen.current.width >> screen.current.height >> screen.current.refresh >> screen.bitsPerPixel))
    return std::nullopt;
  char separator = 0;
  // Reading a char skips white space, so a trailing line end finishes the loop. An empty mode list
  // is valid, but one malformed mode rejects the whole line.
  while (in >> separator) {
    OutsideMode mode;
    if (separator != ';' || !(in >> mode.width >> mode.height >> mode.refresh)) return std::nullopt;
    screen.modes.push_back(mode);
  }
  return screen;
}

bool OutsideScreenAnswers() {
  const char* value = std::getenv(kOutsideScreenVariable);
  return value != nullptr && std::strcmp(value, "stdio") == 0;
}

std::optional<std::string> AskOutside(const char* question) {
  if (!OutsideScreenAnswers()) return std::nullopt;
  // What the tests wrote before goes out first, in order.
  std::fflush(stdout);
  std::fputs(question, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    // A line longer than the buffer arrives in pieces, joined here until its line end or the end
    // of input.
    line += buffer;
    if (!line.empty() && line.back() == '\n') break;
  }
  // Nothing read means the input ended; a blank line instead gives an empty string, which
  // ParseOutsideScreen refuses.
  if (line.empty()) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<OutsideScreen> AskOutsideScreen() {
  const std::optional<std::string> line = AskOutside(kOutsideScreenQuestion);
  if (!line) return std::nullopt;
  return ParseOutsideScreen(*line);
}

}  // namespace testsupport
