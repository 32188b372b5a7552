/*
 * Runs a copy of kwin_wayland with two virtual outputs in a session with its own bus, and returns
 * once the Wayland socket exists. Start must come first: RunAsUser and Output work through the
 * session it made.
 */
#include "kwin_session.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace testsupport {

std::unique_ptr<KwinSession> KwinSession::Start(std::string& why) {
  UserSession::Options options;
  options.name = "KWin";
  options.programs = {"kwin_wayland"};
  options.packages = "kwin-wayland";
  // Q selects KWin's QPainter compositing, which draws in software and needs no OpenGL.
  options.environment = {"KWIN_COMPOSE=Q"};
  options.ownBus = true;
  std::unique_ptr<KwinSession> kwin(new KwinSession);
  kwin->session_ = UserSession::Make(std::move(options), why);
  if (!kwin->session_) return nullptr;
  UserSession& session = *kwin->session_;
  // Debian's kwin_wayland carries a file capability (CAP_SYS_RESOURCE) that a container's
  // bounding set may lack, and exec then fails: a plain copy carries none.
  const std::string copy = session.Folder() + "/kwin_wayland";
  {
    // The inner scope closes both files before the start: exec refuses a file still open for
    // writing (ETXTBSY).
    std::ifstream from("/usr/bin/kwin_wayland", std::ios::binary);
    std::ofstream(copy, std::ios::binary) << from.rdbuf();
  }
  // A file made by ofstream has no execute bit, and KWin's user is not the one who wrote it.
  chmod(copy.c_str(), 0755);
  if (!session.Start(copy + " --virtual --output-count 2 --width 1024 --height 768 --no-lockscreen --socket " + kSocket, why))
    return nullptr;
  constexpr std::chrono::seconds kStartLimit{90};
  const std::string socket = kwin->SocketPath();
  if (!session.WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, kStartLimit)) {
    why = "KWin made no socket in " + std::to_string(kStartLimit.count()) + " s, or ended first; its output: " +
          kwin->Output();
    return nullptr;
  }
  return kwin;
}

std::string KwinSession::Output() const { return session_->Output(); }

ProgramRun KwinSession::RunAsUser(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The bare socket name is enough here, since Wayland clients look it up in XDG_RUNTIME_DIR.
  return session_->Run(argv, {std::string("WAYLAND_DISPLAY=") + kSocket}, true);
}

KwinSession::~KwinSession() = default;

}  // namespace testsupport
