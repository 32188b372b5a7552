// The korvane program end to end: one dummy Xorg server per case with an exact mode
// list, and a second client, connected before korvane starts, that records every screen
// size change (RandR) and the life of korvane's window (create, map, destroy) in the
// order the server saw them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "x_relay.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "screen_story.h"

namespace {

using testsupport::ModeSpec;
using testsupport::ProgramRun;
using testsupport::ScreenMode;
using testsupport::XServer;

// Runs korvane with DISPLAY set to display (unset when nullopt) and waits for it.
ProgramRun RunKorvane(const std::optional<std::string>& display) {
  return testsupport::RunProgramOnDisplay({KORVANE_PATH}, display);
}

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
  testsupport::ScreenStory observer(server->DisplayName());
  ASSERT_TRUE(observer.Connected());
  if (c.resources) observer.SetResources(c.resources);

  const ProgramRun r = RunKorvane(server->DisplayName());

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
    const ProgramRun r = RunKorvane(c.display);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Something at the display's address that accepts the connection and never answers.
TEST(KorvaneMuteServer, GivesUpAfterTheBoundWithOneLineAndExitOne) {
  std::string why;
  const auto mute = testsupport::XRelay::Mute(&why);
  ASSERT_TRUE(mute) << why;
  const testsupport::ScopedEnvironmentVariable bound("KORVANE_CONNECT_TIMEOUT", "1");
  const ProgramRun r = RunKorvane(mute->DisplayName());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "korvane: X11: display \"" + mute->DisplayName() + "\" did not answer within 1 s\n");
}

// Its connection is closed on the way out, not left for the end of the process to drop:
// valgrind lists every descriptor still open at exit.
TEST(KorvaneExit, ClosesItsConnectionToTheDisplay) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#else
  if (testsupport::RunProgram({"valgrind", "--version"}).status != 0) GTEST_SKIP() << "valgrind is not installed";
  std::string why;
  const auto server = XServer::StartDummy({k1024, k800, k640}, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  const ProgramRun r =
      testsupport::RunProgramOnDisplay({"valgrind", "-q", "--track-fds=yes", KORVANE_PATH}, server->DisplayName());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("FILE DESCRIPTORS:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("socket"), std::string::npos) << r.err;
#endif
}

// A server that stops answering once korvane holds the grab for its first switch: the wait
// is bounded like the connection's, and another client can use the server afterwards.
TEST(KorvaneStalledServer, TimesOutUnderTheGrabAndFreezesNobody) {
  std::string why;
  const auto server = XServer::StartDummy({k1024, k800, k640}, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  const auto relay = testsupport::XRelay::StallAfterWriteOf(
      server->DisplayName(), [](const std::vector<std::uint8_t>& request, bool) { return request[0] == 36; }, &why);
  ASSERT_TRUE(relay) << why;
  const testsupport::ScopedEnvironmentVariable bound("KORVANE_CONNECT_TIMEOUT", "1");
  const ProgramRun r = RunKorvane(relay->DisplayName());
  EXPECT_EQ(r.status, 1);
  const std::string err = r.err.substr(0, r.err.find("-----"));  // less a sanitizer's notes on suppressed leaks
  // A silence is no lost connection.
  EXPECT_EQ(err.find("lost"), std::string::npos) << r.err;
  // The last line is the program's, whichever part of it met the silence first.
  const std::size_t last = err.rfind('\n', err.size() - 2);
  const std::string lastLine = err.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_TRUE(lastLine.starts_with("korvane: ") &&
              lastLine.ends_with("timed out waiting for display '" + relay->DisplayName() + "'\n"))
      << r.err;
  EXPECT_EQ(testsupport::QueryScreenMode(server->DisplayName()), (ScreenMode{1024, 768, 47, 32}));
}

// A display name whose screen is not one the server has is no display to open.
TEST(KorvaneNoSuchScreen, CannotOpenTheDisplayAndExitsOne) {
  std::string why;
  const auto server = XServer::StartDummy({k1024, k800, k640}, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  for (const char* screen : {".-1", ".-100000", ".1"}) {
    const std::string display = server->DisplayName() + screen;
    SCOPED_TRACE(display);
    const ProgramRun r = RunKorvane(display);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane: X11: cannot open display \"" + display + "\"\n");
  }
  EXPECT_EQ(testsupport::QueryScreenMode(server->DisplayName()), (ScreenMode{1024, 768, 47, 32}));
}

// The connection cut at points spread over what the server says after the opening: the
// window cannot be shown any more, whether the switches happened or not.
TEST(KorvaneCutOff, ALostDisplayEndsWithOneAndSaysSo) {
  std::string why;
  const auto server = XServer::StartDummy({k1024, k800, k640}, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  auto reset = [&] {
    return testsupport::RunProgramOnDisplay({"xrandr", "--output", "DUMMY0", "--mode", "1024x768_47", "--fb", "1024x768"},
                                            server->DisplayName()).status == 0;
  };
  std::size_t opening = 0, whole = 0;
  {
    const auto relay = testsupport::XRelay::Forward(server->DisplayName(), testsupport::XRelay::kNoCut, &why);
    ASSERT_TRUE(relay) << why;
    Display* dpy = XOpenDisplay(relay->DisplayName().c_str());
    ASSERT_NE(dpy, nullptr);
    opening = relay->ServerBytes();
    XCloseDisplay(dpy);
    const ProgramRun r = RunKorvane(relay->DisplayName());
    ASSERT_EQ(r.status, 0) << r.err;
    whole = relay->ServerBytes() - opening;
  }
  ASSERT_GT(whole, opening + 16);
  // Cuts around the end of the opening, where RandR is set up (the keyboard extension's
  // last hundred bytes of the measured opening are korvane's RandR set-up): the program
  // ends with one line of its own, and without a memory error under the sanitizers.
  for (std::size_t cut = opening - 160; cut <= opening + 160; cut += 8) {
    const auto relay = testsupport::XRelay::Forward(server->DisplayName(), cut, &why);
    ASSERT_TRUE(relay) << why;
    SCOPED_TRACE(::testing::Message() << "cut after " << cut << " of " << opening << " bytes to open");
    const ProgramRun r = RunKorvane(relay->DisplayName());
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string err = r.err.substr(0, r.err.find("-----"));  // less a sanitizer's notes on suppressed leaks
    const std::size_t last = err.rfind('\n', err.size() - 2);
    const std::string lastLine = err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_TRUE(lastLine.starts_with("korvane: ") && lastLine.find("lost") != std::string::npos) << r.err;
  }
  int lost = 0;
  constexpr int kCuts = 32;
  for (int step = 0; step < kCuts; ++step) {
    ASSERT_TRUE(reset());
    const std::size_t cut = opening + 1 + (whole - opening - 1) * static_cast<std::size_t>(step) / kCuts;
    const auto relay = testsupport::XRelay::Forward(server->DisplayName(), cut, &why);
    ASSERT_TRUE(relay) << why;
    SCOPED_TRACE(::testing::Message() << "cut after " << cut << " of " << whole << " bytes");
    const ProgramRun r = RunKorvane(relay->DisplayName());
    // A cut among the last bytes may come after the program has ended: then it saw nothing.
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    ++lost;
    EXPECT_EQ(r.status, 1) << r.err;
    // The last line says so, whichever part of the program met the loss first.
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string lastLine = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_TRUE(lastLine.starts_with("korvane: ") &&
                (lastLine.ends_with(" was lost\n") || lastLine.find(": lost the connection to display") != std::string::npos))
        << r.err;
  }
  EXPECT_GT(lost, kCuts / 2);
}

}  // namespace
