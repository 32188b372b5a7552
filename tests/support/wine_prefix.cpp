#include "wine_prefix.h"

#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "test_files.h"

#ifndef KORVANE_WINE64
#define KORVANE_WINE64 "/usr/lib/wine/wine64"
#endif
#ifndef KORVANE_WINESERVER64
#define KORVANE_WINESERVER64 "/usr/lib/wine/wineserver64"
#endif
#ifndef KORVANE_WINE32
#define KORVANE_WINE32 "/usr/lib/wine/wine"
#endif
#ifndef KORVANE_WINESERVER32
#define KORVANE_WINESERVER32 "/usr/lib/wine/wineserver32"
#endif

namespace testsupport {

const char* WindowsTarget(WineArch arch) { return arch == WineArch::X86 ? "i686" : "x86_64"; }

namespace {

// Each architecture's own loader, named directly: with both installed, Debian's
// /usr/bin/wine picks the 32-bit one first.
const char* Loader(WineArch arch) { return arch == WineArch::X86 ? KORVANE_WINE32 : KORVANE_WINE64; }

// One server serves both kinds of prefix; the 64-bit one when installed, as Debian's
// wineserver wrapper does, so that x86 needs nothing of wine64.
const char* Server(WineArch arch) {
  if (arch == WineArch::X86 && access(KORVANE_WINESERVER64, X_OK) != 0) return KORVANE_WINESERVER32;
  return KORVANE_WINESERVER64;
}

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

// Why `loader --version` does not end with status 0; empty when it does. A kernel
// without 32-bit support refuses the exec itself ("Exec format error").
std::string VersionFails(const std::string& loader) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(loader.c_str()), const_cast<char*>("--version"), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, loader.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::strerror(error);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string WinePrefix::WhyNotRunnable(WineArch arch) {
  const std::string loader = Loader(arch);
  const char* package = arch == WineArch::X86 ? "wine32:i386" : "wine64";
  if (access(loader.c_str(), X_OK) != 0 || access(Server(arch), X_OK) != 0)
    return "Wine is not installed (" + loader + ", package " + package + ")";
  if (arch == WineArch::X86_64) return "";
  if (const std::string error = VersionFails(loader); !error.empty()) return loader + " --version: " + error;
  // The i386 library is the one listed for plain libc6; x86-64's says "libc6,x86-64".
  const ProgramRun libraries = RunProgram({"/sbin/ldconfig", "-p"});
  std::istringstream lines(libraries.out);
  for (std::string line; std::getline(lines, line);) {
    const auto name = line.find_first_not_of(" \t");
    if (name != std::string::npos && line.substr(name).starts_with("libXrandr.so.2 (libc6) =>")) return "";
  }
  return "the i386 libXrandr.so.2 is not installed (package libxrandr2:i386): Wine's 32-bit display driver "
         "would have no RandR";
}

std::unique_ptr<WinePrefix> WinePrefix::Make(const std::string& display, WineArch arch, std::string* why) {
  auto fail = [why](const std::string& text) {
    if (why != nullptr) *why = text;
    return nullptr;
  };
  if (access(Loader(arch), X_OK) != 0 || access(Server(arch), X_OK) != 0)
    return fail(std::string("Wine is not installed (") + Loader(arch) + ")");
  char pattern[] = "/tmp/korvane-wine-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return fail(std::string("mkdtemp: ") + std::strerror(errno));
  std::unique_ptr<WinePrefix> wine(new WinePrefix);
  wine->arch_ = arch;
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
  wine->server_ = SpawnBackground({Server(arch), "-f", "-p"}, options, &spawnError);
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
      RunProgramAnswering({Loader(arch), "wineboot", "--init"}, wine->Environment(display), "", nullptr, kMakeDeadline);
  if (boot.status != 0)
    return fail("wineboot --init failed (status " + std::to_string(boot.status) + "): " + boot.err);
  return wine;
}

WinePrefix::~WinePrefix() {
  if (server_ > 0) {
    // Stops the server of this prefix and every Wine process that uses it, nothing else.
    RunProgramAnswering({Server(arch_), "-k"}, Environment(""), "", nullptr, kStopDeadline);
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
      std::string("WINESERVER=") + Server(arch_),
      arch_ == WineArch::X86 ? "WINEARCH=win32" : "WINEARCH=win64",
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
  std::vector<std::string> argv = {Loader(arch_)};
  argv.insert(argv.end(), program.begin(), program.end());
  std::vector<std::string> environment = Environment(display);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  // On a loaded machine Wine now and then ends a process with status 1 before its program
  // wrote a byte, without a word even to standard error. None of our programs ends so (each
  // failure has its line), so such a run never reached the program: it is run again, twice
  // at most, and said in the test's log.
  AnsweredRun run;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = RunProgramAnswering(argv, environment, question, answer, kRunDeadline);
    if (run.status != 1 || !run.out.empty() || !run.err.empty() || run.questions > 0) break;
    std::fprintf(stderr, "wine ended %s with status 1 and no output; running it again\n", program.front().c_str());
  }
  return run;
}

}  // namespace testsupport
