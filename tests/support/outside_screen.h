// What a client outside the program under test sees the screen show. A test program run
// under Wine asks the Linux test that started it, which reads the X server with xrandr:
// a switch the program made is then confirmed by another X client.
//
// The question is a line on standard output, the answer a line on standard input, only
// when KORVANE_OUTSIDE_SCREEN=stdio is in the environment (see AskOutsideScreen).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct OutsideMode {
  int width = 0;
  int height = 0;
  int refresh = 0;  // Hz, rounded
  bool operator==(const OutsideMode&) const = default;
};

struct OutsideScreen {
  OutsideMode current;
  int bitsPerPixel = 0;             // of the screen's root depth
  std::vector<OutsideMode> modes;   // the display's mode list, in the server's order
};

// The question, as it stands on standard output; a line end follows, "\r\n" from a
// Windows program writing in text mode.
inline constexpr const char kOutsideScreenQuestion[] = "@@korvane-outside-screen?";
// The environment variable that says an outside client answers.
inline constexpr const char kOutsideScreenVariable[] = "KORVANE_OUTSIDE_SCREEN";

// The answer line for a screen, and back; nullopt when a line is not an answer.
std::string FormatOutsideScreen(const OutsideScreen& screen);
std::optional<OutsideScreen> ParseOutsideScreen(const std::string& line);

// True when an outside client answers (KORVANE_OUTSIDE_SCREEN=stdio).
bool OutsideScreenAnswers();
// Asks the outside client; nullopt when none answers or the answer is unreadable.
std::optional<OutsideScreen> AskOutsideScreen();
// Asks the outside client another question (a line of its own, as kOutsideScreenQuestion
// is) and gives its answer line without the line end; nullopt when none answers.
std::optional<std::string> AskOutside(const char* question);

}  // namespace testsupport
