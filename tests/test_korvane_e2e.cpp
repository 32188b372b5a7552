// The korvane program end to end: one dummy Xorg server per case with an exact mode
// list, and a second client, connected before korvane starts, that records every screen
// size change (RandR) and the life of korvane's window (create, map, destroy) in the
// order the server saw them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

extern char** environ;

namespace {

using testsupport::ModeSpec;
using testsupport::ScreenMode;
using testsupport::XServer;

struct Result {
  int status = -1;  // exit status; -1 when killed by a signal or not started
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs korvane with DISPLAY set to display (unset when nullopt) and waits for it.
Result RunKorvane(const std::optional<std::string>& display) {
  char dir[] = "/tmp/korvane-e2e-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string errPath = std::string(dir) + "/err";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  if (display) env.push_back("DISPLAY=" + *display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KORVANE_PATH;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Result result;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.err = ReadFile(errPath);
  unlink(errPath.c_str());
  rmdir(dir);
  return result;
}

// A client that listens on the root window: children created, mapped and destroyed
// (SubstructureNotify) and screen size changes (RRScreenChangeNotify).
class Observer {
 public:
  explicit Observer(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    int errorBase = 0;
    if (!XRRQueryExtension(dpy_, &rrEventBase_, &errorBase)) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      return;
    }
    const Window root = DefaultRootWindow(dpy_);
    XSelectInput(dpy_, root, SubstructureNotifyMask);
    XRRSelectInput(dpy_, root, RRScreenChangeNotifyMask);
    width_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
    height_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
    XSync(dpy_, False);
  }
  ~Observer() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool Connected() const { return dpy_ != nullptr; }

  void SetResources(const char* resources) {
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), static_cast<int>(std::strlen(resources)));
    XSync(dpy_, False);
  }

  // What the server did, in its order: "screen WxH" for each new screen size, and for
  // the window korvane mapped "create X,Y WxH", "map" (with "override-redirect" if it
  // bypassed the window manager) and "destroy". Other windows (an unmapped group leader)
  // are left out.
  std::vector<std::string> Story() {
    std::vector<XEvent> events;
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      events.push_back(ev);
    }
    Window shown = 0;
    for (const XEvent& ev : events)
      if (ev.type == MapNotify) {
        shown = ev.xmap.window;
        break;
      }
    std::vector<std::string> story;
    int width = width_, height = height_;
    for (const XEvent& ev : events) {
      if (ev.type == rrEventBase_ + RRScreenChangeNotify) {
        const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(ev);
        // A switch may notify more than once (screen size, then the CRTC): keep sizes.
        if (change.width != width || change.height != height) {
          width = change.width;
          height = change.height;
          story.push_back("screen " + std::to_string(width) + "x" + std::to_string(height));
        }
      } else if (ev.type == CreateNotify && ev.xcreatewindow.window == shown) {
        const XCreateWindowEvent& c = ev.xcreatewindow;
        story.push_back("create " + std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.width) +
                        "x" + std::to_string(c.height));
      } else if (ev.type == MapNotify && ev.xmap.window == shown) {
        story.push_back(ev.xmap.override_redirect ? "map override-redirect" : "map");
      } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == shown) {
        story.push_back("destroy");
      }
    }
    return story;
  }

 private:
  Display* dpy_;
  int rrEventBase_ = 0;
  int width_ = 0, height_ = 0;
};

constexpr ModeSpec k1024{1024, 768, 47}, k800{800, 600, 53}, k640{640, 480, 43}, k1152{1152, 864, 44};

struct RunCase {
  const char* name;
  std::vector<ModeSpec> modes;  // the first is the mode at start
  int depth;
  const char* resources;  // RESOURCE_MANAGER on the root; null leaves it unset
  std::vector<std::string> story;
  ScreenMode end;
};

const RunCase kRunCases[] = {
    {"From1024BothListed", {k1024, k800, k640}, 24, nullptr,
     {"screen 800x600", "create 142,125 472x240", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
    {"From800", {k800, k1024, k640}, 24, nullptr,
     {"create 142,125 472x240", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
    {"From640SwitchesAwayAndBack", {k640, k1024, k800}, 24, nullptr,
     {"screen 800x600", "create 142,125 472x240", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
    {"No800", {k1024, k640}, 24, nullptr,
     {"create 142,125 472x240", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
    {"No640EndsAt800", {k1024, k800}, 24, nullptr,
     {"screen 800x600", "create 142,125 472x240", "map", "destroy"}, {800, 600, 53, 32}},
    {"NeitherListed", {k1024, k1152}, 24, nullptr,
     {"create 142,125 472x240", "map", "destroy"}, {1024, 768, 47, 32}},
    {"EightBitScreen", {k1024, k800, k640}, 8, nullptr,
     {"create 142,125 472x240", "map", "destroy"}, {1024, 768, 47, 8}},
    {"FontResolution120ScalesTheWindow", {k1024, k800, k640}, 24, "Xft.dpi:\t120\n",
     {"screen 800x600", "create 142,125 581x295", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
};

class KorvaneRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(KorvaneRunTest, SwitchesThenShowsTheWindowAndExitsZero) {
  const RunCase& c = GetParam();
  std::string why;
  const auto server = XServer::StartDummy(c.modes, c.depth, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  ASSERT_EQ(testsupport::QueryScreenMode(server->DisplayName()).width, c.modes[0].width) << server->LogTail();
  Observer observer(server->DisplayName());
  ASSERT_TRUE(observer.Connected());
  if (c.resources) observer.SetResources(c.resources);

  const Result r = RunKorvane(server->DisplayName());

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(observer.Story(), c.story);
  EXPECT_EQ(testsupport::QueryScreenMode(server->DisplayName()), c.end);
}

INSTANTIATE_TEST_SUITE_P(DummyXorg, KorvaneRunTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KorvaneNoDisplay, OneLineOnStandardErrorAndExitOne) {
  struct Case {
    std::optional<std::string> display;
    std::string err;
  } cases[] = {
      {":99999", "korvane: X11: cannot open display \":99999\"\n"},
      {std::nullopt, "korvane: X11: cannot open display (DISPLAY is not set)\n"},
  };
  for (const Case& c : cases) {
    const Result r = RunKorvane(c.display);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
