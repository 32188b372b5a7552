#include "sway_session.h"

#include <dirent.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

bool OnPath(const std::string& program) {
  return RunProgram({"sh", "-c", "command -v " + program}).status == 0;
}

// Polls for a condition on the file system until sway has made it or ended.
template <typename Condition>
bool WaitUntil(pid_t pid, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a poll of the state, not a wait for time
  }
  return true;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

}  // namespace

std::unique_ptr<SwaySession> SwaySession::Start(std::string& why) {
  for (const char* program : {"sway", "swaymsg", "Xwayland", "setpriv"}) {
    if (!OnPath(program)) {
      why = std::string(program) + " is not installed (Debian: sway, xwayland, util-linux)";
      return nullptr;
    }
  }
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) {
    why = "no user nobody or group nogroup to run sway as";
    return nullptr;
  }
  std::unique_ptr<SwaySession> session(new SwaySession());
  const std::string base = session->folder_.Path();
  chmod(base.c_str(), 0755);  // nobody reaches its own folders and the copied programs
  session->runtime_ = base + "/runtime";
  mkdir(session->runtime_.c_str(), 0700);
  if (chown(session->runtime_.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
    why = "cannot give the runtime folder to nobody";
    return nullptr;
  }
  const std::string config = base + "/config";
  std::ofstream(config) << "output HEADLESS-1 mode 1024x768\nxwayland enable\n";
  chmod(config.c_str(), 0644);
  session->log_ = base + "/sway.log";
  SpawnOptions options;
  options.outputPath = session->log_;
  options.environment = std::vector<std::string>{
      "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + session->runtime_, "HOME=" + session->runtime_,
      "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
  std::vector<std::string> argv = kAsNobody;
  argv.insert(argv.end(), {"sway", "-c", config});
  session->pid_ = SpawnBackground(argv, options, &why);
  if (session->pid_ < 0) return nullptr;
  const bool up = WaitUntil(session->pid_, [&] {
    for (const std::string& name : Entries(session->runtime_)) {
      if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) session->waylandName_ = name;
      if (name.rfind("sway-ipc.", 0) == 0) session->ipc_ = session->runtime_ + "/" + name;
    }
    return !session->waylandName_.empty() && !session->ipc_.empty();
  });
  if (!up) {
    why = "sway did not start: " + session->LogTail();
    return nullptr;
  }
  // Xwayland's display, as sway hands it to the programs it starts.
  const std::string file = session->runtime_ + "/display";
  session->Swaymsg({"exec", "echo $DISPLAY > " + file});
  WaitUntil(session->pid_, [&] {
    const std::string text = ReadFileText(file);
    return !text.empty() && text.back() == '\n';
  });
  session->xDisplay_ = ReadFileText(file);
  if (!session->xDisplay_.empty()) session->xDisplay_.pop_back();
  return session;
}

SwaySession::~SwaySession() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string SwaySession::LogTail() const {
  const std::string text = ReadFileText(log_);
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

std::vector<std::string> SwaySession::Environment(bool wayland) {
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_,
                                          "HOME=" + runtime_};
  if (wayland)
    environment.push_back("WAYLAND_DISPLAY=" + waylandName_);
  else
    environment.push_back("DISPLAY=" + xDisplay_);
  return environment;
}

ProgramRun SwaySession::Swaymsg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = kAsNobody;
  argv.insert(argv.end(), {"env", "-i", "XDG_RUNTIME_DIR=" + runtime_, "swaymsg", "-s", ipc_});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

ProgramRun SwaySession::RunAsUser(const std::string& program, const std::vector<std::string>& args, bool wayland) {
  const std::string copy = folder_.Path() + "/" + program.substr(program.rfind('/') + 1);
  if (access(copy.c_str(), X_OK) != 0) {
    std::ifstream from(program, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << from.rdbuf();
    chmod(copy.c_str(), 0755);
  }
  std::vector<std::string> argv = kAsNobody;
  argv.insert(argv.end(), {"env", "-i"});
  for (const std::string& variable : Environment(wayland)) argv.push_back(variable);
  argv.push_back(copy);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

std::string SwaySession::Witness() {
  const ProgramRun run = Swaymsg({"-t", "get_outputs", "-r"});
  static const std::regex mode(
      R"re("current_mode":\s*\{\s*"width":\s*(\d+),\s*"height":\s*(\d+),\s*"refresh":\s*(\d+))re");
  std::smatch found;
  if (!std::regex_search(run.out, found, mode)) return "unknown: " + run.out + run.err;
  return found[1].str() + "x" + found[2].str() + "@" + found[3].str();
}

std::string SwaySession::Placement(const std::string& name) {
  const ProgramRun run = Swaymsg({"-t", "get_outputs", "-r"});
  const nlohmann::json outputs = nlohmann::json::parse(run.out, nullptr, false);
  if (!outputs.is_array()) return "unknown: " + run.out + run.err;
  for (const nlohmann::json& output : outputs) {
    if (output.value("name", "") != name) continue;
    if (!output.value("active", false)) return "off";
    const nlohmann::json& mode = output["current_mode"];
    const nlohmann::json& rect = output["rect"];
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", output.value("scale", 0.0));
    return std::to_string(mode.value("width", 0)) + "x" + std::to_string(mode.value("height", 0)) + "@" +
           std::to_string(mode.value("refresh", 0)) + " at " + std::to_string(rect.value("x", 0)) + "," +
           std::to_string(rect.value("y", 0)) + " turned " + output.value("transform", "?") + " scale " + scale;
  }
  return "no output " + name;
}

std::string SwaySession::XwaylandDisplay() { return xDisplay_; }

}  // namespace testsupport
