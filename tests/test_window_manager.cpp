// The real TForm1 under a real window manager (openbox on Xvfb), seen from a second
// client: the manager keeps the borderless window where its layout puts it and draws no
// frame, lists it with the application's title and icon, keeps a minimised start
// iconic until a taskbar activates it, and maximises a maximised start over its work
// area. The show handler is replaced by a counter so the window stays up to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "classlib/Forms.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "x11_platform.h"  // the x11 backend's own window services
#include "program_screen.h"
#include "window_manager.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_observer.h"

namespace {

using testsupport::XObserver;
using vcl::Application;

// A rectangle on the root window.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Placement& p) {
  return out << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = testsupport::XServer::StartXvfb(1024, 768, 24, &whyNot_);
    if (!server_) {
      whyNot_ = "no Xvfb: " + whyNot_;
      return;
    }
    wm_ = testsupport::WindowManager::Start(server_->DisplayName(), &whyNot_);
    if (!wm_) whyNot_ = "cannot start openbox: " + whyNot_;
  }
  static void TearDownTestSuite() {
    wm_.reset();
    server_.reset();
  }

  void SetUp() override {
    if (!wm_) GTEST_SKIP() << whyNot_;
    screen_ = testsupport::ProgramScreen::Open(server_->DisplayName());
    ASSERT_NE(screen_, nullptr);
    watcher_ = &screen_->Watcher();
  }
  void TearDown() override { screen_.reset(); }

  // The program body up to Run, with a show handler that counts and leaves the window up.
  void CreateMainForm(vcl::TStartShowState state) {
    Application->SetStartShowState(state);
    Application->Initialize();
    Application->SetTitle("KORVANE");
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    ASSERT_TRUE(Form1->OnShow);  // bound to FormShow by the layout
    Form1->OnShow = [this](vcl::TObject*) { ++shows_; };
    Application->WindowSystem().Flush();
  }

  // Runs the message loop, without blocking, until done() holds; false when it still
  // does not after a minute (the manager answers in milliseconds; this only ends a hang,
  // and is long enough for a machine busy with other work).
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      Application->ProcessMessages();
      XSync(watcher_->dpy(), False);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Window Root() const { return DefaultRootWindow(watcher_->dpy()); }

  // Where the window's client area is on the root, and its size.
  Placement ClientOnRoot(Window w) {
    Placement p;
    Window child = 0, root = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    int x = 0, y = 0;
    if (!XGetGeometry(watcher_->dpy(), w, &root, &x, &y, &width, &height, &border, &depth)) return p;
    XTranslateCoordinates(watcher_->dpy(), w, Root(), 0, 0, &p.x, &p.y, &child);
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
    return p;
  }
  // The root's child that holds the window (the manager's frame when it reparents), with
  // its border added to its size: all that the window takes of the screen.
  Placement Outermost(Window w) {
    Window top = w, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(watcher_->dpy(), top, &root, &parent, &children, &count)) {
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      top = parent;
    }
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(watcher_->dpy(), top, &root, &x, &y, &width, &height, &border, &depth)) return {};
    return {x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
  }
  // WM_STATE as the manager set it; -1 when unset.
  long WmState(Window w) {
    const std::vector<long> state = watcher_->Longs(w, "WM_STATE");
    return state.empty() ? -1 : state[0];
  }
  bool Has(const std::vector<long>& items, long item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  }
  bool HasAtom(Window w, const char* property, const char* atom) {
    return Has(watcher_->Longs(w, property), static_cast<long>(watcher_->InternAtom(atom)));
  }
  // A taskbar's entries: the manager's client list.
  bool Listed(Window w) { return Has(watcher_->Longs(Root(), "_NET_CLIENT_LIST"), static_cast<long>(w)); }
  Placement WorkArea() {
    const std::vector<long> area = watcher_->Longs(Root(), "_NET_WORKAREA");
    if (area.size() < 4) return {};
    return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
            static_cast<int>(area[3])};
  }
  static Placement Bounds(const vcl::TControl& control) {
    return {control.Left(), control.Top(), control.Width(), control.Height()};
  }
  // The window is on the screen where it should be, the application has taken in where
  // the manager put it, and the manager lists it as a taskbar entry. The manager updates
  // its properties on its own schedule, so each is waited for, never read once.
  bool ShownAndSettled(Window w, const Placement& expected) {
    return watcher_->Viewable(w) && WmState(w) == NormalState && Bounds(*Form1) == ClientOnRoot(w) &&
           ClientOnRoot(w) == expected && Outermost(w) == expected && Listed(w);
  }
  std::string Describe(Window w) {
    std::ostringstream out;
    out << "shows " << shows_ << ", minimised " << Application->Minimized() << ", viewable "
        << watcher_->Viewable(w) << ", WM_STATE " << WmState(w) << ", form at " << Bounds(*Form1)
        << ", window at " << ClientOnRoot(w) << ", outermost " << Outermost(w) << ", listed " << Listed(w) << "\n"
        << wm_->Output();
    return out.str();
  }

  // What a taskbar shows for an entry: the application's title and its 32 x 32 icon.
  void ExpectTaskbarIdentity(Window w, const char* titleProperty) {
    EXPECT_EQ(watcher_->Text(w, titleProperty), "KORVANE") << titleProperty;
    const std::vector<long> icon = watcher_->Longs(w, "_NET_WM_ICON");
    ASSERT_EQ(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32);
    EXPECT_EQ(icon[1], 32);
  }

  // Ends the loop when a posted check returns, whether it passed or not.
  struct TerminateAtEnd {
    ~TerminateAtEnd() { Application->Terminate(); }
  };

  static std::unique_ptr<testsupport::XServer> server_;
  static std::unique_ptr<testsupport::WindowManager> wm_;
  static std::string whyNot_;
  std::unique_ptr<testsupport::ProgramScreen> screen_;
  XObserver* watcher_ = nullptr;
  int shows_ = 0;
};

std::unique_ptr<testsupport::XServer> WindowManagerTest::server_;
std::unique_ptr<testsupport::WindowManager> WindowManagerTest::wm_;
std::string WindowManagerTest::whyNot_;

struct StartCase {
  const char* name;
  vcl::TStartShowState state;
  bool maximised;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class ShownStartTest : public WindowManagerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ShownStartTest, TheManagerPlacesTheWindowWithoutAFrame) {
  const StartCase& c = GetParam();
  CreateMainForm(c.state);
  const Window w = static_cast<Window>(Form1->Handle());
  const Placement expected = c.maximised ? WorkArea() : Placement{142, 125, 472, 240};
  ASSERT_GT(expected.width, 0) << "the manager publishes no work area";

  bool checked = false;
  Application->PostMessage([&] {
    TerminateAtEnd end;
    const auto maximisedAsAsked = [&] {
      return HasAtom(w, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT") == c.maximised &&
             HasAtom(w, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ") == c.maximised;
    };
    // No frame: whatever the manager wraps the window in takes no pixel more.
    ASSERT_TRUE(PumpUntil([&] { return ShownAndSettled(w, expected) && maximisedAsAsked(); })) << Describe(w);
    checked = true;
    EXPECT_EQ(shows_, 1);
    const std::vector<long> extents = watcher_->Longs(w, "_NET_FRAME_EXTENTS");
    if (!extents.empty()) {
      EXPECT_EQ(extents, (std::vector<long>{0, 0, 0, 0}));
    }
    EXPECT_EQ(Form1->WindowState(), c.maximised ? vcl::wsMaximized : vcl::wsNormal);
    // The picture follows the client area.
    EXPECT_EQ(Bounds(*Form1->Image1), (Placement{0, 0, expected.width, expected.height}));
    // The window is the application's taskbar entry.
    EXPECT_FALSE(HasAtom(w, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"));
    ExpectTaskbarIdentity(w, "_NET_WM_ICON_NAME");
  });
  Application->Run();
  EXPECT_TRUE(checked);
}

const StartCase kShownStarts[] = {
    {"Normal", vcl::TStartShowState::Normal, false},
    {"Maximised", vcl::TStartShowState::Maximized, true},
};
INSTANTIATE_TEST_SUITE_P(Starts, ShownStartTest, ::testing::ValuesIn(kShownStarts),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(WindowManagerTest, MinimisedStartStaysIconicUntilATaskbarActivatesIt) {
  CreateMainForm(vcl::TStartShowState::MinimizedNoActivate);
  const Window w = static_cast<Window>(Form1->Handle());
  const std::vector<long> leaders = watcher_->Longs(w, "WM_CLIENT_LEADER");
  ASSERT_EQ(leaders.size(), 1u);
  const Window leader = static_cast<Window>(leaders[0]);
  ASSERT_NE(leader, w);

  bool checked = false;
  Application->PostMessage([&] {
    TerminateAtEnd end;
    ASSERT_TRUE(PumpUntil([&] {
      return WmState(leader) == IconicState && Listed(leader) && HasAtom(leader, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
    })) << "leader's WM_STATE " << WmState(leader) << ", listed " << Listed(leader) << "\n"
        << wm_->Output();
    // Only the application's iconic entry: nothing of the main window, no show handler.
    EXPECT_EQ(shows_, 0);
    EXPECT_FALSE(watcher_->Mapped(w));
    EXPECT_FALSE(watcher_->Viewable(leader));
    EXPECT_FALSE(Listed(w));
    ExpectTaskbarIdentity(leader, "_NET_WM_NAME");

    // The user picks the entry in a taskbar, which asks the manager to activate it.
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = leader;
    activate.xclient.message_type = watcher_->InternAtom("_NET_ACTIVE_WINDOW");
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // source: a pager or taskbar
    activate.xclient.data.l[1] = CurrentTime;
    XSendEvent(watcher_->dpy(), Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XFlush(watcher_->dpy());

    ASSERT_TRUE(PumpUntil([&] { return ShownAndSettled(w, Placement{142, 125, 472, 240}); })) << Describe(w);
    checked = true;
    EXPECT_EQ(shows_, 1);
    EXPECT_FALSE(Application->Minimized());
    // The stand-in entry goes once the main window is back.
    EXPECT_TRUE(PumpUntil([&] { return !Listed(leader); }));
    EXPECT_FALSE(watcher_->Viewable(leader));
  });
  Application->Run();
  EXPECT_TRUE(checked);
}

// A reparenting manager's steps, taken one at a time by a second client on a server
// with no manager, and the window's own events read only after each: the window learns
// its place from the events in their order, not from where it happens to be when it
// reads them.
TEST(ReparentingManagerSteps, TheWindowKnowsItsPlaceOnTheRoot) {
  std::string why;
  auto server = testsupport::XServer::StartXvfb(1024, 768, 24, &why);
  if (!server) GTEST_SKIP() << "no Xvfb: " << why;
  auto system = platform::OpenX11WindowSystem(server->DisplayName().c_str(), &why);
  ASSERT_TRUE(system) << why;
  XObserver manager(server->DisplayName());
  ASSERT_NE(manager.dpy(), nullptr);
  Display* dpy = manager.dpy();
  const Window root = DefaultRootWindow(dpy);

  platform::WindowParams params;
  params.bounds = {142, 125, 472, 240};
  const platform::WindowId id = system->CreateWindow(params, &why);
  ASSERT_NE(id, 0u) << why;
  const Window w = static_cast<Window>(id);
  system->Flush();
  // The place the window reports last, after taking every event now queued.
  auto reported = [&] {
    XSync(dpy, False);
    system->Flush();
    Placement last{-1, -1, -1, -1};
    platform::WindowEvent event;
    while (system->NextEvent(event, false))
      if (event.type == platform::EventType::Configure)
        last = {event.rect.x, event.rect.y, event.rect.width, event.rect.height};
    return last;
  };

  // Taking the window: a frame made where nothing is yet, the window restacked above it
  // (a real event, on the root), then put inside it; the window reads its events only
  // now, while the frame is still at (0, 0).
  const Window frame = XCreateSimpleWindow(dpy, root, 0, 0, 472, 240, 0, 0, 0);
  XRaiseWindow(dpy, w);
  XReparentWindow(dpy, w, frame, 0, 0);
  EXPECT_EQ(reported(), (Placement{142, 125, 472, 240}));
  // The frame goes where the window asked to be, which the window is not told.
  XMoveWindow(dpy, frame, 142, 125);
  XMapWindow(dpy, w);
  XMapWindow(dpy, frame);
  EXPECT_EQ(reported(), (Placement{-1, -1, -1, -1}));
  // Moved by the manager: a synthetic event in root coordinates.
  XMoveWindow(dpy, frame, 300, 200);
  XEvent moved{};
  moved.xconfigure.type = ConfigureNotify;
  moved.xconfigure.event = w;
  moved.xconfigure.window = w;
  moved.xconfigure.x = 300;
  moved.xconfigure.y = 200;
  moved.xconfigure.width = 472;
  moved.xconfigure.height = 240;
  XSendEvent(dpy, w, False, StructureNotifyMask, &moved);
  EXPECT_EQ(reported(), (Placement{300, 200, 472, 240}));
  // Resized inside its frame: a real event counting from the frame.
  XResizeWindow(dpy, frame, 500, 260);
  XResizeWindow(dpy, w, 500, 260);
  EXPECT_EQ(reported(), (Placement{300, 200, 500, 260}));
  system.reset();  // the window goes before the frame that holds it
}

}  // namespace
