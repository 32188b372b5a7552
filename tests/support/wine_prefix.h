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

class WinePrefix {
 public:
  // Makes the prefix with the 64-bit loader and server of Debian's wine64 (32-bit Wine
  // cannot run on these machines), on the X display every program will use: Wine's
  // desktop process, started now, serves the display it was started on for the prefix's
  // whole life. Null and a message in *why when Wine does not start.
  static std::unique_ptr<WinePrefix> Make(const std::string& display, std::string* why = nullptr);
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
  pid_t server_ = 0;
};

}  // namespace testsupport
