#include "window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_files.h"

extern char** environ;

namespace testsupport {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Openbox's defaults, spelled out where a test relies on them: one desktop, no margins
// (the work area is the screen), new windows focused, nothing bound to keys or mouse.
constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)";

// An empty root menu, so that openbox finds one without looking at the system's.
constexpr const char* kOpenboxMenu = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_menu xmlns="http://openbox.org/3.4/menu">
  <menu id="root-menu" label="Openbox"></menu>
</openbox_menu>
)";

void SetWhy(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// Errors on the waiting connection (a check window that is already gone) are answers,
// not reasons to end the test process; the handler in force before is put back after.
int gErrors = 0;
int CountError(Display*, XErrorEvent*) {
  ++gErrors;
  return 0;
}

std::optional<Window> WindowProperty(Display* dpy, Window on, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> result;
  if (XGetWindowProperty(dpy, on, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (type == XA_WINDOW && format == 32 && count == 1) result = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return result;
}

std::string TextProperty(Display* dpy, Window on, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(dpy, on, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return text;
}

bool HasProperty(Display* dpy, Window on, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(dpy, on, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                        &after, &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return found;
}

// The manager of the default screen, as a desktop's own programs find it: the owner of
// WM_S<n>, and the EWMH check window that the root names and that names itself. The
// name it gives there, or nullopt while there is none.
std::optional<std::string> ManagerName(Display* dpy) {
  const std::string selection = "WM_S" + std::to_string(DefaultScreen(dpy));
  if (XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) == None) return std::nullopt;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  const std::optional<Window> named = WindowProperty(dpy, DefaultRootWindow(dpy), check);
  if (!named) return std::nullopt;
  XSync(dpy, False);
  const int errorsBefore = gErrors;
  XErrorHandler previous = XSetErrorHandler(CountError);
  const std::optional<Window> self = WindowProperty(dpy, *named, check);
  std::string name = TextProperty(dpy, *named, XInternAtom(dpy, "_NET_WM_NAME", False));
  XSync(dpy, False);
  XSetErrorHandler(previous);
  if (gErrors != errorsBefore || self != named) return std::nullopt;
  return name;
}

// The environment of this process, with the display set and every place a desktop
// program looks for a user's settings moved into dir.
std::vector<std::string> ManagerEnvironment(const std::string& displayName, const std::string& dir) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_") ||
        entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
        entry.starts_with("XDG_STATE_HOME=") || entry.starts_with("XDG_RUNTIME_DIR=") ||
        entry.starts_with("SESSION_MANAGER="))
      continue;
    environment.push_back(entry);
  }
  environment.push_back("DISPLAY=" + displayName);
  environment.push_back("HOME=" + dir);
  environment.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  environment.push_back("XDG_CONFIG_DIRS=" + dir + "/config");
  environment.push_back("XDG_DATA_HOME=" + dir + "/data");
  environment.push_back("XDG_CACHE_HOME=" + dir + "/cache");
  environment.push_back("XDG_STATE_HOME=" + dir + "/state");
  return environment;
}

}  // namespace

std::unique_ptr<WindowManager> WindowManager::Start(const std::string& displayName, std::string* why) {
  Display* dpy = XOpenDisplay(displayName.c_str());
  if (!dpy) {
    SetWhy(why, "cannot open display " + displayName);
    return nullptr;
  }
  struct Closer {
    Display* dpy;
    ~Closer() { XCloseDisplay(dpy); }
  } closer{dpy};
  if (auto other = ManagerName(dpy)) {
    SetWhy(why, "a window manager already runs on " + displayName + ": " + *other);
    return nullptr;
  }

  std::unique_ptr<WindowManager> wm(new WindowManager);
  char pattern[] = "/tmp/korvane-wm-XXXXXX";
  if (!mkdtemp(pattern)) {
    SetWhy(why, std::string("cannot create a temporary directory: ") + std::strerror(errno));
    return nullptr;
  }
  wm->dir_ = pattern;
  const std::string configPath = wm->dir_ + "/rc.xml";
  const std::string outputPath = wm->dir_ + "/output";
  std::error_code ignored;
  for (const char* sub : {"/config", "/data", "/cache", "/state"})
    std::filesystem::create_directory(wm->dir_ + sub, ignored);
  std::filesystem::create_directory(wm->dir_ + "/config/openbox", ignored);
  const std::string menuPath = wm->dir_ + "/config/openbox/menu.xml";
  for (const auto& [path, text] : {std::pair{configPath, kOpenboxConfig}, std::pair{menuPath, kOpenboxMenu}}) {
    std::ofstream file(path);
    file << text;
    if (!file) {
      SetWhy(why, "cannot write " + path);
      return nullptr;
    }
  }

  SpawnOptions options;
  options.outputPath = outputPath;
  options.environment = ManagerEnvironment(displayName, wm->dir_);
  options.workingDirectory = wm->dir_;
  const pid_t pid = SpawnBackground({"openbox", "--sm-disable", "--config-file", configPath}, options, why);
  if (pid < 0) return nullptr;
  wm->pid_ = pid;

  // Openbox names itself on the root before its event loop runs, and a window mapped in
  // between is never managed: it is ready once a probe window of ours gets WM_STATE. The
  // probe is mapped again now and then, in case its first request went unheard.
  const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 16, 16, 0, 0, 0);
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  auto nextMap = std::chrono::steady_clock::now();
  for (;;) {
    if (auto name = ManagerName(dpy)) {
      if (HasProperty(dpy, probe, wmState)) {
        wm->name_ = *name;
        XDestroyWindow(dpy, probe);
        XSync(dpy, False);
        return wm;
      }
      if (std::chrono::steady_clock::now() >= nextMap) {
        XUnmapWindow(dpy, probe);
        XMapWindow(dpy, probe);
        XSync(dpy, False);
        nextMap = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      wm->pid_ = 0;
      std::string text = "openbox ended before it managed the screen (";
      text += WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
      SetWhy(why, text + "): " + wm->Output(1500));
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      SetWhy(why, "openbox did not manage the screen within 60 s: " + wm->Output(1500));
      return nullptr;  // the destructor stops it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string WindowManager::Output(std::size_t maxBytes) const {
  const std::string text = ReadFileText(dir_ + "/output");
  return text.size() > maxBytes ? text.substr(text.size() - maxBytes) : text;
}

void WindowManager::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = 0;
}

WindowManager::~WindowManager() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace testsupport
