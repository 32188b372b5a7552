/*
 * Runs a real KWin on its virtual backend as user nobody, and runs client programs against it as
 * that same user. Start checks what it needs, copies the KWin binary into a temporary folder,
 * spawns it under dbus-run-session and polls until both the pid file and the Wayland socket exist.
 * RunAsUser relies on the runtime folder made there, and Stop, called by the destructor, uses the
 * two process ids, so a failed Start cleans up the same way as a finished session.
 */
#include "kwin_session.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace testsupport {
namespace {

constexpr std::chrono::seconds kStartTimeout{90};
// Shared by Start and RunAsUser: the runtime folder has mode 0700, so a client must have KWin's
// own user to reach the socket.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

void Pause() {
  struct timespec pause = {0, 10 * 1000 * 1000};  // a poll of the state, not a wait for time
  nanosleep(&pause, nullptr);
}

}  // namespace

std::unique_ptr<KwinSession> KwinSession::Start(std::string& why) {
  if (geteuid() != 0) {
    why = "KWin runs here as nobody, which takes root to start";
    return nullptr;
  }
  for (const char* program : {"kwin_wayland", "dbus-run-session", "setpriv"}) {
    if (RunProgram({"sh", "-c", std::string("command -v ") + program}).status != 0) {
      why = std::string(program) + " is not installed (Debian: kwin-wayland, dbus-daemon, util-linux)";
      return nullptr;
    }
  }
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) {
    why = "no user nobody or group nogroup to run KWin as";
    return nullptr;
  }
  std::unique_ptr<KwinSession> session(new KwinSession);
  const std::string folder = session->folder_.Path();
  session->runtime_ = folder + "/runtime";
  if (chmod(folder.c_str(), 0755) != 0 || mkdir(session->runtime_.c_str(), 0700) != 0 ||
      chown(session->runtime_.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
    why = "cannot make KWin's runtime folder: " + std::string(std::strerror(errno));
    return nullptr;
  }
  // Debian's kwin_wayland carries a file capability (CAP_SYS_RESOURCE) that a container's
  // bounding set may lack, and exec then fails: a plain copy carries none.
  const std::string kwin = folder + "/kwin_wayland";
  {
    // Copying the bytes leaves out extended attributes, where Linux keeps file capabilities. The
    // output stream is closed by the end of its statement, before the copy is executed, since
    // Linux refuses to execute a file still open for writing.
    std::ifstream from("/usr/bin/kwin_wayland", std::ios::binary);
    std::ofstream(kwin, std::ios::binary) << from.rdbuf();
  }
  chmod(kwin.c_str(), 0755);
  SpawnOptions options;
  options.outputPath = folder + "/output";
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + session->runtime_,
                                                 "XDG_RUNTIME_DIR=" + session->runtime_, "KWIN_COMPOSE=Q"};
  // The shell writes its pid, which KWin keeps, then becomes KWin.
  const std::string script = std::string("echo $$ > \"$XDG_RUNTIME_DIR/kwin.pid\"; ") +
                             "exec " + kwin + " --virtual --width 1024 --height 768 --no-lockscreen --socket " + kSocket;
  std::vector<std::string> argv = kAsNobody;
  // With --pdeathsig, dbus-run-session gets TERM if the test that started it dies without calling
  // Stop.
  argv.insert(argv.end(), {"--pdeathsig", "TERM", "dbus-run-session", "--", "sh", "-c", script});
  session->child_ = SpawnBackground(argv, options, &why);
  if (session->child_ < 0) {
    session->child_ = 0;
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  const std::string socket = session->SocketPath();
  // Both are needed: the socket shows that clients can connect, and the pid is what Stop signals.
  while (session->kwin_ <= 0 || access(socket.c_str(), F_OK) != 0) {
    if (session->kwin_ <= 0) {
      const std::string pid = ReadFileText(session->runtime_ + "/kwin.pid");
      // The newline comes last, so its presence shows the whole number is there; without it a read
      // could take 12 for 1234.
      if (!pid.empty() && pid.back() == '\n') session->kwin_ = std::atoi(pid.c_str());
    }
    int status = 0;
    // This waitpid has already reaped the child, so both ids are zeroed; otherwise Stop could
    // signal an unrelated process that got the same id.
    if (waitpid(session->child_, &status, WNOHANG) == session->child_) {
      session->child_ = session->kwin_ = 0;
      why = "KWin ended before it made its socket; its output: " + session->Output();
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      why = "KWin made no socket in " + std::to_string(kStartTimeout.count()) + " s; its output: " + session->Output();
      return nullptr;
    }
    Pause();
  }
  return session;
}

std::string KwinSession::Output() const {
  const std::string text = ReadFileText(folder_.Path() + "/output");
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

ProgramRun KwinSession::RunAsUser(const std::string& program, const std::vector<std::string>& args) {
  // "/build/bin/tool" gives "tool". Without a slash, npos + 1 wraps to 0 and the whole name is
  // used.
  const std::string copy = folder_.Path() + "/" + program.substr(program.rfind('/') + 1);
  // The copy is made on the first run and found again by file name on later ones.
  if (access(copy.c_str(), X_OK) != 0) {
    std::ifstream from(program, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << from.rdbuf();
    chmod(copy.c_str(), 0755);
  }
  std::vector<std::string> argv = kAsNobody;
  // env -i drops the test's own environment. WAYLAND_DISPLAY is a bare name here, which clients
  // look up inside XDG_RUNTIME_DIR.
  argv.insert(argv.end(), {"env", "-i", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_,
                           std::string("WAYLAND_DISPLAY=") + kSocket, copy});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

void KwinSession::Stop() {
  // KWin ends on TERM; dbus-run-session then ends its bus and itself.
  if (kwin_ > 0) kill(kwin_, SIGTERM);
  if (child_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // Ends when the child is reaped or waitpid fails; after 30 s both processes are killed, KWin
    // by its own id because it is not a direct child.
    while (waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        if (kwin_ > 0) kill(kwin_, SIGKILL);
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
        break;
      }
      Pause();
    }
  }
  kwin_ = child_ = 0;
}

KwinSession::~KwinSession() { Stop(); }

}  // namespace testsupport
