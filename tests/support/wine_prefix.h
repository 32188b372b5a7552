// A private Wine prefix for running the Windows test programs on this machine: made once
// (wineboot, some seconds), served by a wineserver of its own that stays up until the
// object goes away, then stopped by that prefix alone (wineserver -k) and removed.
// Everything Wine writes lives in one temporary folder, a private HOME included, so
// nothing of the developer's own Wine set-up is read or touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace testsupport {

// The Windows architecture a prefix runs: x86-64 with Debian's wine64, x86 with wine32.
enum class WineArch { X86_64, X86 };

// The Windows build folder of an architecture: "x86_64", "i686".
const char* WindowsTarget(WineArch arch);

class WinePrefix {
 public:
  // Empty when this machine can run arch's programs under Wine, otherwise why not: the
  // loader is missing or does not run (a kernel without 32-bit support answers "Exec
  // format error"), or, for x86, the i386 RandR library is missing, without which Wine's
  // display driver lists one mode and switches nothing while reporting success.
  static std::string WhyNotRunnable(WineArch arch);
  // Makes the prefix for arch (WINEARCH win64 or win32) with that architecture's loader,
  // on the X display every program will use: Wine's desktop process, started now, serves
  // the display it was started on for the prefix's whole life. Null and a message in *why
  // when Wine does not start.
  static std::unique_ptr<WinePrefix> Make(const std::string& display, WineArch arch, std::string* why = nullptr);
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  const std::string& Path() const { return prefix_; }
  // The environment of a Windows program run here, on an X display.
  std::vector<std::string> Environment(const std::string& display) const;
  // Runs a Windows program (its Unix path, then its arguments) on display and waits.
  ProgramRun Run(const std::vector<std::string>& program, const std::string& display) const;
  // The same, answering the program's questions as RunProgramAnswering does.
  AnsweredRun RunAnswering(const std::vector<std::string>& program, const std::string& display,
                           const std::string& question, const std::function<std::string()>& answer,
                           const std::vector<std::string>& extraEnvironment = {}) const;

 private:
  WinePrefix() = default;

  std::string dir_;     // everything: the prefix, HOME, the server's output
  std::string prefix_;  // WINEPREFIX
  WineArch arch_ = WineArch::X86_64;
  pid_t server_ = 0;
};

}  // namespace testsupport
