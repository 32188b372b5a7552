/*
 * Prepares folders that nobody can use, starts a program there as nobody, and runs further
 * commands beside it under the same user and folders. Make comes first and starts nothing; Start
 * launches the session and reads the program's pid and bus address from a pipe; Run and Spawn
 * build their command lines through AsNobody. Two pids carry the state: child_ is the process to
 * wait for, program_ the one to signal, and both are 0 when there is none. WaitUntil and Stop
 * clear them once the child has been reaped.
 */
#include "user_session.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "session_bus.h"

namespace testsupport {
namespace {

constexpr int kStartFd = 3;
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
constexpr const char* kPath = "PATH=/usr/local/bin:/usr/bin:/bin";

void Pause() {
  struct timespec pause = {0, 10 * 1000 * 1000};  // a poll of the state, not a wait for time
  nanosleep(&pause, nullptr);
}

// The name goes into a shell line as it is, so it has to be a plain program name.
bool Installed(const std::string& program) {
  return RunProgram({"sh", "-c", "command -v " + program}).status == 0;
}

}  // namespace

std::unique_ptr<UserSession> UserSession::Make(Options options, std::string& why) {
  if (geteuid() != 0) {
    why = options.name + " runs here as nobody, which takes root to start";
    return nullptr;
  }
  std::vector<std::string> programs = options.programs;
  programs.push_back("setpriv");
  if (options.ownBus) programs.push_back("dbus-run-session");
  for (const std::string& program : programs) {
    if (!Installed(program)) {
      why = program + " is not installed (Debian: " + options.packages + ", util-linux" +
            (options.ownBus ? ", dbus-daemon)" : ")");
      return nullptr;
    }
  }
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) {
    why = "no user nobody or group nogroup to run " + options.name + " as";
    return nullptr;
  }
  std::unique_ptr<UserSession> session(new UserSession);
  const std::string& folder = session->Folder();
  session->runtime_ = folder + "/runtime";
  // The outer folder is opened for nobody to pass through, while the runtime folder is nobody's
  // alone. The chain stops at the first call that fails, so errno still tells of that one.
  if (chmod(folder.c_str(), 0755) != 0 || mkdir(session->runtime_.c_str(), 0700) != 0 ||
      chown(session->runtime_.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
    why = "cannot make " + options.name + "'s runtime folder: " + std::strerror(errno);
    return nullptr;
  }
  // Moved only now, as the messages above still read options.
  session->options_ = std::move(options);
  return session;
}

bool UserSession::Start(const std::string& command, std::string& why) {
  const std::string& folder = Folder();
  std::vector<std::string> argv = kAsNobody;
  // The kernel sends TERM to the direct child when the test process dies, even in a crash where no
  // destructor runs.
  argv.insert(argv.end(), {"--pdeathsig", "TERM"});
  if (options_.ownBus) {
    argv.push_back("dbus-run-session");
    if (!options_.busConfig.empty()) {
      const std::string config = folder + "/session.conf";
      std::ofstream(config) << options_.busConfig;
      chmod(config.c_str(), 0644);
      argv.push_back("--config-file=" + config);
    }
    argv.push_back("--");
  }
  // The shell tells its pid, which the program keeps, and the bus's address, then becomes
  // the program.
  const std::string fd = std::to_string(kStartFd);
  // The line reads like "4711 unix:path=/tmp/x", or just the pid and a blank without a bus. The
  // descriptor is closed before the last exec, so the program does not hold the pipe open.
  argv.insert(argv.end(), {"sh", "-c",
                           "printf '%s %s\\n' \"$$\" \"${DBUS_SESSION_BUS_ADDRESS:-}\" >&" + fd + "; exec " + fd +
                               ">&-; exec " + command});
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  SpawnOptions spawn;
  spawn.outputPath = folder + "/output";
  spawn.environment = std::vector<std::string>{kPath, "HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_};
  // The session's own variables follow the three fixed ones.
  spawn.environment->insert(spawn.environment->end(), options_.environment.begin(), options_.environment.end());
  spawn.passFd = fds[1];
  spawn.passAs = kStartFd;
  child_ = SpawnBackground(argv, spawn, &why);
  // Only the child's side may keep the pipe open: if it exits before printing, the read then ends
  // at once instead of lasting until startLimit.
  close(fds[1]);
  if (child_ < 0) {
    child_ = 0;
    close(fds[0]);
    return false;
  }
  const std::optional<std::string> line = ReadLineFrom(fds[0], options_.startLimit);
  close(fds[0]);
  // When no line came, the empty text leaves program_ at 0, which the check below takes as a
  // failed start.
  std::istringstream words(line.value_or(""));
  words >> program_ >> address_;
  if (program_ <= 0 || (options_.ownBus && address_.empty())) {
    // child_ stays set, so the destructor still ends and reaps the session.
    program_ = 0;
    why = options_.name + " did not start; the session's output: " + Output();
    return false;
  }
  return true;
}

bool UserSession::WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the child and the clock, so one that already holds succeeds even
  // after the program has ended or with a limit of zero.
  while (!done()) {
    int status = 0;
    if (child_ > 0 && waitpid(child_, &status, WNOHANG) == child_) {
      // The wait has reaped the child, and its number may go to another process; clearing both
      // pids keeps Stop from signalling that one.
      child_ = program_ = 0;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pause();
  }
  return true;
}

std::string UserSession::Output(std::size_t size) const {
  const std::string text = ReadFileText(Folder() + "/output");
  // Keeps the tail, where the reason for a failure tends to be: of 5000 bytes with a size of 2000,
  // the first 3000 are dropped.
  return text.size() > size ? text.substr(text.size() - size) : text;
}

ProgramRun UserSession::Run(std::vector<std::string> argv, const std::vector<std::string>& environment, bool copy) {
  return RunProgram(AsNobody(std::move(argv), environment, copy));
}

pid_t UserSession::Spawn(std::vector<std::string> argv, const std::vector<std::string>& environment, bool copy,
                         const std::string& outputPath, std::string& why) {
  SpawnOptions spawn;
  spawn.outputPath = outputPath;
  return SpawnBackground(AsNobody(std::move(argv), environment, copy), spawn, &why);
}

// Builds the command in layers, each starting the next: setpriv gives up root, env empties the
// environment and sets it anew, then the program runs.
std::vector<std::string> UserSession::AsNobody(std::vector<std::string> argv,
                                               const std::vector<std::string>& environment, bool copy) {
  if (copy && !argv.empty()) {
    // In a folder of its own, with the backend modules it finds from there (korvane-mode's),
    // if it has any.
    const std::filesystem::path program(argv[0]);
    const std::filesystem::path copied = std::filesystem::path(Folder()) / "bin" / program.filename();
    // A copy that is already there and executable is used again, so later runs skip the copying.
    // Copies are told apart by file name alone.
    if (access(copied.c_str(), X_OK) != 0) {
      std::error_code error;
      std::filesystem::create_directories(copied.parent_path(), error);
      std::filesystem::copy_file(program, copied, std::filesystem::copy_options::overwrite_existing, error);
      chmod(copied.c_str(), 0755);
      const std::filesystem::path fromProgram = KORVANE_MODULE_DIR_FROM_BIN;
      // The modules keep their place relative to the program. If the setting were ../lib, those of
      // /b/bin/p would come from /b/lib and go to lib beside the copy's bin folder.
      const std::filesystem::path modules = program.parent_path() / fromProgram;
      if (!fromProgram.empty() && std::filesystem::is_directory(modules)) {
        const std::filesystem::path to = copied.parent_path() / fromProgram;
        std::filesystem::create_directories(to, error);
        std::filesystem::copy(modules, to,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                              error);
      }
    }
    argv[0] = copied.string();
  }
  std::vector<std::string> command = kAsNobody;
  // The caller's variables are added after these, so one of the same name wins.
  command.insert(command.end(), {"env", "-i", kPath, "HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_});
  command.insert(command.end(), environment.begin(), environment.end());
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Does nothing once WaitUntil has seen the session end, as both pids are then 0.
void UserSession::Stop() {
  // The program ends on TERM; a dbus-run-session then ends its bus and itself.
  if (program_ > 0) kill(program_, SIGTERM);
  if (child_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // The wait gives 0 only while the child runs; its pid or an error ends the loop.
    while (waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        // Inside dbus-run-session the program is a process apart from the child, so killing the
        // child alone would leave it running. Without a bus of its own both pids are the same.
        if (program_ > 0) kill(program_, SIGKILL);
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
        break;
      }
      Pause();
    }
  }
  program_ = child_ = 0;
}

UserSession::~UserSession() { Stop(); }

}  // namespace testsupport
