#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform_internal.h"

namespace platform {

int ConsoleColumns() {
  // The user's word first, as for ls and less; a number a terminal could have.
  if (const char* columns = std::getenv("COLUMNS")) {
    const std::string text = columns;
    if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos) {
      const int value = std::stoi(text);
      if (value > 0) return value;
    }
  }
  const int told = TerminalColumns();
  return told > 0 ? told : 80;
}

bool FlushStandardOutput(const char* program) {
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "%s: cannot write to standard output\n", program);
  std::fflush(stderr);
  return false;
}

}  // namespace platform

#ifndef _WIN32

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as those below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

// Text on POSIX systems is bytes already; UTF-8 is the locale's concern.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

int TerminalColumns() {
  // Standard output first; where it goes to a pipe (a pager), the terminal the others show.
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  return 0;
}

bool ConsoleTakesUtf8() {
  // The environment's locale read into one of our own: the program's stays "C" (numbers
  // keep their dot), and no other thread sees a change.
  const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (environment == static_cast<locale_t>(0)) return false;
  const char* codeset = nl_langinfo_l(CODESET, environment);
  const bool utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  freelocale(environment);
  return utf8;
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

}  // namespace platform

#endif
