// A real compositor for the tests, run as an unprivileged user (nobody) in a session of
// its own: a runtime folder (XDG_RUNTIME_DIR and HOME, 0700, nobody's) inside a folder
// every user reaches, and, where asked, a session bus of its own (dbus-run-session).
// sway refuses root, and KWin and Mutter are kept from the tests' own user likewise; root
// is what it takes to start one as nobody.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"

namespace testsupport {

class UserSession {
 public:
  struct Options {
    std::string name;                      // for the reasons: "sway"
    std::vector<std::string> programs;     // that must be installed, besides setpriv
    std::string packages;                  // the Debian packages that give them
    std::vector<std::string> environment;  // besides PATH, HOME and XDG_RUNTIME_DIR
    bool ownBus = false;                   // inside dbus-run-session
    std::string busConfig;                 // that bus's configuration; empty: the default
    std::chrono::seconds startLimit{90};   // for the session to start (the bus, the shell)
  };
  // The session's folders, made for nobody, once the programs and the user are there; null,
  // with why, when it cannot run here. Nothing runs yet: files for it go in Folder().
  static std::unique_ptr<UserSession> Make(Options options, std::string& why);
  // Runs command (a shell command line; the shell becomes its last program) as nobody in
  // the session; false, with why, when it did not start.
  bool Start(const std::string& command, std::string& why);
  // TERM to the program; the session ends with it (KILL after 30 s).
  ~UserSession();
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  // The folder every user reaches (for files nobody reads: a configuration, a copy of a
  // program) and the runtime folder inside it.
  const std::string& Folder() const { return folder_.Path(); }
  const std::string& Runtime() const { return runtime_; }
  // What DBUS_SESSION_BUS_ADDRESS takes to reach its own bus; empty without one.
  const std::string& BusAddress() const { return address_; }

  // Polls until done holds; false when the program ended or limit passed first.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit);
  // The end of what the session wrote so far, at most size bytes.
  std::string Output(std::size_t size = 2000) const;
  // Runs argv as nobody in the session, with nothing of this process's environment:
  // PATH, HOME, XDG_RUNTIME_DIR and environment. With copy, argv[0] (a path) is first
  // copied where nobody can run it.
  ProgramRun Run(std::vector<std::string> argv, const std::vector<std::string>& environment = {}, bool copy = false);
  // The same started beside the test, standard output and error to outputPath: its pid
  // (the program's own, which a signal reaches), or -1 with why. The caller waits for it.
  pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& environment, bool copy,
              const std::string& outputPath, std::string& why);

 private:
  UserSession() = default;
  void Stop();
  // As nobody, with nothing of this process's environment: the command Run and Spawn run.
  std::vector<std::string> AsNobody(std::vector<std::string> argv, const std::vector<std::string>& environment,
                                    bool copy);

  Options options_;
  TemporaryFolder folder_;
  std::string runtime_;
  std::string address_;
  pid_t child_ = 0;    // setpriv's, which becomes dbus-run-session or the shell
  pid_t program_ = 0;  // the shell's, which becomes the program
};

}  // namespace testsupport
