/*
 * Starts sway inside a UserSession and finds out how to reach it: the Wayland and IPC socket names
 * come from the runtime folder, the X display from a command sway itself runs. Start has to find
 * the IPC socket before it can ask for the display, since Swaymsg needs it. The later methods then
 * combine these three names with the session's Run and Spawn, and read the state of the outputs
 * from swaymsg's JSON.
 */
#include "sway_session.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

// A folder that cannot be opened gives an empty list, which a polling caller takes as nothing
// there yet. The names include the dot entries.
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
  UserSession::Options options;
  options.name = "sway";
  options.programs = {"sway", "swaymsg", "Xwayland"};
  options.packages = "sway, xwayland";
  options.environment = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
  std::unique_ptr<SwaySession> sway(new SwaySession());
  sway->session_ = UserSession::Make(std::move(options), why);
  if (!sway->session_) return nullptr;
  UserSession& session = *sway->session_;
  const std::string config = session.Folder() + "/config";
  std::ofstream(config) << "output HEADLESS-1 mode 1024x768\nxwayland enable\n";
  // Root writes the file but nobody's sway reads it, so it must be readable by others whatever the
  // umask.
  chmod(config.c_str(), 0644);
  // From here on, a return without sway destroys the session, which stops what was started.
  if (!session.Start("sway -c " + config, why)) return nullptr;
  const bool up = session.WaitUntil(
      [&] {
        for (const std::string& name : Entries(session.Runtime())) {
          // The search at position 0 asks for a prefix, and a dot rules out the lock file:
          // wayland-1 is taken, wayland-1.lock is not.
          if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) sway->waylandName_ = name;
          if (name.rfind("sway-ipc.", 0) == 0) sway->ipc_ = session.Runtime() + "/" + name;
        }
        return !sway->waylandName_.empty() && !sway->ipc_.empty();
      },
      std::chrono::seconds(30));
  if (!up) {
    why = "sway did not start: " + sway->LogTail();
    return nullptr;
  }
  // Xwayland's display, as sway hands it to the programs it starts.
  const std::string file = session.Runtime() + "/display";
  // The variable is expanded by the shell sway starts, with sway's environment, not by the test's.
  sway->Swaymsg({"exec", "echo $DISPLAY > " + file});
  // The file exists before its text does, so the wait is for the final newline: ":2" and a newline
  // becomes ":2" below. Running out of time does not fail Start; the display then stays empty if
  // nothing was written.
  session.WaitUntil(
      [&] {
        const std::string text = ReadFileText(file);
        return !text.empty() && text.back() == '\n';
      },
      std::chrono::seconds(30));
  sway->xDisplay_ = ReadFileText(file);
  if (!sway->xDisplay_.empty()) sway->xDisplay_.pop_back();
  return sway;
}

SwaySession::~SwaySession() = default;

std::string SwaySession::LogTail() const { return session_->Output(3000); }

// Gives one of the two variables, and the session's commands start from an empty environment, so a
// program cannot fall back on the other display system.
std::vector<std::string> SwaySession::Environment(bool wayland) {
  return {wayland ? "WAYLAND_DISPLAY=" + waylandName_ : "DISPLAY=" + xDisplay_};
}

ProgramRun SwaySession::Swaymsg(const std::vector<std::string>& args) {
  // The socket is named outright because the session's commands do not inherit SWAYSOCK.
  std::vector<std::string> argv = {"swaymsg", "-s", ipc_};
  argv.insert(argv.end(), args.begin(), args.end());
  return session_->Run(argv);
}

ProgramRun SwaySession::RunAsUser(const std::string& program, const std::vector<std::string>& args, bool wayland) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return session_->Run(argv, Environment(wayland), true);
}

pid_t SwaySession::StartAsUser(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& environment, const std::string& outputPath,
                               std::string& why) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The caller's variables come last, so one of the same name replaces the session's
  // WAYLAND_DISPLAY.
  std::vector<std::string> variables = Environment(true);
  variables.insert(variables.end(), environment.begin(), environment.end());
  return session_->Spawn(argv, variables, true, outputPath, why);
}

// Takes the first current mode in the reply, so it suits a session where HEADLESS-1 is listed
// first. A width of 1024, height of 768 and refresh of 60000 give "1024x768@60000"; a reply
// without a mode comes back whole as "unknown: ".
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
  // Parsing without exceptions turns bad JSON into a discarded value, which is no array and so is
  // reported as unknown with swaymsg's own output.
  const nlohmann::json outputs = nlohmann::json::parse(run.out, nullptr, false);
  if (!outputs.is_array()) return "unknown: " + run.out + run.err;
  for (const nlohmann::json& output : outputs) {
    if (output.value("name", "") != name) continue;
    // Answered before the mode and the position are read, so these are asked only of an active
    // output.
    if (!output.value("active", false)) return "off";
    const nlohmann::json& mode = output["current_mode"];
    const nlohmann::json& rect = output["rect"];
    char scale[32];
    // The %g format drops needless zeros: 1.0 prints as 1 and 1.5 as 1.5, where std::to_string
    // would give six decimals.
    std::snprintf(scale, sizeof scale, "%g", output.value("scale", 0.0));
    return std::to_string(mode.value("width", 0)) + "x" + std::to_string(mode.value("height", 0)) + "@" +
           std::to_string(mode.value("refresh", 0)) + " at " + std::to_string(rect.value("x", 0)) + "," +
           std::to_string(rect.value("y", 0)) + " turned " + output.value("transform", "?") + " scale " + scale;
  }
  return "no output " + name;
}

std::string SwaySession::XwaylandDisplay() { return xDisplay_; }

}  // namespace testsupport
