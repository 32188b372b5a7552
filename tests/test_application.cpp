// The application object, forms and the message loop on a real Xvfb server, watched from
// a second client: the show handler runs before the window is mapped, the window's
// place, size and identity, the end of the run, text-height scaling of a read layout,
// the minimised and maximised starts, posted messages, painting, and no display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "classlib/Controls.h"
#include "classlib/Forms.h"
#include "classlib/Streaming.h"
#include "platform/platform.h"
#include "shared_xvfb.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_observer.h"

namespace {

using vcl::Application;

using testsupport::XObserver;

// 0xRRGGBB of what a window shows at (x, y), on a TrueColor screen.
unsigned long Pixel(XObserver& watcher, Window w, int x, int y) {
  // The channels are widened before the shift and packed with red highest, so r 0xFF, g 0, b 0
  // becomes 0xFF0000, the form in which the paint test lists its expected colours.
  const platform::RGBColor colour = watcher.ColourAt(w, x, y);
  return static_cast<unsigned long>(colour.r) << 16 | static_cast<unsigned long>(colour.g) << 8 | colour.b;
}

// Borrowed from the fixture's watcher_: SetUp sets it once the second client is connected and
// TearDown clears it, so handlers can use it without capturing the fixture. It is null when a test
// is skipped.
XObserver* gWatcher = nullptr;

// The main window as the program has it, built in code: borderless at (142, 125), 472 x 240.
class TTestForm : public vcl::TForm {
 public:
  // CreateForm gets this variable by reference. The constructor compares it with its own address
  // to learn whether the variable was filled before the constructor body ran.
  static TTestForm* Instance;
  bool ReferenceSetBeforeConstruction = false;
  int Shows = 0;
  // A test's own code for the show event. It may stay empty. Shows has already been raised when it
  // runs, so the first call sees 1.
  std::function<void(TTestForm&)> WhenShown;

  explicit TTestForm(vcl::TComponent* owner) : TForm(owner) {
    ReferenceSetBeforeConstruction = Instance == this;
    SetLeft(142);
    SetTop(125);
    SetBorderStyle(vcl::bsNone);
    SetCaption("Form1");
    SetClientHeight(240);
    SetClientWidth(472);
    SetPosition(vcl::poDesigned);
    OnShow = [this](vcl::TObject*) {
      ++Shows;
      if (WhenShown) WhenShown(*this);
    };
  }
};
TTestForm* TTestForm::Instance = nullptr;

// Gives each test a reset application, a new program connection and a second client to look at the
// result. The server outlives the single test, so whatever a test leaves on it has to be taken
// back in TearDown.
class ApplicationTest : public testsupport::SharedXvfbTest {
 protected:
  // The x11 platform on the shared server, its window services open.
  static void OpenOnServer() {
    std::string whyNot;
    platform::SetPlatform(platform::OpenX11Platform(Server().DisplayName().c_str(), whyNot));
    // A failed assertion leaves this helper alone, before OpenWindowSystem; it does not end the
    // test that called it.
    ASSERT_EQ(whyNot, "");
    Application->OpenWindowSystem();
  }
  void SetUp() override {
    SharedXvfbTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for here.
    // TearDown still runs after a skip, which is why it checks watcher_ for null.
    if (IsSkipped()) return;
    Application->Reset();
    OpenOnServer();
    watcher_ = std::make_unique<XObserver>(Server().DisplayName());
    ASSERT_TRUE(watcher_->dpy());
    gWatcher = watcher_.get();
    TTestForm::Instance = nullptr;
  }
  void TearDown() override {
    // The application is reset while its platform is still set; the platform goes second.
    Application->Reset();
    platform::SetPlatform(nullptr);
    // Resources are stored on the server, so without this the dpi of the scaling test would reach
    // the tests after it.
    if (watcher_) watcher_->SetResources(nullptr);
    gWatcher = nullptr;
  }

  std::unique_ptr<XObserver> watcher_;
};

TEST_F(ApplicationTest, RunShowsTheMainFormAfterItsShowHandlerAndEndsOnTerminate) {
  Application->Initialize();
  Application->SetTitle("KORVANE");
  Application->Icon().Width = 32;
  Application->Icon().Height = 32;
  // One value per pixel, 32 * 32 = 1024. The icon property checked below puts width and height in
  // front of them, hence 1026 values.
  Application->Icon().Pixels.assign(32 * 32, 0xFF3366CCu);
  Application->UpdateIdentity();

  Application->CreateForm(TTestForm::Instance);
  TTestForm* form = TTestForm::Instance;
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->ReferenceSetBeforeConstruction);
  EXPECT_EQ(Application->MainForm(), form);
  ASSERT_TRUE(form->HandleAllocated());
  // The window exists from CreateForm on but stays hidden until Run. Its id is taken here because
  // the handler needs it and the form is gone after Run.
  const Window w = static_cast<Window>(form->Handle());
  EXPECT_FALSE(form->Visible());

  // Both start with values the checks after Run reject, so the test also fails if the show handler
  // never runs.
  bool viewableDuringShow = true;
  int mapsBeforeShowEnded = -1;
  form->WhenShown = [&](TTestForm& f) {
    viewableDuringShow = gWatcher->Viewable(w);
    mapsBeforeShowEnded = gWatcher->Count(MapNotify, w);
    // The identity the desktop shows, read while the window exists.
    EXPECT_EQ(gWatcher->Text(w, "WM_NAME"), "Form1");
    EXPECT_EQ(gWatcher->Text(w, "WM_ICON_NAME"), "KORVANE");
    EXPECT_EQ(gWatcher->Text(w, "_NET_WM_ICON_NAME"), "KORVANE");
    const std::optional<std::string> wmClass = gWatcher->Text(w, "WM_CLASS");
    ASSERT_TRUE(wmClass.has_value());
    EXPECT_EQ(std::string(wmClass->c_str()), "test_application");  // res_name: the program
    // WM_CLASS holds two strings, each ended by a zero byte. The first, "test_application", has 16
    // characters, so the second starts at offset 17.
    EXPECT_EQ(std::string(wmClass->c_str() + strlen(wmClass->c_str()) + 1), "KORVANE");
    EXPECT_EQ(gWatcher->Longs(w, "_NET_WM_ICON").size(), 2u + 32 * 32);
    const std::vector<long> motif = gWatcher->Longs(w, "_MOTIF_WM_HINTS");
    ASSERT_EQ(motif.size(), 5u);
    // The third of the five Motif values is the decorations field; 0 asks the window manager for
    // no frame, which is how bsNone reaches the desktop.
    EXPECT_EQ(motif[2], 0);
    (void)f;
    Application->Terminate();
    // Terminate leaves the flag alone until the loop meets the request, so this show still
    // completes and the window is mapped, as the event order below requires.
    EXPECT_FALSE(Application->Terminated());  // only posted
  };

  Application->Run();

  EXPECT_TRUE(Application->Terminated());
  EXPECT_FALSE(viewableDuringShow);
  EXPECT_EQ(mapsBeforeShowEnded, 0);
  // From here on form must not be dereferenced. The checks below use w as a plain id in the
  // watcher's recorded events.
  EXPECT_EQ(Application->MainForm(), nullptr);  // destroyed at the end of Run

  // A negative index means the event was not seen. With created at least 0, the chain created <
  // mapped < destroyed proves that all three happened, in this order.
  const int created = watcher_->IndexOf(CreateNotify, w);
  const int mapped = watcher_->IndexOf(MapNotify, w);
  const int destroyed = watcher_->IndexOf(DestroyNotify, w);
  ASSERT_GE(created, 0);
  // The creation event carries the geometry the window was made with, so a window made elsewhere
  // and moved into place later would fail here.
  const XCreateWindowEvent& create = watcher_->Events()[static_cast<std::size_t>(created)].xcreatewindow;
  EXPECT_EQ(create.x, 142);
  EXPECT_EQ(create.y, 125);
  EXPECT_EQ(create.width, 472);
  EXPECT_EQ(create.height, 240);
  EXPECT_LT(created, mapped);
  EXPECT_LT(mapped, destroyed);
}

// No form is made: Run also serves a program that has nothing but messages.
TEST_F(ApplicationTest, PostedMessagesRunInOrderBeforeTheQuitRequest) {
  std::vector<std::string> order;
  Application->PostMessage([&] { order.push_back("A"); });
  // When B runs, D is already waiting; B then asks for the end and adds C behind D. The loop still
  // runs D and C before it obeys the request, which gives A, B, D, C.
  Application->PostMessage([&] {
    order.push_back("B");
    Application->Terminate();
    Application->PostMessage([&] { order.push_back("C"); });
  });
  Application->PostMessage([&] {
    order.push_back("D");
    // D has noted itself before it throws, so it appears in order as well as in errors. That C
    // follows shows that the exception did not end the loop.
    throw vcl::Exception("raised in a message");
  });
  std::vector<std::string> errors;
  Application->OnException = [&](const std::exception& e) { errors.push_back(e.what()); };
  Application->Run();
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D", "C"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"raised in a message"}));
  EXPECT_TRUE(Application->Terminated());
}

// The X11 window services with a quit message of their own, as Windows has WM_QUIT: the
// request comes back from NextEvent once nothing else is waiting.
class WindowsWithOwnQuit final : public platform::WindowSystem {
 public:
  // Takes over the real window services and forwards to them everything except NextEvent and
  // PostQuit.
  explicit WindowsWithOwnQuit(std::unique_ptr<platform::WindowSystem> inner) : inner_(std::move(inner)) {}
  // Both counters are read after Run, to tell that the request went through this class once and
  // came back once.
  int QuitsPosted = 0;
  int QuitsDelivered = 0;

  const char* Name() const override { return inner_->Name(); }
  platform::ScreenFacts Screen() override { return inner_->Screen(); }
  void SetApplication(const platform::AppIdentity& identity) override { inner_->SetApplication(identity); }
  platform::WindowId CreateWindow(const platform::WindowParams& params, std::string* error) override {
    return inner_->CreateWindow(params, error);
  }
  void DestroyWindow(platform::WindowId window) override { inner_->DestroyWindow(window); }
  bool ShowWindow(platform::WindowId window, platform::ShowMode mode) override { return inner_->ShowWindow(window, mode); }
  void HideWindow(platform::WindowId window) override { inner_->HideWindow(window); }
  bool SetBounds(platform::WindowId window, const platform::WinRect& bounds) override {
    return inner_->SetBounds(window, bounds);
  }
  bool SetText(platform::WindowId window, const std::string& text) override { return inner_->SetText(window, text); }
  void Invalidate(platform::WindowId window, const platform::WinRect& area) override { inner_->Invalidate(window, area); }
  bool MinimizeApplication() override { return inner_->MinimizeApplication(); }
  void RestoreApplication() override { inner_->RestoreApplication(); }
  bool NextEvent(platform::WindowEvent& event, bool wait) override {
    // While a quit is pending the inner system is asked without waiting; with nothing queued, a
    // wait could block and the request would never be delivered. Waiting events are returned
    // first, so the quit comes last.
    if (inner_->NextEvent(event, !quit_ && wait)) return true;
    if (!quit_) return false;
    // Cleared before delivery, so one request yields one Quit event and later calls wait again as
    // the caller asks.
    quit_ = false;
    ++QuitsDelivered;
    event = platform::WindowEvent{platform::EventType::Quit, 0, {}};
    return true;
  }
  bool Lost() const override { return inner_->Lost(); }
  // Not forwarded to the inner system. The request is a flag, not a queue: two posts before the
  // next delivery would yield a single Quit.
  bool PostQuit() override {
    ++QuitsPosted;
    quit_ = true;
    return true;
  }
  std::unique_ptr<platform::Surface> BeginPaint(platform::WindowId window, const platform::WinRect& area) override {
    return inner_->BeginPaint(window, area);
  }
  void Flush() override { inner_->Flush(); }

 private:
  std::unique_ptr<platform::WindowSystem> inner_;
  bool quit_ = false;
};

class PlatformWithOwnQuit final : public platform::Platform {
 public:
  explicit PlatformWithOwnQuit(std::shared_ptr<platform::Platform> inner) : inner_(std::move(inner)) {}
  // Not owned: it points into the object OpenWindows hands to its caller and is valid only as long
  // as that caller keeps it. Null until the first successful opening.
  WindowsWithOwnQuit* Opened = nullptr;
  const char* Name() const override { return "own-quit"; }
  platform::DisplaySystem& Display() override { return inner_->Display(); }
  std::unique_ptr<platform::WindowSystem> OpenWindows(std::string* error) override {
    auto inner = inner_->OpenWindows(error);
    // A failed opening passes on as null, with the error text left as the inner platform set it
    // and Opened unchanged.
    if (!inner) return nullptr;
    auto windows = std::make_unique<WindowsWithOwnQuit>(std::move(inner));
    Opened = windows.get();
    return windows;
  }

 private:
  std::shared_ptr<platform::Platform> inner_;
};

TEST_F(ApplicationTest, TerminateUsesTheWindowSystemsOwnQuitRequestAfterPostedMessages) {
  std::string whyNot;
  auto own = std::make_shared<PlatformWithOwnQuit>(platform::OpenX11Platform(Server().DisplayName().c_str(), whyNot));
  ASSERT_EQ(whyNot, "");
  platform::SetPlatform(own);
  Application->OpenWindowSystem();
  // SetUp had already opened window services on the plain platform. A non-null Opened proves that
  // the application asked the new platform for its own.
  ASSERT_NE(own->Opened, nullptr);
  std::vector<std::string> order;
  Application->PostMessage([&] {
    order.push_back("A");
    Application->Terminate();
    // Posted after Terminate, yet expected to run: the quit request is handed out only when
    // nothing else is waiting.
    Application->PostMessage([&] { order.push_back("B"); });
  });
  Application->Run();
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(own->Opened->QuitsPosted, 1);
  EXPECT_EQ(own->Opened->QuitsDelivered, 1);
  EXPECT_TRUE(Application->Terminated());
}

// A layout stream read into a form: ClientWidth, ClientHeight and TextHeight 13, on
// screens of several font resolutions.
class TScaledForm : public vcl::TForm {
  VCL_CLASS(TScaledForm, vcl::TForm)
 public:
  explicit TScaledForm(vcl::TComponent* owner);
};
// The body is empty because the class declares no property of its own; those named in the layout
// belong to the base form.
VCL_PUBLISH(TScaledForm) {}

// Builds the binary form by hand: signature, class name, object name, the properties as name, type
// byte and value, then two zero bytes that close the properties and the children.
std::vector<std::uint8_t> ScaledLayout() {
  std::vector<std::uint8_t> b = {'T', 'P', 'F', '0'};
  // A string is one length byte followed by its characters, so "Form1" becomes 5, F, o, r, m, 1.
  // The single byte limits names to 255 characters.
  auto str = [&](const std::string& s) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  // Low byte first: 472 is 0x01D8 and is written D8 01, 240 is written F0 00.
  auto int16 = [&](const std::string& name, int v) {
    str(name);
    b.push_back(3);  // vaInt16
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  };
  // Holds -128 to 127; -11 is stored as 0xF5. The client sizes need int16, since 240 in one signed
  // byte would read back as -16.
  auto int8 = [&](const std::string& name, int v) {
    str(name);
    b.push_back(2);  // vaInt8
    b.push_back(static_cast<std::uint8_t>(v));
  };
  str("TScaledForm");
  str("Form1");
  int16("ClientHeight", 240);
  int16("ClientWidth", 472);
  int8("Font.Height", -11);
  int8("PixelsPerInch", 96);
  int8("TextHeight", 13);
  b.push_back(0);  // end of properties
  b.push_back(0);  // end of children
  return b;
}

TScaledForm::TScaledForm(vcl::TComponent* owner) : TForm(owner) {
  const auto layout = ScaledLayout();
  // Read in the constructor body, when the base form is complete, so the size is already scaled
  // when CreateForm returns.
  vcl::ReadRootComponent(layout, *this);
}

TEST_F(ApplicationTest, ClientSizeScalesWithTheScreensTextHeight) {
  // Sizes follow the ratio of text heights, rounded to nearest, not the ratio of resolutions. At
  // 120 dpi the text is 16 high against 13 in the layout: 472 * 16 / 13 = 580.9 gives 581 and 240
  // * 16 / 13 = 295.4 gives 295. Scaling by 120 / 96 would give a width of 590.
  struct Case {
    const char* resources;
    int textHeight, width, height;
  } cases[] = {
      {nullptr, 13, 472, 240},
      {"Xft.dpi: 96\n", 13, 472, 240},
      {"Xft.dpi: 120\n", 16, 581, 295},
      {"Xft.dpi: 144\n", 20, 726, 369},
      // Below 1 dpi is no reading: 96, never a form scaled to nothing.
      {"Xft.dpi: 0\n", 13, 472, 240},
      {"Xft.dpi: 0.4\n", 13, 472, 240},
  };
  for (const Case& c : cases) {
    // The program's connection is already open here, from SetUp or the round before, so the new
    // resolution has to take effect without reconnecting.
    watcher_->SetResources(c.resources);
    watcher_->Forget();  // window ids of closed connections come again
    TScaledForm* form = nullptr;
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(vcl::Screen->TextHeight(form->Font()), c.textHeight);
    EXPECT_EQ(form->ClientWidth(), c.width) << (c.resources ? c.resources : "(none)");
    EXPECT_EQ(form->ClientHeight(), c.height) << (c.resources ? c.resources : "(none)");
    // The window is made with the scaled size.
    int created = watcher_->IndexOf(CreateNotify, static_cast<Window>(form->Handle()));
    ASSERT_GE(created, 0);
    EXPECT_EQ(watcher_->Events()[static_cast<std::size_t>(created)].xcreatewindow.width, c.width);
    // Ends the round's form and connection; form is invalid from here. The new connection serves
    // the next round, or TearDown after the last.
    Application->Reset();
    OpenOnServer();
  }
}

// The scaled layout stores no BorderStyle: the form keeps its default, a framed window the
// user may resize.
TEST_F(ApplicationTest, AFormWhoseLayoutSetsNoBorderStyleIsFramedAndSizeable) {
  TScaledForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->BorderStyle(), vcl::bsSizeable);
  const Window w = static_cast<Window>(form->Handle());
  EXPECT_TRUE(watcher_->Longs(w, "_MOTIF_WM_HINTS").empty());  // no request to drop the frame
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(watcher_->dpy(), w, &hints, &supplied));
  // The flags say which size fields count. A window manager is told of a fixed size through equal
  // minimum and maximum sizes, so neither may be supplied.
  EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), 0);  // no fixed size
  EXPECT_EQ(hints.flags & (USSize | PSize), USSize | PSize);
}

TEST_F(ApplicationTest, AShowHandlerThatHidesItsFormKeepsTheWindowOffTheScreen) {
  Application->CreateForm(TTestForm::Instance);
  TTestForm* form = TTestForm::Instance;
  const Window w = static_cast<Window>(form->Handle());
  int shows = 0;
  form->WhenShown = [&](TTestForm& f) {
    ++shows;
    // Hides the form from inside the event that announces it, before the window is mapped. Run has
    // to notice this when the handler returns and leave out the mapping.
    f.Hide();
    Application->Terminate();
  };
  Application->Run();
  EXPECT_EQ(shows, 1);
  // Closing the program's connection waits until the server has taken all it sent.
  Application->Reset();
  platform::SetPlatform(nullptr);
  // Checking that something did not happen needs the server to be finished: counted earlier, a map
  // request still on its way would be missed and the test would pass wrongly.
  EXPECT_EQ(watcher_->Count(MapNotify, w), 0);
}

TEST_F(ApplicationTest, MinimisedStartShowsTheMainFormOnlyWhenRestored) {
  Application->SetStartShowState(vcl::TStartShowState::MinimizedNoActivate);
  Application->CreateForm(TTestForm::Instance);
  TTestForm* form = TTestForm::Instance;
  const Window w = static_cast<Window>(form->Handle());
  // Not reached until the message below restores the application. Since Terminate is called here,
  // a form that is never shown would keep Run from ending.
  form->WhenShown = [&](TTestForm&) {
    EXPECT_FALSE(gWatcher->Viewable(w));
    Application->Terminate();
  };
  bool checkedWhileMinimised = false;
  // Runs inside the loop, after the minimised start has been carried out, and so sees the state a
  // user would find.
  Application->PostMessage([&] {
    checkedWhileMinimised = true;
    EXPECT_TRUE(Application->Minimized());
    EXPECT_EQ(form->Shows, 0);
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(gWatcher->Count(MapNotify, w), 0);
    Application->Restore();  // the user restores the application
    EXPECT_FALSE(Application->Minimized());
    // Already 1 on return: Restore calls the show handler directly instead of posting it.
    EXPECT_EQ(form->Shows, 1);
  });
  Application->Run();
  EXPECT_TRUE(checkedWhileMinimised);
  EXPECT_GE(watcher_->IndexOf(MapNotify, w), 0);
}

TEST_F(ApplicationTest, MaximisedStartShowsTheMainFormOverTheScreen) {
  Application->SetStartShowState(vcl::TStartShowState::Maximized);
  Application->CreateForm(TTestForm::Instance);
  TTestForm* form = TTestForm::Instance;
  const Window w = static_cast<Window>(form->Handle());
  std::vector<long> state;
  form->WhenShown = [&](TTestForm& f) {
    EXPECT_EQ(f.WindowState(), vcl::wsMaximized);  // set before the window is visible
    EXPECT_FALSE(gWatcher->Viewable(w));
    // Read by a message because the handler runs before the window is visible, and after Run the
    // window is gone. Posted messages run before the end, so the order with Terminate does no
    // harm.
    Application->PostMessage([&] { state = gWatcher->Longs(w, "_NET_WM_STATE"); });
    Application->Terminate();
  };
  Application->Run();
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(static_cast<Atom>(state[0]), watcher_->InternAtom("_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_EQ(static_cast<Atom>(state[1]), watcher_->InternAtom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  // No window manager runs: the window itself covers the screen before it is mapped.
  const int mapped = watcher_->IndexOf(MapNotify, w);
  const int configured = watcher_->IndexOf(ConfigureNotify, w);
  ASSERT_GE(configured, 0);
  // The resize has to come before the mapping, or the window would first appear at its designed
  // 472 x 240.
  EXPECT_LT(configured, mapped);
  const XConfigureEvent& configure = watcher_->Events()[static_cast<std::size_t>(configured)].xconfigure;
  EXPECT_EQ(configure.x, 0);
  EXPECT_EQ(configure.y, 0);
  EXPECT_EQ(configure.width, 1024);
  EXPECT_EQ(configure.height, 768);
}

// A control that paints itself red, for the paint path of the form.
class TRedBox : public vcl::TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  // Called after the fill at each painting; may be empty.
  std::function<void()> Painted;
  void Paint(vcl::TCanvas& canvas) override {
    canvas.Brush().Color = vcl::clRed;
    canvas.FillRect(vcl::Rect(-100, -100, 1000, 1000));  // clipped to the control
    if (Painted) Painted();
  }
};

TEST_F(ApplicationTest, PaintFillsTheBackgroundThenEachControlInsideItsRectangle) {
  Application->CreateForm(TTestForm::Instance);
  TTestForm* form = TTestForm::Instance;
  // The form given to the constructor owns the control and frees it, so there is no delete here.
  // SetParent is a separate step that places it inside the form.
  auto* box = new TRedBox(form);
  box->SetParent(form);
  // Right and bottom edges are exclusive: the box covers x 10 to 59 and y 10 to 39.
  box->SetBounds(10, 10, 50, 30);
  auto* image = new vcl::TImage(form);
  image->SetParent(form);
  // Lies over the whole form, box included, and was added after it. The red pixels expected below
  // therefore also show that an image without a picture leaves what is under it alone.
  image->SetAlign(vcl::alClient);
  EXPECT_EQ(image->BoundsRect(), vcl::Rect(0, 0, 472, 240));

  const Window w = static_cast<Window>(form->Handle());
  std::vector<unsigned long> pixels;
  form->WhenShown = [&](TTestForm&) {};
  // Once the box has painted, read the window from the other client, then end.
  bool scheduled = false;
  box->Painted = [&] {
    // The box may be painted more than once; without the guard each painting would add six more
    // pixels and the comparison would fail.
    if (scheduled) return;
    scheduled = true;
    Application->PostMessage([&pixels, w] {
      // Xlib collects requests before sending them. Unless they are sent now, the other client
      // could read the window before the drawing reaches the server.
      Application->WindowSystem().Flush();
      // One point outside the box, its first and last pixel, the neighbours just past its right
      // and bottom edges, and the last pixel of the form.
      for (auto [x, y] : {std::pair{5, 5}, {10, 10}, {59, 39}, {60, 39}, {59, 40}, {471, 239}})
        pixels.push_back(Pixel(*gWatcher, w, x, y));
      Application->Terminate();
    });
  };
  Application->Run();
  EXPECT_EQ(pixels, (std::vector<unsigned long>{0xF0F0F0, 0xFF0000, 0xFF0000, 0xF0F0F0, 0xF0F0F0, 0xF0F0F0}));
}

// Forms whose destroy handlers throw, destroyed at the end of the run, by a reset of the
// application and one by one: each error reaches the application's handler like any
// handler's error, every form is still destroyed, and the process goes on.
TEST_F(ApplicationTest, ThrowingDestroyHandlersReachTheApplicationsHandler) {
  enum class Ending { RunEnds, Reset, OneByOne };
  const struct {
    const char* what;
    Ending ending;
  } cases[] = {{"the run ends", Ending::RunEnds}, {"the application is reset", Ending::Reset},
               {"each form destroyed by itself", Ending::OneByOne}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> errors;
    // Set anew in each round because it refers to that round's own errors.
    Application->OnException = [&](const std::exception& e) { errors.push_back(e.what()); };
    TTestForm* second = nullptr;
    Application->CreateForm(TTestForm::Instance);
    // Goes into a variable of its own, so Instance keeps pointing to the first form, which is the
    // main form.
    Application->CreateForm(second);
    TTestForm* main = TTestForm::Instance;
    main->OnDestroy = [](vcl::TObject*) { throw vcl::Exception("main form: cannot save"); };
    // A standard exception here and a library one above: both have to arrive at the same handler.
    second->OnDestroy = [](vcl::TObject*) { throw std::runtime_error("second form: cannot save"); };
    switch (c.ending) {
      case Ending::RunEnds:
        main->WhenShown = [](TTestForm&) { Application->Terminate(); };
        Application->Run();
        break;
      case Ending::Reset:
        Application->Reset();
        break;
      case Ending::OneByOne:
        // The second form goes first by hand, to match the order the other two endings produce
        // themselves.
        for (TTestForm* form : {second, main}) {
          form->BeforeDestruction();
          delete form;
        }
        break;
    }
    // The last created goes first.
    EXPECT_EQ(errors, (std::vector<std::string>{"second form: cannot save", "main form: cannot save"}));
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
    Application->Reset();
    OpenOnServer();
  }
}

class TFailingForm : public vcl::TForm {
 public:
  static TFailingForm* Instance;
  // Static because the object does not survive its constructor; the finding has to be kept outside
  // it.
  static bool SawReference;
  explicit TFailingForm(vcl::TComponent* owner) : TForm(owner) {
    SawReference = Instance == this;
    throw std::runtime_error("layout unreadable");
  }
};
TFailingForm* TFailingForm::Instance = nullptr;
bool TFailingForm::SawReference = false;

TEST_F(ApplicationTest, AFormWhoseConstructionFailsLeavesNothingBehind) {
  // The variable is filled before construction, as SawReference shows, so CreateForm has to set it
  // back to null when the constructor throws, or the caller would keep a pointer to a destroyed
  // form.
  EXPECT_THROW(Application->CreateForm(TFailingForm::Instance), std::runtime_error);
  EXPECT_TRUE(TFailingForm::SawReference);
  EXPECT_EQ(TFailingForm::Instance, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
}

// Uses no fixture, since it needs no server; it therefore resets the application and the platform
// itself, before each case and at the end.
TEST(ApplicationDisplay, NoDisplayIsAClearError) {
  const char* saved = getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards saved is only
  // compared with null, to tell an unset DISPLAY from an empty one.
  const std::string savedDisplay = saved ? saved : "";
  struct Case {
    const char* display;
    std::string message;
  } cases[] = {
      {":9921", "X11: cannot open display \":9921\""},
      {nullptr, "X11: cannot open display (DISPLAY is not set)"},
  };
  for (const Case& c : cases) {
    Application->Reset();
    platform::SetPlatform(nullptr);  // chosen again, for this DISPLAY
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    try {
      Application->Initialize();
      ADD_FAILURE() << "Initialize opened a display";
    } catch (const vcl::EWindowSystemError& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
    // A failed start must not leave the window system marked as open.
    EXPECT_FALSE(Application->WindowSystemOpen());
  }
  if (saved)
    setenv("DISPLAY", savedDisplay.c_str(), 1);
  else
    unsetenv("DISPLAY");
  Application->Reset();
  platform::SetPlatform(nullptr);
}

}  // namespace
