#include "platform/console.h"

#ifndef _WIN32

namespace platform {

// Text on POSIX systems is bytes already; UTF-8 is the locale's concern.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

}  // namespace platform

#endif
