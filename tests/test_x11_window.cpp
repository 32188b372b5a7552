// The X11 window services on real Xvfb servers, checked from a second client: the
// window's creation, geometry and identity properties, the screen facts and font
// resolution, painting (24-bit and 8-bit PseudoColor), the event pump, and a server
// that goes away.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"
#include "x11_platform.h"  // the x11 backend's own entry points
#include "shared_xvfb.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_observer.h"

namespace {

using platform::EventType;
using platform::RGBColor;
using platform::WinRect;

using testsupport::XObserver;

std::unique_ptr<testsupport::XServer> StartXvfb(int depth, std::string* why) {
  return testsupport::XServer::StartXvfb(1024, 768, depth, why);
}

platform::AppIdentity Identity() {
  platform::AppIdentity identity;
  identity.instanceName = "korvane";
  identity.className = "KORVANE";
  identity.title = "KORVANE";
  identity.iconWidth = 32;
  identity.iconHeight = 32;
  for (std::uint32_t i = 0; i < 32 * 32; ++i) identity.iconArgb.push_back(0xFF000000u | i);
  return identity;
}

class X11WindowTest : public testsupport::SharedXvfbTest {
 protected:
  void SetUp() override {
    SharedXvfbTest::SetUp();
    if (IsSkipped()) return;
    std::string why;
    ws_ = platform::OpenX11WindowSystem(Server().DisplayName().c_str(), &why);
    ASSERT_TRUE(ws_) << why;
    watcher_ = std::make_unique<XObserver>(Server().DisplayName());
    ASSERT_TRUE(watcher_->dpy());
  }

  platform::WindowId Create(WinRect bounds, const std::string& text = "Form1") {
    platform::WindowParams params;
    params.bounds = bounds;
    params.background = RGBColor{240, 240, 240};
    params.text = text;
    std::string why;
    const platform::WindowId id = ws_->CreateWindow(params, &why);
    EXPECT_NE(id, 0u) << why;
    ws_->Flush();
    return id;
  }

  // Waits for the first event of a type for window.
  platform::WindowEvent WaitFor(EventType type, platform::WindowId window) {
    platform::WindowEvent event;
    while (ws_->NextEvent(event, true))
      if (event.type == type && event.window == window) return event;
    ADD_FAILURE() << "connection lost while waiting";
    return event;
  }

  std::unique_ptr<platform::WindowSystem> ws_;
  std::unique_ptr<XObserver> watcher_;
};

TEST(X11WindowOpen, NoDisplayIsAClearMessage) {
  const char* saved = getenv("DISPLAY");
  const std::string savedDisplay = saved ? saved : "";
  struct Case {
    const char* name;
    const char* display;  // DISPLAY while opening null
    std::string message;
  } cases[] = {
      {":9917", nullptr, "X11: cannot open display \":9917\""},
      {nullptr, ":9918", "X11: cannot open display \":9918\""},
      {nullptr, nullptr, "X11: cannot open display (DISPLAY is not set)"},
  };
  for (const Case& c : cases) {
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    std::string why;
    EXPECT_EQ(platform::OpenX11WindowSystem(c.name, &why), nullptr);
    EXPECT_EQ(why, c.message);
  }
  if (saved)
    setenv("DISPLAY", savedDisplay.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

TEST_F(X11WindowTest, TopLevelWindowIsUndecoratedAndCarriesTheApplication) {
  ws_->SetApplication(Identity());
  const platform::WindowId id = Create({142, 125, 472, 240}, "Form1");
  const Window w = static_cast<Window>(id);

  bool created = false;
  for (const XEvent& ev : watcher_->TakeEvents()) {
    EXPECT_NE(ev.type, MapNotify) << "mapped before being shown";
    if (ev.type == CreateNotify && ev.xcreatewindow.window == w) {
      created = true;
      EXPECT_EQ(ev.xcreatewindow.x, 142);
      EXPECT_EQ(ev.xcreatewindow.y, 125);
      EXPECT_EQ(ev.xcreatewindow.width, 472);
      EXPECT_EQ(ev.xcreatewindow.height, 240);
      EXPECT_EQ(ev.xcreatewindow.border_width, 0);
    }
  }
  EXPECT_TRUE(created);
  EXPECT_FALSE(watcher_->Viewable(w));

  const std::vector<long> motif = watcher_->Longs(w, "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[0] & 2, 2);  // decorations given
  EXPECT_EQ(motif[2], 0);      // none

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(watcher_->dpy(), w, &hints, &supplied));
  EXPECT_EQ(hints.flags & (USPosition | PPosition | USSize | PSize), USPosition | PPosition | USSize | PSize);

  Atom type = None;
  EXPECT_EQ(watcher_->Text(w, "WM_NAME", &type), "Form1");
  EXPECT_EQ(type, XA_STRING);
  EXPECT_EQ(watcher_->Text(w, "_NET_WM_NAME"), "Form1");
  EXPECT_EQ(watcher_->Text(w, "WM_ICON_NAME"), "KORVANE");
  EXPECT_EQ(watcher_->Text(w, "_NET_WM_ICON_NAME"), "KORVANE");
  EXPECT_EQ(watcher_->Text(w, "WM_CLASS"), std::string("korvane\0KORVANE\0", 16));

  const std::vector<long> icon = watcher_->Longs(w, "_NET_WM_ICON");
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32);
  EXPECT_EQ(icon[1], 32);
  EXPECT_EQ(static_cast<unsigned long>(icon[2 + 33]) & 0xFFFFFFFFul, 0xFF000000ul | 33);

  const std::vector<long> pid = watcher_->Longs(w, "_NET_WM_PID");
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_EQ(pid[0], static_cast<long>(getpid()));
  const std::vector<long> protocols = watcher_->Longs(w, "WM_PROTOCOLS");
  ASSERT_EQ(protocols.size(), 1u);
  EXPECT_EQ(static_cast<Atom>(protocols[0]), watcher_->InternAtom("WM_DELETE_WINDOW"));

  ASSERT_TRUE(ws_->ShowWindow(id, platform::ShowMode::Normal));
  ws_->Flush();
  EXPECT_TRUE(watcher_->Viewable(w));
  ws_->DestroyWindow(id);
  bool destroyed = false;
  for (const XEvent& ev : watcher_->TakeEvents())
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == w) destroyed = true;
  EXPECT_TRUE(destroyed);
}

TEST_F(X11WindowTest, WindowTextBeyondLatin1StaysUtf8) {
  const std::string text = "Fen\xC3\xAAtre \xE2\x82\xAC";  // "Fenêtre €": the euro sign has no Latin-1 form
  const Window w = static_cast<Window>(Create({0, 0, 10, 10}, text));
  Atom type = None;
  EXPECT_EQ(watcher_->Text(w, "WM_NAME", &type), text);
  EXPECT_EQ(type, watcher_->InternAtom("UTF8_STRING"));
  EXPECT_EQ(watcher_->Text(w, "_NET_WM_NAME"), text);
  ASSERT_TRUE(ws_->SetText(w, "Caf\xC3\xA9"));
  EXPECT_EQ(watcher_->Text(w, "WM_NAME", &type), "Caf\xE9");
  EXPECT_EQ(type, XA_STRING);
}

TEST_F(X11WindowTest, FontResolutionComesFromTheDesktopResources) {
  struct Case {
    const char* resources;  // null: no RESOURCE_MANAGER
    int dpi;
  } cases[] = {
      {nullptr, 96},
      {"Xft.dpi:\t120\n", 120},
      {"*foreground: black\nXft.dpi: 144.4\nXft.antialias: 1\n", 144},
      {"Xft.antialias: 1\n", 96},
      {"Xft.dpi: lots\n", 96},
  };
  for (const Case& c : cases) {
    watcher_->SetResources(c.resources);
    EXPECT_EQ(ws_->Screen().dpi, c.dpi) << (c.resources ? c.resources : "(none)");
  }
  watcher_->SetResources(nullptr);
}

TEST_F(X11WindowTest, EventsOfTheWindowReachThePump) {
  const platform::WindowId id = Create({20, 30, 200, 100});
  ASSERT_TRUE(ws_->ShowWindow(id, platform::ShowMode::Normal));
  const platform::WindowEvent paint = WaitFor(EventType::Paint, id);
  EXPECT_EQ(paint.rect, (WinRect{0, 0, 200, 100}));

  ASSERT_TRUE(ws_->SetBounds(id, {50, 60, 300, 150}));
  const platform::WindowEvent moved = WaitFor(EventType::Configure, id);
  EXPECT_EQ(moved.rect, (WinRect{50, 60, 300, 150}));

  // The user closes the window through a window manager's button.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = static_cast<Window>(id);
  close.xclient.message_type = watcher_->InternAtom("WM_PROTOCOLS");
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(watcher_->InternAtom("WM_DELETE_WINDOW"));
  XSendEvent(watcher_->dpy(), static_cast<Window>(id), False, NoEventMask, &close);
  XSync(watcher_->dpy(), False);
  EXPECT_EQ(WaitFor(EventType::Close, id).window, id);

  // Nothing else is waiting: the pump says so without blocking.
  ws_->Flush();
  platform::WindowEvent rest;
  while (ws_->NextEvent(rest, false)) {
  }
  EXPECT_FALSE(ws_->NextEvent(rest, false));
  EXPECT_FALSE(ws_->Lost());
}

// Painting on a 24-bit TrueColor and an 8-bit PseudoColor screen: background fill, a
// 24-bit and a palette image, each cut to its clip rectangle.
class X11PaintTest : public ::testing::TestWithParam<int> {
 protected:
  // A screen of the parameter's depth, the window system on it and a second client.
  void SetUp() override {
    server_ = StartXvfb(GetParam(), &why);
    if (!server_) GTEST_SKIP() << "no Xvfb: " << why;
    ws_ = platform::OpenX11WindowSystem(server_->DisplayName().c_str(), &why);
    ASSERT_TRUE(ws_) << why;
    watcher_ = std::make_unique<XObserver>(server_->DisplayName());
  }

  std::string why;
  std::unique_ptr<testsupport::XServer> server_;
  std::unique_ptr<platform::WindowSystem> ws_;
  std::unique_ptr<XObserver> watcher_;
};

TEST_P(X11PaintTest, FillAndImagesStayInsideTheirClip) {
  auto& ws = ws_;
  XObserver& watcher = *watcher_;

  const platform::ScreenFacts facts = ws->Screen();
  EXPECT_EQ(facts.bitsPerPixel, GetParam() == 8 ? 8 : 32);
  EXPECT_EQ(facts.planes, 1);
  EXPECT_EQ(facts.palette, GetParam() == 8);
  EXPECT_EQ(facts.width, 1024);
  EXPECT_FALSE(facts.windowManager);

  platform::WindowParams params;
  params.bounds = {10, 10, 64, 48};
  params.background = {0, 0, 0};
  const platform::WindowId id = ws->CreateWindow(params, &why);
  ASSERT_NE(id, 0u) << why;
  ASSERT_TRUE(ws->ShowWindow(id, platform::ShowMode::Normal));
  ws->Flush();

  // A 24-bit image: red where x < 20, else blue; 40 x 30.
  std::vector<std::uint8_t> rgb(40 * 30 * 3);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = &rgb[(y * 40 + x) * 3];
      p[0] = x < 20 ? 200 : 0;
      p[2] = x < 20 ? 0 : 180;
    }
  platform::ImageRef image{40, 30, 24, 40 * 3, rgb.data(), nullptr, 0};

  // An 8-bit image: index 1 (green) in its upper half, index 2 (yellow) below.
  const RGBColor palette[] = {{0, 0, 0}, {0, 160, 0}, {250, 250, 0}};
  std::vector<std::uint8_t> indices(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) indices[y * 16 + x] = y < 8 ? 1 : 2;
  platform::ImageRef paletted{16, 16, 8, 16, indices.data(), palette, 3};

  {
    auto surface = ws->BeginPaint(id, {0, 0, 64, 48});
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->FillRect({0, 0, 64, 48}, {240, 240, 240}));
    // Placed at (-5, 5), clipped to x < 30: image columns 5..34 show, 35..39 do not.
    EXPECT_TRUE(surface->PutImage(image, -5, 5, {0, 0, 30, 48}));
    EXPECT_TRUE(surface->PutImage(paletted, 40, 20, {40, 20, 64, 8}));
    // Bad images are refused, not read past their end.
    EXPECT_FALSE(surface->PutImage(platform::ImageRef{40, 30, 24, 60, rgb.data(), nullptr, 0}, 0, 0, {0, 0, 64, 48}));
    EXPECT_FALSE(surface->PutImage(platform::ImageRef{16, 16, 8, 16, indices.data(), nullptr, 0}, 0, 0, {0, 0, 64, 48}));
    EXPECT_FALSE(surface->PutImage(platform::ImageRef{16, 16, 16, 32, indices.data(), nullptr, 0}, 0, 0, {0, 0, 64, 48}));
  }
  ws->Flush();

  const Window w = static_cast<Window>(id);
  struct Probe {
    int x, y;
    RGBColor expected;
  } probes[] = {
      {0, 0, {240, 240, 240}},  // above the image
      {0, 5, {200, 0, 0}},      // image column 5: red
      {14, 20, {200, 0, 0}},    // image column 19: red
      {15, 20, {0, 0, 180}},    // image column 20: blue
      {29, 34, {0, 0, 180}},    // image column 34, last row: last column inside the clip
      {30, 20, {240, 240, 240}},  // clipped away
      {10, 35, {240, 240, 240}},  // below the image
      {40, 20, {0, 160, 0}},      // palette image, upper half
      {55, 27, {0, 160, 0}},      // palette image clipped at y < 28
      {45, 28, {240, 240, 240}},  // clipped away below
  };
  for (const Probe& probe : probes)
    EXPECT_EQ(watcher.ColourAt(w, probe.x, probe.y), probe.expected) << "at " << probe.x << "," << probe.y;
}

TEST_P(X11PaintTest, PaletteIndicesPastThePaletteDrawBlack) {
  auto& ws = ws_;
  XObserver& watcher = *watcher_;

  platform::WindowParams params;
  params.bounds = {10, 10, 32, 8};
  params.background = {240, 240, 240};
  const platform::WindowId id = ws->CreateWindow(params, &why);
  ASSERT_NE(id, 0u) << why;
  ASSERT_TRUE(ws->ShowWindow(id, platform::ShowMode::Normal));
  ws->Flush();

  // One row: each index from the table, four pixels wide.
  const RGBColor palette[] = {{0, 160, 0}, {250, 250, 0}};
  struct Column {
    std::uint8_t index;
    RGBColor shown;
  } columns[] = {{0, {0, 160, 0}}, {1, {250, 250, 0}}, {2, {0, 0, 0}}, {255, {0, 0, 0}}, {1, {250, 250, 0}}};
  std::vector<std::uint8_t> indices;
  for (const Column& c : columns) indices.insert(indices.end(), 4, c.index);
  const int width = static_cast<int>(indices.size());
  {
    auto surface = ws->BeginPaint(id, {0, 0, 32, 8});
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->FillRect({0, 0, 32, 8}, {240, 240, 240}));
    EXPECT_TRUE(surface->PutImage(platform::ImageRef{width, 1, 8, width, indices.data(), palette, 2}, 0, 0,
                                  {0, 0, 32, 8}));
  }
  ws->Flush();
  for (std::size_t i = 0; i < std::size(columns); ++i)
    EXPECT_EQ(watcher.ColourAt(static_cast<Window>(id), static_cast<int>(i) * 4 + 1, 0), columns[i].shown)
        << "index " << int{columns[i].index};
}

INSTANTIATE_TEST_SUITE_P(Depths, X11PaintTest, ::testing::Values(24, 8),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

// Cells of the default colour map that a client can still take, taken and given back.
int FreeColourCells(Display* dpy) {
  const Colormap map = DefaultColormap(dpy, DefaultScreen(dpy));
  std::vector<unsigned long> taken;
  unsigned long pixel = 0;
  while (XAllocColorCells(dpy, map, False, nullptr, 0, &pixel, 1)) taken.push_back(pixel);
  if (!taken.empty()) XFreeColors(dpy, map, taken.data(), static_cast<int>(taken.size()), 0);
  XSync(dpy, False);
  return static_cast<int>(taken.size());
}

// On an 8-bit screen a window takes cells of the shared colour map for its colours, or,
// when too few are free, moves to a map of its own; either way the shared map gets every
// cell back when the window goes, while its connection lives on.
TEST(X11WindowColours, SharedCellsGoBackWhenTheWindowIsDestroyed) {
  std::string why;
  auto server = StartXvfb(8, &why);
  if (!server) GTEST_SKIP() << "no Xvfb: " << why;
  auto ws = platform::OpenX11WindowSystem(server->DisplayName().c_str(), &why);
  ASSERT_TRUE(ws) << why;
  XObserver watcher(server->DisplayName());
  Display* dpy = watcher.dpy();
  ASSERT_TRUE(dpy);
  const Colormap shared = DefaultColormap(dpy, DefaultScreen(dpy));

  std::vector<std::uint8_t> indices(8 * 4);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 8);

  struct Case {
    const char* what;
    int leftFree;  // cells the observer leaves free before the window comes; -1: all
    bool ownMap;   // the window ends up with a colour map of its own
  } cases[] = {{"enough shared cells", -1, false}, {"too few: the window moves to a map of its own", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight colours no cell holds yet, and a ninth for the background: none shared with
    // the case before, so that each case takes cells of its own.
    const int shade = static_cast<int>(&c - cases);
    RGBColor palette[8];
    for (int i = 0; i < 8; ++i)
      palette[i] = {static_cast<std::uint8_t>(30 * i + 7 + shade), static_cast<std::uint8_t>(250 - 20 * i),
                    static_cast<std::uint8_t>(11 * i + 90)};
    std::vector<unsigned long> held;
    if (c.leftFree >= 0) {
      const int toHold = FreeColourCells(dpy) - c.leftFree;
      held.resize(static_cast<std::size_t>(std::max(toHold, 0)));
      if (!held.empty()) {
        ASSERT_TRUE(XAllocColorCells(dpy, shared, False, nullptr, 0, held.data(), static_cast<unsigned>(held.size())));
      }
    }
    const int before = FreeColourCells(dpy);
    ASSERT_GT(before, 0);

    platform::WindowParams params;
    params.bounds = {0, 0, 8, 4};
    params.background = {static_cast<std::uint8_t>(201 + shade), 102, 53};
    const platform::WindowId id = ws->CreateWindow(params, &why);
    ASSERT_NE(id, 0u) << why;
    ASSERT_TRUE(ws->ShowWindow(id, platform::ShowMode::Normal));
    {
      auto surface = ws->BeginPaint(id, {0, 0, 8, 4});
      ASSERT_TRUE(surface);
      EXPECT_TRUE(surface->PutImage(platform::ImageRef{8, 4, 8, 8, indices.data(), palette, 8}, 0, 0, {0, 0, 8, 4}));
    }
    ws->Flush();
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, static_cast<Window>(id), &attributes));
    EXPECT_EQ(attributes.colormap != shared, c.ownMap);
    // Moving to its own map, the window gave its shared cells back at once.
    if (c.ownMap)
      EXPECT_EQ(FreeColourCells(dpy), before);
    else
      EXPECT_LT(FreeColourCells(dpy), before);

    ws->DestroyWindow(id);
    EXPECT_EQ(FreeColourCells(dpy), before);
    if (!held.empty()) XFreeColors(dpy, shared, held.data(), static_cast<int>(held.size()), 0);
  }
  EXPECT_FALSE(ws->Lost());
}

TEST(X11WindowLoss, AServerThatGoesAwayIsReportedNotFatal) {
  std::string why;
  auto server = StartXvfb(24, &why);
  if (!server) GTEST_SKIP() << "no Xvfb: " << why;
  auto ws = platform::OpenX11WindowSystem(server->DisplayName().c_str(), &why);
  ASSERT_TRUE(ws) << why;
  platform::WindowParams params;
  params.bounds = {0, 0, 50, 50};
  const platform::WindowId id = ws->CreateWindow(params, &why);
  ASSERT_NE(id, 0u);
  ws->ShowWindow(id, platform::ShowMode::Normal);
  ws->Flush();
  server->Kill();

  platform::WindowEvent event;
  while (ws->NextEvent(event, true)) {
  }
  EXPECT_TRUE(ws->Lost());
  EXPECT_EQ(ws->CreateWindow(params, &why), 0u);
  EXPECT_EQ(why, "X11: the connection to the display was lost");
  EXPECT_FALSE(ws->ShowWindow(id, platform::ShowMode::Normal));
  ws->DestroyWindow(id);
  ws.reset();  // closing a dead connection ends nothing either
}

}  // namespace
