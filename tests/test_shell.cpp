// Unit1 in process: the program's icon as the application loads it, the character
// pictures icons are made from, and the real TForm1 read from its layout on a dummy Xorg
// server, with its identity seen from a second client and under each start show state.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Unit1.h"
#include "classlib/Forms.h"
#include "classlib/Graphics.h"
#include "classlib/Resources.h"
#include "icon_text.h"
#include "platform/platform.h"
#include "platform/scripted_display.h"
#include "program_screen.h"
#include "scripted_screen.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include "x_observer.h"

namespace {

using testsupport::ScreenMode;
using testsupport::XObserver;
using vcl::Application;

TEST(MainIcon, IsA32By32PictureInTheLegendsColours) {
  vcl::TIcon icon;
  ASSERT_TRUE(icon.LoadFromResourceData(vcl::LoadResource("MAINICON")));
  ASSERT_EQ(icon.Width, 32);
  ASSERT_EQ(icon.Height, 32);
  struct Pixel {
    int x, y;
    std::uint32_t argb;
  } pixels[] = {
      {0, 0, 0x00000000u},    // '.' transparent corner
      {2, 2, 0xFF3C3F44u},    // '#' the monitor's frame
      {4, 4, 0xFF1F5FAFu},    // 'b' the screen
      {8, 6, 0xFFFFFFFFu},    // 'w' the letter
      {4, 22, 0xFF7FB2E5u},   // 'l' the screen's lower edge
      {13, 25, 0xFF9EA2A8u},  // 's' the stand
      {31, 31, 0x00000000u},  // last pixel: rows run from the top
  };
  for (const Pixel& p : pixels)
    EXPECT_EQ(icon.Pixels[static_cast<std::size_t>(p.y * 32 + p.x)], p.argb) << p.x << "," << p.y;
}

TEST(IconText, ParsesRowsAndSkipsComments) {
  const icontext::Icon icon = icontext::Parse("# a comment\n#\r\n.#w\r\nbls\n\n");
  EXPECT_EQ(icon.width, 3);
  EXPECT_EQ(icon.height, 2);
  EXPECT_EQ(icon.argb, (std::vector<std::uint32_t>{0x00000000u, 0xFF3C3F44u, 0xFFFFFFFFu, 0xFF1F5FAFu,
                                                   0xFF7FB2E5u, 0xFF9EA2A8u}));
  EXPECT_EQ(icontext::Serialize(icon),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x3F, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xAF, 0x5F, 0x1F, 0xFF, 0xE5, 0xB2, 0x7F, 0xFF, 0xA8, 0xA2, 0x9E, 0xFF}));
}

TEST(IconText, RejectsWhatIsNoPicture) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"..\n.x\n", "line 2: column 2: 'x' is not in the legend"},
      {"# legend\n...\n..\n", "line 3: 2 pixels, the first row has 3"},
      {"# only a comment\n\n", "no pixel rows"},
      {"", "no pixel rows"},
      {std::string(1025, '.') + "\n", "line 1: wider than 1024 pixels"},
  };
  for (const Case& c : cases) {
    try {
      icontext::Parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// A layout whose display-mode component carries another name leaves Form1.ZrResolution1
// unset (the layout fuzzer's first find): showing the window must fail with a message
// naming the component, which the program prints, instead of crashing in FormShow.
TEST(MainWindowLayout, ShowingAWindowWhoseLayoutLacksTheComponentFailsClearly) {
  unsetenv("DISPLAY");  // reading a layout asks the screen for its font size: no desktop
  platform::SetPlatform(platform::ScriptedPlatform(testsupport::ScriptedScreen(
      1024, 768, 32,
      {platform::MakeDevMode(1024, 768, 32), platform::MakeDevMode(800, 600, 32), platform::MakeDevMode(640, 480, 32)})));
  const auto original = vcl::LoadResource("TFORM1");
  std::vector<std::uint8_t> renamed(original.begin(), original.end());
  const std::string name = "\x0DZrResolution1";
  const auto at = std::search(renamed.begin(), renamed.end(), name.begin(), name.end());
  ASSERT_NE(at, renamed.end());
  at[name.size() - 1] = '2';
  vcl::RegisterResource("TFORM1", renamed);
  {
    TForm1 form(nullptr);
    EXPECT_EQ(form.ZrResolution1, nullptr);
    ASSERT_NE(form.FindComponent("ZrResolution2"), nullptr);
    try {
      form.Show();
      ADD_FAILURE() << "shown";
    } catch (const vcl::Exception& error) {
      EXPECT_EQ(error.Message(), "Form1 has no ZrResolution1: its layout names no such component");
    }
  }
  vcl::RegisterResource("TFORM1", original);
  platform::SetPlatform(nullptr);
}

// The real main window on a dummy Xorg listing 1024x768 (the start), 800x600 and 640x480.
class Form1OnXorgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testsupport::XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
    if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    screen_ = testsupport::ProgramScreen::Open(server_->DisplayName());
    ASSERT_NE(screen_, nullptr);
    watcher_ = &screen_->Watcher();
  }
  void TearDown() override { screen_.reset(); }

  // The program body up to Run.
  void CreateMainForm() {
    Application->Initialize();
    Application->SetTitle("KORVANE");
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    Application->WindowSystem().Flush();
  }
  ScreenMode Screen() const { return testsupport::QueryScreenMode(server_->DisplayName()); }
  // One item of a text property; lists of texts (WM_CLASS) separate their items with NULs.
  std::string Text(Window w, const char* property, int item = 0) {
    std::vector<std::string> items(1);
    for (char c : watcher_->Text(w, property).value_or("")) {
      if (c == '\0')
        items.emplace_back();
      else
        items.back().push_back(c);
    }
    return item < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(item)] : "";
  }

  std::unique_ptr<testsupport::XServer> server_;
  std::unique_ptr<testsupport::ProgramScreen> screen_;
  XObserver* watcher_ = nullptr;
};

TEST_F(Form1OnXorgTest, TheLayoutBuildsTheHiddenTitleWindowAfterTheFirstSwitch) {
  CreateMainForm();
  // Fields named by the layout, and the first switch made while the window is hidden.
  ASSERT_NE(Form1->ZrResolution1, nullptr);
  ASSERT_NE(Form1->Image1, nullptr);
  EXPECT_EQ(Form1->ZrResolution1->Mode(), "800x600 32 b");
  EXPECT_EQ(Form1->Image1->BoundsRect(), vcl::Rect(0, 0, 472, 240));
  EXPECT_EQ(Screen(), (ScreenMode{800, 600, 53, 32}));
  const Window w = static_cast<Window>(Form1->Handle());
  EXPECT_FALSE(watcher_->Mapped(w));

  // The identity a desktop shows for the window and its taskbar entry.
  EXPECT_EQ(Text(w, "WM_NAME"), "Form1");
  EXPECT_EQ(Text(w, "WM_CLASS", 1), "KORVANE");
  EXPECT_EQ(Text(w, "WM_ICON_NAME"), "KORVANE");
  const std::vector<long> motif = watcher_->Longs(w, "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[2], 0);  // no decorations
  const std::vector<long> icon = watcher_->Longs(w, "_NET_WM_ICON");
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32);
  EXPECT_EQ(icon[1], 32);
  EXPECT_EQ(static_cast<std::uint32_t>(icon[2 + 4 * 32 + 4]), 0xFF1F5FAFu);

  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(Screen(), (ScreenMode{640, 480, 43, 32}));
}

TEST_F(Form1OnXorgTest, MinimisedStartSwitchesTo640x480OnlyWhenRestored) {
  Application->SetStartShowState(vcl::TStartShowState::MinimizedNoActivate);
  CreateMainForm();
  const Window w = static_cast<Window>(Form1->Handle());
  bool checked = false;
  Application->PostMessage([&] {
    checked = true;
    EXPECT_TRUE(Application->Minimized());
    EXPECT_FALSE(watcher_->Mapped(w));
    EXPECT_EQ(Screen(), (ScreenMode{800, 600, 53, 32}));
    Application->Restore();  // the user restores the application: FormShow runs now
    EXPECT_EQ(Screen(), (ScreenMode{640, 480, 43, 32}));
  });
  Application->Run();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Screen(), (ScreenMode{640, 480, 43, 32}));
}

TEST_F(Form1OnXorgTest, MaximisedStartShowsTheWindowMaximisedAndEndsAsUsual) {
  Application->SetStartShowState(vcl::TStartShowState::Maximized);
  CreateMainForm();
  const Window w = static_cast<Window>(Form1->Handle());
  std::optional<vcl::TWindowState> stateWhenShown;
  const vcl::TNotifyEvent formShow = Form1->OnShow;
  ASSERT_TRUE(formShow);
  Form1->OnShow = [&](vcl::TObject* sender) {
    stateWhenShown = Form1->WindowState();
    formShow(sender);
  };
  Application->Run();
  EXPECT_EQ(stateWhenShown, vcl::wsMaximized);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Screen(), (ScreenMode{640, 480, 43, 32}));
  // The window was moved to the screen's corner, to cover it, before it was mapped (no
  // window manager runs here).
  std::optional<XConfigureEvent> configured;
  bool mappedAfter = false;
  for (const XEvent& ev : watcher_->Events()) {
    if (ev.type == ConfigureNotify && ev.xconfigure.window == w && !configured) configured = ev.xconfigure;
    if (ev.type == MapNotify && ev.xmap.window == w) mappedAfter = configured.has_value();
  }
  ASSERT_TRUE(configured.has_value());
  EXPECT_EQ(configured->x, 0);
  EXPECT_EQ(configured->y, 0);
  // It covers the screen as it is once the show handler switched it, not as it was.
  EXPECT_EQ(configured->width, 640);
  EXPECT_EQ(configured->height, 480);
  EXPECT_TRUE(mappedAfter);
}

}  // namespace
