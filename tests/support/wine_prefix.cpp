#include "wine_prefix.h"

#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "test_files.h"

#ifndef KORVANE_WINE64
#define KORVANE_WINE64 "/usr/lib/wine/wine64"
#endif
#ifndef KORVANE_WINESERVER64
#define KORVANE_WINESERVER64 "/usr/lib/wine/wineserver64"
#endif

namespace testsupport {
namespace {

// Making a prefix takes 10 to 40 s; a test program under Wine a few seconds.
constexpr auto kMakeDeadline = std::chrono::seconds(300);
constexpr auto kRunDeadline = std::chrono::seconds(180);
// Hang guard for the server's end after wineserver -k, which asks and does not wait.
constexpr auto kStopDeadline = std::chrono::seconds(60);

// Wine's own settings, whatever the caller's environment says.
bool IsWineSetting(const std::string& entry) {
  for (const char* name : {"WINE", "DISPLAY=", "HOME=", "XDG_", "LC_ALL=", "LANG=", "LANGUAGE="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

// True once the prefix's server listens: a Wine program started before that finds no
// server folder and gives up ("chdir to .../server-...: No such file or directory").
// The server names its folder after the prefix's device and inode, under a folder of
// the user's in /tmp.
bool ServerListens(const std::string& prefix) {
  struct stat info;
  if (stat(prefix.c_str(), &info) != 0) return false;
  char pattern[128];
  std::snprintf(pattern, sizeof pattern, "/tmp/*wine*/server-%llx-%llx/socket",
                static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
  glob_t found{};
  const bool listens = glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return listens;
}

}  // namespace

std::unique_ptr<WinePrefix> WinePrefix::Make(const std::string& display, std::string* why) {
  auto fail = [why](const std::string& text) {
    if (why != nullptr) *why = text;
    return nullptr;
  };
  if (access(KORVANE_WINE64, X_OK) != 0 || access(KORVANE_WINESERVER64, X_OK) != 0)
    return fail(std::string("Wine is not installed (") + KORVANE_WINE64 + ", package wine64)");
  char pattern[] = "/tmp/korvane-wine-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return fail(std::string("mkdtemp: ") + std::strerror(errno));
  std::unique_ptr<WinePrefix> wine(new WinePrefix);
  wine->dir_ = pattern;
  wine->prefix_ = wine->dir_ + "/prefix";
  std::error_code error;
  std::filesystem::create_directories(wine->prefix_, error);
  std::filesystem::create_directories(wine->dir_ + "/home", error);

  // The server first, persistent (-p) and in the foreground (-f) as our child, so that each
  // program does not pay for starting one and the end can wait for it.
  SpawnOptions options;
  options.outputPath = wine->dir_ + "/wineserver.log";
  options.environment = wine->Environment("");
  std::string spawnError;
  wine->server_ = SpawnBackground({KORVANE_WINESERVER64, "-f", "-p"}, options, &spawnError);
  if (wine->server_ < 0) {
    wine->server_ = 0;
    return fail("cannot start wineserver: " + spawnError);
  }
  const auto listenBy = std::chrono::steady_clock::now() + kStopDeadline;
  while (!ServerListens(wine->prefix_)) {
    int status = 0;
    if (waitpid(wine->server_, &status, WNOHANG) == wine->server_) {
      wine->server_ = 0;
      return fail("wineserver ended at start: " + ReadFileText(wine->dir_ + "/wineserver.log"));
    }
    if (std::chrono::steady_clock::now() > listenBy) return fail("wineserver did not listen within 60 s");
    usleep(10000);
  }
  const AnsweredRun boot =
      RunProgramAnswering({KORVANE_WINE64, "wineboot", "--init"}, wine->Environment(display), "", nullptr, kMakeDeadline);
  if (boot.status != 0)
    return fail("wineboot --init failed (status " + std::to_string(boot.status) + "): " + boot.err);
  return wine;
}

WinePrefix::~WinePrefix() {
  if (server_ > 0) {
    // Stops the server of this prefix and every Wine process that uses it, nothing else.
    RunProgramAnswering({KORVANE_WINESERVER64, "-k"}, Environment(""), "", nullptr, kStopDeadline);
    int status = 0;
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + kStopDeadline;
    while (!(done = waitpid(server_, &status, WNOHANG) == server_) && std::chrono::steady_clock::now() < end)
      usleep(10000);
    if (!done) {
      kill(server_, SIGKILL);
      waitpid(server_, &status, 0);
    }
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::vector<std::string> WinePrefix::Environment(const std::string& display) const {
  std::vector<std::string> environment = CurrentEnvironment();
  std::erase_if(environment, IsWineSetting);
  const std::string home = dir_ + "/home";
  environment.insert(environment.end(), {
      "WINEPREFIX=" + prefix_,
      "WINESERVER=" KORVANE_WINESERVER64,
      "WINEDEBUG=-all",
      // No Mono or Gecko installer, no menu entries written for the prefix's programs.
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=",
      "HOME=" + home,
      "XDG_CONFIG_HOME=" + home + "/.config",
      "XDG_DATA_HOME=" + home + "/.local/share",
      "XDG_CACHE_HOME=" + home + "/.cache",
      // Wine reads the command line in the locale's character set: UTF-8 arguments stay so.
      "LC_ALL=C.UTF-8",
  });
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  return environment;
}

ProgramRun WinePrefix::Run(const std::vector<std::string>& program, const std::string& display) const {
  return RunAnswering(program, display, "", nullptr);
}

AnsweredRun WinePrefix::RunAnswering(const std::vector<std::string>& program, const std::string& display,
                                     const std::string& question, const std::function<std::string()>& answer,
                                     const std::vector<std::string>& extraEnvironment) const {
  std::vector<std::string> argv = {KORVANE_WINE64};
  argv.insert(argv.end(), program.begin(), program.end());
  std::vector<std::string> environment = Environment(display);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  return RunProgramAnswering(argv, environment, question, answer, kRunDeadline);
}

}  // namespace testsupport
