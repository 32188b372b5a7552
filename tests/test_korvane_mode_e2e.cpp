// The korvane-mode program end to end against a real Xorg server (dummy driver), whose
// state is read back by a separate client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "test_files.h"
#include "x_relay.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

// The wayland candidate comes first where the build has it, and says its line before x11's;
// these tests run outside any Wayland session.
#ifdef KORVANE_HAVE_WAYLAND
const std::string kNoWayland = "korvane-mode: wayland: WAYLAND_DISPLAY is not set\n";
const std::string kWaylandNotTried = "other: wayland: not tried: KORVANE_PLATFORM=none\n";
const std::string kKnownWayland = "wayland, kde, ";  // kde by name only, never tried unasked
#else
const std::string kNoWayland;
const std::string kWaylandNotTried;
const std::string kKnownWayland;
#endif

using testsupport::ModeSpec;
using testsupport::ProgramRun;
using testsupport::QueryModeList;
using testsupport::QueryScreenMode;
using testsupport::ScreenMode;
using testsupport::XRelay;
using testsupport::XServer;

// The tests run without a session bus (tests/CMakeLists.txt): gnome, tried first, says so.
#ifdef KORVANE_HAVE_GNOME
const std::string kGnomeLine = "korvane-mode: gnome: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)\n";
const std::string kKnownGnome = "gnome, ";
const std::string kGnomeNotTried = "other: gnome: not tried: KORVANE_PLATFORM=none\n";
#else
const std::string kGnomeLine;
const std::string kKnownGnome;
const std::string kGnomeNotTried;
#endif
// Every candidate tried before x11, in the table's order: their lines, their "not tried"
// lines under KORVANE_PLATFORM=none, and the known names.
const std::string kEarlier = kGnomeLine + kNoWayland;
const std::string kEarlierNotTried = kGnomeNotTried + kWaylandNotTried;
const std::string kKnown = kKnownGnome + kKnownWayland + "x11, none";

// Runs korvane-mode with these arguments and DISPLAY set to display (unset when nullopt).
ProgramRun RunKorvaneMode(const std::vector<std::string>& args, const std::optional<std::string>& display) {
  std::vector<std::string> argv = {KORVANE_MODE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgramOnDisplay(argv, display);
}

class KorvaneModeOnXorgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
    if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  }
  ProgramRun Run(const std::vector<std::string>& args) { return RunKorvaneMode(args, server_->DisplayName()); }
  ScreenMode Screen() const { return QueryScreenMode(server_->DisplayName()); }

  std::unique_ptr<XServer> server_;
};

TEST_F(KorvaneModeOnXorgTest, ListShowsTheServersModesAndMarksTheCurrentOne) {
  const std::vector<ModeSpec> modes = QueryModeList(server_->DisplayName());
  ASSERT_EQ(modes.size(), 3u) << server_->LogTail();
  std::string expected;
  for (const ModeSpec& m : modes) {
    expected += std::to_string(m.width) + "x" + std::to_string(m.height) + " 32 b\t" +
                std::to_string(m.refresh) + ".00";
    // The first mode of the monitor's configuration is the one it prefers.
    if (m.width == 1024) expected += "\t*+";
    expected += "\n";
  }
  const ProgramRun r = Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(KorvaneModeOnXorgTest, SetSwitchesTheServerAndCurrentFollows) {
  ProgramRun r = Run({"current"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1024x768 32 b\n");

  r = Run({"set", "800 x 600  32 bits"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800x600 32 b\n");
  EXPECT_EQ(Screen(), (ScreenMode{800, 600, 53, 32}));

  r = Run({"current"});
  EXPECT_EQ(r.out, "800x600 32 b\n");
}

// Outputs that show nothing, as another client left them: the display output switched off
// (its screen keeps a size that a listed mode has), or a primary output with no mode.
TEST(KorvaneModeOutputsShowingNothing, NoModeIsClaimedAndASwitchLightsTheDisplay) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> otherClient;  // xrandr runs, in order
    const char* current;                                // what `current` prints
    const char* set;
    ScreenMode after;  // what the connected output shows after `set`
  };
  const Case cases[] = {
      {"output off, screen 800x600",
       {{"--output", "DUMMY0", "--off"}, {"--fb", "800x600"}},
       "\n",
       "800x600 32 b",
       {800, 600, 53, 32}},
      {"primary without modes", {{"--output", "DUMMY1", "--primary"}}, "1024x768 32 b\n", "640x480 32 b", {640, 480, 43, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    auto server = XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
    if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    for (const std::vector<std::string>& args : c.otherClient) {
      std::vector<std::string> argv = {"xrandr"};
      argv.insert(argv.end(), args.begin(), args.end());
      const ProgramRun xrandr = testsupport::RunProgramOnDisplay(argv, server->DisplayName());
      ASSERT_EQ(xrandr.status, 0) << xrandr.err;
    }
    ProgramRun r = RunKorvaneMode({"current"}, server->DisplayName());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.current);
    r = RunKorvaneMode({"list"}, server->DisplayName());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string starred;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = r.out.substr(at, end - at);
      if (line.ends_with("\t*") || line.ends_with("\t*+")) starred += line.substr(0, line.find('\t')) + "\n";
    }
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(starred, std::string(c.current) == "\n" ? "" : c.current);
    r = RunKorvaneMode({"set", c.set}, server->DisplayName());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.set) + "\n");
    EXPECT_EQ(testsupport::QueryOutputMode(server->DisplayName(), "DUMMY0"), c.after);
  }
}

// korvane-mode with its streams closed or full, run through sh, which sets them up; a bound
// ends a run that would hang.
ProgramRun RunKorvaneModeRedirected(const std::string& redirect, const std::vector<std::string>& args,
                                    const std::optional<std::string>& display) {
  std::vector<std::string> argv = {"timeout", "60", "sh", "-c", "exec \"$0\" \"$@\" " + redirect, KORVANE_MODE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgramOnDisplay(argv, display);
}

TEST_F(KorvaneModeOnXorgTest, ClosedOrFullStandardStreamsNeverReachTheDisplay) {
  const std::string full = "korvane-mode: cannot write to standard output\n";
  struct Case {
    const char* redirect;
    std::vector<std::string> args;
    int status;
    const char* out;
    std::string err;
    ScreenMode after;
  };
  const Case cases[] = {
      {">&-", {"list"}, 0, "", "", {1024, 768, 47, 32}},
      {">&-", {"current"}, 0, "", "", {1024, 768, 47, 32}},
      {">&-", {"set", "800x600 32 b"}, 0, "", "", {800, 600, 53, 32}},
      {"2>&-", {"set", "640x480 32 b"}, 0, "640x480 32 b\n", "", {640, 480, 43, 32}},
      {">&- 2>&-", {"set", "1024x768 32 b"}, 0, "", "", {1024, 768, 47, 32}},
      {"2>&-", {"set", "1x1 32 b"}, 1, "", "", {1024, 768, 47, 32}},
      {">/dev/full", {"list"}, 1, "", full, {1024, 768, 47, 32}},
      {">/dev/full", {"current"}, 1, "", full, {1024, 768, 47, 32}},
      {">/dev/full", {"set", "800x600 32 b"}, 1, "", full, {800, 600, 53, 32}},
      {">/dev/full", {"parse", "800x600 32 b"}, 1, "", full, {800, 600, 53, 32}},
      {">/dev/full", {"--help"}, 1, "", full, {800, 600, 53, 32}},
      {">/dev/full", {"--version"}, 1, "", full, {800, 600, 53, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.args[0] << " " << c.redirect);
    const ProgramRun r = RunKorvaneModeRedirected(c.redirect, c.args, server_->DisplayName());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Screen(), c.after);
  }
}

// A display name whose screen the server does not have cannot be opened.
TEST_F(KorvaneModeOnXorgTest, AScreenTheServerLacksCannotBeOpened) {
  for (const char* screen : {".-1", ".-100000", ".1"}) {
    const std::string display = server_->DisplayName() + screen;
    for (const char* command : {"list", "current"}) {
      SCOPED_TRACE(display + " " + command);
      const ProgramRun r = RunKorvaneMode({command}, display);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kEarlier + "korvane-mode: x11: cannot open X display '" + display + "'\n");
    }
  }
}

// The connection bound takes seconds from 0.001 to 3600; anything else is a usage error of
// both programs, named, before any display is opened.
TEST_F(KorvaneModeOnXorgTest, AConnectTimeoutOutOfRangeIsAUsageError) {
  struct Case {
    const char* value;
    bool valid;
  };
  const Case cases[] = {{"-1", false},   {"0", false},     {"abc", false},  {"inf", false}, {"2 ", false},
                        {"1e99", false}, {"1e-300", false}, {"3600.5", false}, {"0.5", true},   {"3600", true},
                        {"2.5", true},   {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KORVANE_CONNECT_TIMEOUT='") + c.value + "'");
    const testsupport::ScopedEnvironmentVariable bound("KORVANE_CONNECT_TIMEOUT", c.value);
    const std::string why = std::string("KORVANE_CONNECT_TIMEOUT must be a number of seconds from 0.001 to 3600, not '") +
                            c.value + "'";
    const ProgramRun mode = Run({"current"});
    EXPECT_EQ(mode.status, c.valid ? 0 : 2) << mode.err;
    EXPECT_EQ(mode.out, c.valid ? "1024x768 32 b\n" : "");
    EXPECT_EQ(mode.err, c.valid ? "" : "korvane-mode: " + why + " (try 'korvane-mode --help')\n");
    if (c.valid) continue;
    const ProgramRun korvane = testsupport::RunProgramOnDisplay({KORVANE_PATH}, server_->DisplayName());
    EXPECT_EQ(korvane.status, 2);
    EXPECT_EQ(korvane.err, "korvane: " + why + "\n");
    EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
  }
}

TEST_F(KorvaneModeOnXorgTest, SetOfAModeOrDepthTheServerLacksFailsAsUnknown) {
  for (const char* text : {"1280x1024 32 b", "800x600 16 b"}) {
    SCOPED_TRACE(text);
    const ProgramRun r = Run({"set", text});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvane-mode: Mode inconnu (code -2)\n");
  }
  EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
}

TEST_F(KorvaneModeOnXorgTest, SetOfAMalformedTextReportsTheParseFailureInUtf8) {
  const ProgramRun r = Run({"set", "800x600"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "korvane-mode: '' is not a valid integer valueAttention : Le format chaine du mode doit "
            "\xC3\xAAtre 'HRes x VRes n Bits'. Les espaces entre les r\xC3\xA9solutions ne sont pas "
            "obligatoires. Par contre, il en faut un entre VRes et le nombre de bits. (code 0)\n");
  EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
}

// What a program wrote on stderr without the sanitizer's closing notes on suppressed leaks
// (a library's own, see lsan.supp); anything else it adds stays.
std::string WithoutSuppressionNotes(const std::string& err) {
  const std::size_t notes = err.find("Suppressions used:");
  if (notes == std::string::npos) return err;
  const std::size_t rule = err.rfind("-----", notes);
  return err.substr(0, err.rfind('\n', rule == std::string::npos ? notes : rule) + 1);
}

// korvane-mode reaching the server through a relay that cuts the connection part way
// through what the server says once the display is open.
class KorvaneModeCutOffTest : public KorvaneModeOnXorgTest {
 protected:
  // Bytes the server sends while a client opens the display, up to XOpenDisplay's return.
  std::size_t OpeningBytes() {
    std::string why;
    const auto relay = XRelay::Forward(server_->DisplayName(), XRelay::kNoCut, &why);
    if (!relay) {
      ADD_FAILURE() << why;
      return 0;
    }
    Display* dpy = XOpenDisplay(relay->DisplayName().c_str());
    if (!dpy) {
      ADD_FAILURE() << "cannot open " << relay->DisplayName();
      return 0;
    }
    const std::size_t bytes = relay->ServerBytes();
    XCloseDisplay(dpy);
    return bytes;
  }

  // Runs korvane-mode through a relay; relayName gets the display it was given.
  ProgramRun RunThrough(const std::vector<std::string>& args, std::size_t cutAfter, std::string& relayName,
                        std::size_t* serverBytes = nullptr) {
    std::string why;
    const auto relay = XRelay::Forward(server_->DisplayName(), cutAfter, &why);
    if (!relay) {
      ADD_FAILURE() << why;
      return {};
    }
    relayName = relay->DisplayName();
    ProgramRun r = RunKorvaneMode(args, relayName);
    if (serverBytes) *serverBytes = relay->ServerBytes();
    return r;
  }

  void ResetScreen() {
    const ProgramRun r = Run({"set", "1024x768 32 b"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(KorvaneModeCutOffTest, EveryCommandNamesTheLostDisplayAndExitsWithOne) {
  const std::size_t opening = OpeningBytes();
  ASSERT_GT(opening, 0u);
  struct Case {
    std::vector<std::string> args;
    // Where the cut falls in what the server says after the opening, in eighths; 0 is
    // its first byte.
    int eighths;
  };
  const Case cases[] = {
      {{"list"}, 0},    {{"list"}, 4},    {{"current"}, 0},
      {{"current"}, 4}, {{"set", "800x600 32 b"}, 0}, {{"set", "800x600 32 b"}, 4},
      {{"set", "800x600 32 b"}, 6},
  };
  for (const Case& c : cases) {
    // The same requests get the same answers, so a whole run measures where a cut falls.
    ResetScreen();
    std::size_t whole = 0;
    std::string name;
    const ProgramRun full = RunThrough(c.args, XRelay::kNoCut, name, &whole);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_GT(whole, opening + 1);
    const std::size_t cut = opening + 1 + (whole - opening - 1) * static_cast<std::size_t>(c.eighths) / 8;
    SCOPED_TRACE(::testing::Message() << c.args[0] << ", cut after " << cut << " of " << whole
                                      << " bytes (" << opening << " to open)");
    ResetScreen();

    const ProgramRun r = RunThrough(c.args, cut, name);
    EXPECT_EQ(r.out, "");
    // The first cuts fall in the set-up of RandR, which is part of the opening: the loss may
    // then be the opening's, x11's reason for not opening (no display: 3). Only a
    // sanitizer's notes on suppressed leaks may follow.
    const std::string lost = "korvane-mode: lost the connection to display '" + name + "'\n";
    const std::string openingLost = kEarlier + "korvane-mode: x11: lost the connection to display '" + name + "'\n";
    const std::string err = WithoutSuppressionNotes(r.err);
    EXPECT_TRUE(err == lost || (c.eighths == 0 && err == openingLost)) << r.err;
    EXPECT_EQ(r.status, err == lost ? 4 : 3);
  }
}

// Cuts while Xlib opens the display and while RandR is first set up just after: Xlib's own
// handler must not print its lines or end the program, nor the extension libraries go on
// with answers that never came (memory errors under the sanitizers); one line of ours
// says what happened.
TEST_F(KorvaneModeCutOffTest, ACutWhileOpeningGivesOneLineOfOurs) {
  const std::size_t opening = OpeningBytes();
  ASSERT_GT(opening, 512u);
  // The set-up reply comes first and takes most bytes; Xlib's own requests are answered in
  // the last few hundred, of which the last hundred answer the keyboard extension's set-up,
  // which korvane-mode leaves out: it sets up RandR there and just after.
  for (std::size_t cut = opening - 320; cut <= opening + 160; cut += 8) {
    SCOPED_TRACE(::testing::Message() << "cut after " << cut << " of " << opening << " bytes");
    std::string name;
    const ProgramRun r = RunThrough({"list"}, cut, name);
    EXPECT_EQ(r.out, "");
    // Once Xlib has handed the connection over, the loss is reported as after any request.
    const std::string lost = "korvane-mode: lost the connection to display '" + name + "'\n";
    // Before it is handed over, the loss is x11's reason for not opening.
    const std::string err = WithoutSuppressionNotes(r.err);
    const bool said = err == lost ||
                      err == kEarlier + "korvane-mode: x11: lost the connection to display '" + name + "'\n" ||
                      err == kEarlier + "korvane-mode: x11: cannot open X display '" + name + "'\n";
    EXPECT_TRUE(said) << r.err;
    // Lost once open (4); not opened at all (3).
    EXPECT_EQ(r.status, err == lost ? 4 : 3);
  }
}

// A server that answers the opening, then stops answering at a request: the wait for it is
// bounded like the connection's, also while korvane-mode holds the server grab, and
// another client can use the server once it has given up.
TEST_F(KorvaneModeOnXorgTest, AServerThatStopsAnsweringTimesOutAndFreezesNobody) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int opcode;  // the request after which the server says nothing more
  } const cases[] = {
      {"list, at the first sync", {"list"}, 43},  // GetInputFocus: XSync
      {"set, at the first sync", {"set", "800x600 32 b"}, 43},
      {"set, under the grab", {"set", "800x600 32 b"}, 36},  // GrabServer
  };
  const testsupport::ScopedEnvironmentVariable bound("KORVANE_CONNECT_TIMEOUT", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto relay = XRelay::StallAfterWriteOf(
        server_->DisplayName(), [&c](const std::vector<std::uint8_t>& request, bool) { return request[0] == c.opcode; },
        &why);
    ASSERT_TRUE(relay) << why;
    const ProgramRun r = RunKorvaneMode(c.args, relay->DisplayName());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(WithoutSuppressionNotes(r.err), "korvane-mode: timed out waiting for display '" + relay->DisplayName() + "'\n");
    // Nobody is left frozen (this would wait for ever), and nothing was switched.
    EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
  }
}

TEST(KorvaneModeMuteServerTest, EveryCommandGivesUpAfterTheBoundWithOneLine) {
  std::string why;
  const auto mute = XRelay::Mute(&why);
  ASSERT_TRUE(mute) << why;
  const testsupport::ScopedEnvironmentVariable bound("KORVANE_CONNECT_TIMEOUT", "1");
  const std::vector<std::vector<std::string>> commands = {{"list"}, {"current"}, {"set", "800x600 32 b"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    // A display that took the connection and never answered timed out: 4, as one that
    // stops answering later (a script tries again on 4).
    const ProgramRun r = RunKorvaneMode(args, mute->DisplayName());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kEarlier + "korvane-mode: x11: display \"" + mute->DisplayName() + "\" did not answer within 1 s\n");
  }
}

TEST(KorvaneModeWithoutDisplayTest, ParseHelpAndVersionNeedNoDisplay) {
  ProgramRun r = RunKorvaneMode({"parse", "$320x0x258 +32 b"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800 600 32\n");
  r = RunKorvaneMode({"parse", "800x600 abc b"}, std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "800 600 -\n");
  EXPECT_EQ(r.err.rfind("korvane-mode: 'a' is not a valid integer valueAttention", 0), 0u) << r.err;
  r = RunKorvaneMode({"--version"}, std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("korvane-mode ", 0), 0u);
  r = RunKorvaneMode({"--help"}, std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: korvane-mode"), std::string::npos);
}

TEST(KorvaneModeWithoutDisplayTest, CommandsNeedingADisplaySaySoAndExitWithThree) {
  ProgramRun r = RunKorvaneMode({"list"}, std::nullopt);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kEarlier + "korvane-mode: x11: DISPLAY is not set\n");

  // A display number with no server behind it.
  int number = 900;
  struct stat info;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0 ||
         stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) == 0)
    ++number;
  const std::string display = ":" + std::to_string(number);
  r = RunKorvaneMode({"set", "800x600 32 b"}, display);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, kEarlier + "korvane-mode: x11: cannot open X display '" + display + "'\n");
}

// info names the platform and what it opened, the others with why, and one capability a line.
TEST_F(KorvaneModeOnXorgTest, InfoNamesX11TheDisplayAndTheRandrVersion) {
  const ProgramRun r = Run({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string opened = "platform: x11 on " + server_->DisplayName() + ", RandR 1.";
  EXPECT_EQ(r.out.rfind(opened, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nother: none: not tried: x11 opened first\n"), std::string::npos) << r.out;
  for (const char* line : {"\nchanges depth: no\n", "\ncustom modes: yes\n", "\ntests modes: no\n",
                           "\nemulated for this program: no\n", "\na switch lasts: until changed back\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing from\n" << r.out;
}

TEST_F(KorvaneModeOnXorgTest, KorvanePlatformForcesOneEntryAndAnUnknownNameListsTheKnownOnes) {
  {
    const testsupport::ScopedEnvironmentVariable forced("KORVANE_PLATFORM", "none");
    ProgramRun r = Run({"info"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("platform: none: no display\n" + kEarlierNotTried + "other: x11: not tried: KORVANE_PLATFORM=none\n", 0), 0u)
        << r.out;
    r = Run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // No display lists no modes: switching is not something it can do at all.
    r = Run({"set", "800x600 32 b"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "korvane-mode: Mode inconnu (code -2)\nkorvane-mode: none: the display lists no modes\n");
    EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
  }
  const testsupport::ScopedEnvironmentVariable bogus("KORVANE_PLATFORM", "bogus");
  for (const char* command : {"list", "info", "current"}) {
    SCOPED_TRACE(command);
    const ProgramRun r = Run({command});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvane-mode: KORVANE_PLATFORM names no platform of this build: 'bogus' (known: " + kKnown + ")\n");
  }
}

TEST(KorvaneModeWithoutDisplayTest, UsageErrorExitsWithTwo) {
  const ProgramRun r = RunKorvaneMode({"frobnicate"}, std::nullopt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "korvane-mode: unknown command 'frobnicate' (try 'korvane-mode --help')\n");
}

// A monitor's EDID base block as a monitor gives it: "DEL", "DELL U2415", serial string.
std::vector<unsigned char> DellEdid() {
  std::vector<unsigned char> b(128, 0);
  const unsigned char header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), b.begin());
  b[8] = 0x10;
  b[9] = 0xAC;
  b[10] = 0xC4;
  b[11] = 0xA0;
  b[18] = 1;
  b[19] = 4;
  auto text = [&b](std::size_t at, unsigned char tag, const std::string& value) {
    b[at + 3] = tag;
    for (std::size_t i = 0; i < 13; ++i)
      b[at + 5 + i] = i < value.size() ? static_cast<unsigned char>(value[i]) : i == value.size() ? 0x0A : 0x20;
  };
  text(72, 0xFF, "7MT0167L1ABC");
  text(90, 0xFC, "DELL U2415");
  unsigned sum = 0;
  for (std::size_t i = 0; i < 127; ++i) sum += b[i];
  b[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
  return b;
}

// Sets an output's EDID property as a driver would, from a client of the test's own.
::testing::AssertionResult SetEdid(const std::string& displayName, const std::string& outputName,
                                   const std::vector<unsigned char>& edid) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return ::testing::AssertionFailure() << "cannot open " << displayName;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  bool found = false;
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info != nullptr && outputName == info->name) {
      found = true;
      XRRChangeOutputProperty(display, resources->outputs[i], XInternAtom(display, "EDID", False), XA_INTEGER, 8,
                              PropModeReplace, edid.data(), static_cast<int>(edid.size()));
    }
    if (info != nullptr) XRRFreeOutputInfo(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XSync(display, False);
  XCloseDisplay(display);
  if (!found) return ::testing::AssertionFailure() << "no output " << outputName;
  return ::testing::AssertionSuccess();
}

// Two monitors on the dummy driver: DUMMY0 (primary, no EDID) and DUMMY1 right of it,
// with a Dell's EDID. The driver calls every output but the first disconnected, and
// shows DUMMY1 all the same once it is given a mode.
class KorvaneModeTwoOutputsTest : public KorvaneModeOnXorgTest {
 protected:
  void SetUp() override {
    KorvaneModeOnXorgTest::SetUp();
    if (IsSkipped()) return;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--addmode", "DUMMY1", "800x600_53"},
             {"--addmode", "DUMMY1", "640x480_43"},
             {"--output", "DUMMY1", "--mode", "800x600_53", "--right-of", "DUMMY0"},
             {"--output", "DUMMY0", "--primary"}}) {
      std::vector<std::string> argv = {"xrandr"};
      argv.insert(argv.end(), args.begin(), args.end());
      const ProgramRun xrandr = testsupport::RunProgramOnDisplay(argv, server_->DisplayName());
      ASSERT_EQ(xrandr.status, 0) << xrandr.err;
    }
    ASSERT_TRUE(SetEdid(server_->DisplayName(), "DUMMY1", DellEdid()));
  }
  ScreenMode Output(const char* name) const { return testsupport::QueryOutputMode(server_->DisplayName(), name); }
  static nlohmann::json Json(const ProgramRun& r) {
    try {
      return nlohmann::json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON (" << e.what() << "): " << r.out;
      return {};
    }
  }
};

TEST_F(KorvaneModeTwoOutputsTest, OutputsListsEachOutputWithTheMonitorFromItsEdid) {
  const ProgramRun r = Run({"outputs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("DUMMY0\t-\tconnected,enabled,primary\t+0+0\t1024x768 32 b\t47.00\n"
                        "DUMMY1\tDEL DELL U2415 7MT0167L1ABC\tdisconnected,enabled\t+1024+0\t800x600 32 b\t53.00\n",
                        0),
            0u)
      << r.out;
  // The driver's other outputs are there too, showing nothing.
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = r.out.substr(at, end - at);
    if (line.rfind("DUMMY0\t", 0) == 0 || line.rfind("DUMMY1\t", 0) == 0) continue;
    EXPECT_NE(line.find("\t-\tdisconnected,disabled\t-\t-\t-"), std::string::npos) << line;
  }

  const nlohmann::json doc = Json(Run({"outputs", "--json"}));
  ASSERT_GE(doc.at("outputs").size(), 2u);
  const nlohmann::json& second = doc.at("outputs")[1];
  EXPECT_EQ(second.at("name"), "DUMMY1");
  EXPECT_EQ(second.at("make"), "DEL");
  EXPECT_EQ(second.at("model"), "DELL U2415");
  EXPECT_EQ(second.at("serial"), "7MT0167L1ABC");
  EXPECT_EQ(second.at("primary"), false);
  EXPECT_EQ(second.at("x"), 1024);
  EXPECT_EQ(second.at("mode").at("text"), "800x600 32 b");
  EXPECT_EQ(doc.at("outputs")[0].at("make"), nullptr);
  EXPECT_EQ(doc.at("outputs")[0].at("primary"), true);
}

// The layout as the server has it, drawn to COLUMNS in the locale's characters: 1024 and
// 800 pixels side by side over 60 columns (one kept spare) make boxes 34 and 26 wide.
TEST_F(KorvaneModeTwoOutputsTest, OutputsPictureDrawsEachOutputInItsPlaceWithItsMode) {
  const testsupport::ScopedEnvironmentVariable columns("COLUMNS", "61");
  const auto lines = [](const std::string& text) {
    std::vector<std::string> split;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      split.push_back(text.substr(at, end - at));
    return split;
  };
  const auto times = [](const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  {
    const testsupport::ScopedEnvironmentVariable utf8("LC_ALL", "C.UTF-8");
    const ProgramRun r = Run({"outputs", "--picture"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> drawn = lines(r.out);
    ASSERT_GE(drawn.size(), 14u) << r.out;
    EXPECT_EQ(drawn[0], "\u250C" + times("\u2500", 32) + "\u2510\u250C" + times("\u2500", 24) + "\u2510") << r.out;
    EXPECT_EQ(drawn[1], "\u2502 DUMMY0" + std::string(25, ' ') + "\u2502\u2502 DUMMY1" + std::string(17, ' ') + "\u2502")
        << r.out;
    EXPECT_EQ(drawn[2], "\u2502 1024x768@47" + std::string(20, ' ') + "\u2502\u2502 800x600@53" +
                            std::string(13, ' ') + "\u2502")
        << r.out;
    EXPECT_EQ(drawn[12], "\u2514" + times("\u2500", 32) + "\u2518") << r.out;
    // The driver's other outputs, under the picture.
    EXPECT_TRUE(drawn[13].starts_with("disconnected: DUMMY2, DUMMY3,")) << r.out;
  }
  const testsupport::ScopedEnvironmentVariable plain("LC_ALL", "C");
  const ProgramRun r = Run({"outputs", "--picture"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).at(0), "+" + std::string(32, '-') + "++" + std::string(24, '-') + "+") << r.out;
}

// A broken EDID is outside input: the monitor is then unknown, and nothing else changes.
TEST_F(KorvaneModeTwoOutputsTest, ABrokenEdidLeavesTheMonitorUnknown) {
  std::vector<unsigned char> broken = DellEdid();
  broken[100] ^= 0x55;  // checksum no longer adds up
  ASSERT_TRUE(SetEdid(server_->DisplayName(), "DUMMY1", broken));
  ProgramRun r = Run({"outputs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DUMMY1\t-\tdisconnected,enabled\t"), std::string::npos) << r.out;
  const std::vector<unsigned char> whole = DellEdid();
  ASSERT_TRUE(SetEdid(server_->DisplayName(), "DUMMY1", std::vector<unsigned char>(whole.begin(), whole.begin() + 60)));
  r = Run({"outputs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DUMMY1\t-\tdisconnected,enabled\t"), std::string::npos) << r.out;
}

TEST_F(KorvaneModeTwoOutputsTest, OutputByNameOrMonitorIsListedAndSwitchedAlone) {
  ProgramRun r = Run({"list", "--output", "DUMMY1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800x600 32 b\t53.00\t*\n640x480 32 b\t43.00\n");

  r = Run({"set", "--output", "DEL DELL U2415 7MT0167L1ABC", "640x480 32 b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "640x480 32 b\n");
  EXPECT_EQ(Output("DUMMY1"), (ScreenMode{640, 480, 43, 32}));
  EXPECT_EQ(Output("DUMMY0"), (ScreenMode{1024, 768, 47, 32}));

  r = Run({"current", "--output", "DUMMY1"});
  EXPECT_EQ(r.out, "640x480 32 b\n");
  r = Run({"current"});
  EXPECT_EQ(r.out, "1024x768 32 b\n");
}

TEST_F(KorvaneModeTwoOutputsTest, AnUnknownOutputFailsWithOneAndNamesTheOutputs) {
  const ProgramRun r = Run({"set", "640x480 32 b", "--output", "HDMI-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("korvane-mode: no output 'HDMI-1'; the outputs are: DUMMY0, DUMMY1", 0), 0u) << r.err;
  EXPECT_EQ(Output("DUMMY0"), (ScreenMode{1024, 768, 47, 32}));
}

// Safe switching finds --output as every other command does, so that its way back is of
// the output it switched: by name, by monitor, and an unknown one refused before anything.
TEST_F(KorvaneModeTwoOutputsTest, SafeSwitchingFindsTheOutputAsSetDoes) {
  testsupport::TemporaryFolder runtime;
  const testsupport::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.Path());
  const testsupport::ScopedEnvironmentVariable km("KM", KORVANE_MODE_PATH);
  const ScreenMode k800{800, 600, 53, 32};
  const ScreenMode k640{640, 480, 43, 32};
  const ScreenMode k1024{1024, 768, 47, 32};
  for (const char* output : {"DUMMY1", "DEL DELL U2415 7MT0167L1ABC"}) {
    SCOPED_TRACE(output);
    ProgramRun r = Run({"set", "--confirm", "600", "--output", output, "640x480 32 b"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "640x480 32 b\n");
    EXPECT_EQ(Output("DUMMY1"), k640);
    EXPECT_EQ(Output("DUMMY0"), k1024);
    const std::string journal = testsupport::ReadFileText(runtime.Path() + "/korvane/journal");
    EXPECT_NE(journal.find("\noutput DUMMY1\n"), std::string::npos) << journal;
    r = Run({"revert"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Output("DUMMY1"), k800);
    EXPECT_EQ(Output("DUMMY0"), k1024);

    r = Run({"run", "--output", output, "--mode", "640x480 32 b", "--", "sh", "-c", "$KM current --output DUMMY1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "640x480 32 b\n");
    EXPECT_EQ(Output("DUMMY1"), k800);
    EXPECT_EQ(Output("DUMMY0"), k1024);
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"set", "--confirm", "600", "--output", "HDMI-1", "640x480 32 b"},
           {"run", "--output", "HDMI-1", "--mode", "640x480 32 b", "--", "true"}}) {
    SCOPED_TRACE(args[0]);
    const ProgramRun r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("korvane-mode: no output 'HDMI-1'; the outputs are: DUMMY0, DUMMY1", 0), 0u) << r.err;
    EXPECT_EQ(Output("DUMMY1"), k800);
    EXPECT_EQ(Run({"confirm"}).status, 1);  // nothing waits
  }
}

// --output=NAME is --output NAME to a guarded switch too: its way back is that output's.
TEST_F(KorvaneModeTwoOutputsTest, AGuardedSwitchTakesTheOutputWrittenWithAnEqualsSign) {
  testsupport::TemporaryFolder runtime;
  const testsupport::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.Path());
  ProgramRun r = Run({"set", "--confirm", "600", "--output=DUMMY1", "640x480 32 b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("DUMMY1"), (ScreenMode{640, 480, 43, 32}));
  const std::string journal = testsupport::ReadFileText(runtime.Path() + "/korvane/journal");
  EXPECT_NE(journal.find("\noutput DUMMY1\n"), std::string::npos) << journal;
  r = Run({"revert"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("DUMMY1"), (ScreenMode{800, 600, 53, 32}));
  EXPECT_EQ(Output("DUMMY0"), (ScreenMode{1024, 768, 47, 32}));
}

// Each command's JSON on a real server, parsed.
TEST_F(KorvaneModeTwoOutputsTest, EveryCommandAnswersInJson) {
  nlohmann::json doc = Json(Run({"list", "--json", "--output", "DUMMY1"}));
  EXPECT_EQ(doc.at("ok"), true);
  EXPECT_EQ(doc.at("output"), "DUMMY1");
  ASSERT_EQ(doc.at("modes").size(), 2u);
  EXPECT_EQ(doc.at("modes")[0].at("width"), 800);
  EXPECT_EQ(doc.at("modes")[0].at("bits_per_pixel"), 32);
  EXPECT_EQ(doc.at("modes")[0].at("current"), true);
  EXPECT_EQ(doc.at("modes")[1].at("current"), false);
  const int milliHz = doc.at("modes")[0].at("refresh_mhz");
  EXPECT_NEAR(milliHz, 53000, 5);

  doc = Json(Run({"current", "--json"}));
  EXPECT_EQ(doc.at("output"), "DUMMY0");
  EXPECT_EQ(doc.at("mode").at("text"), "1024x768 32 b");
  EXPECT_EQ(doc.at("mode").at("preferred"), true);

  doc = Json(Run({"info", "--json", "--output", "DUMMY1"}));
  EXPECT_EQ(doc.at("platform"), "x11");
  EXPECT_EQ(doc.at("capabilities").at("emulated"), false);
  EXPECT_EQ(doc.at("output").at("name"), "DUMMY1");
  EXPECT_EQ(doc.at("output").at("model"), "DELL U2415");

  ProgramRun r = Run({"set", "--json", "--output", "DUMMY1", "640x480 32 b"});
  EXPECT_EQ(r.status, 0) << r.err;
  doc = Json(r);
  EXPECT_EQ(doc.at("ok"), true);
  EXPECT_EQ(doc.at("mode").at("width"), 640);
  EXPECT_EQ(Output("DUMMY1"), (ScreenMode{640, 480, 43, 32}));

  r = Run({"set", "--json", "1280x1024 32 b"});
  EXPECT_EQ(r.status, 1);
  doc = Json(r);
  EXPECT_EQ(doc.at("error").at("kind"), "bad_mode");
  EXPECT_EQ(doc.at("error").at("code"), -2);
  EXPECT_EQ(doc.at("error").at("text"), "Mode inconnu");
}

// The none platform on the same machine: the same schema, nothing in it.
TEST_F(KorvaneModeOnXorgTest, TheNonePlatformAnswersJsonWithNothing) {
  const testsupport::ScopedEnvironmentVariable forced("KORVANE_PLATFORM", "none");
  ProgramRun r = Run({"outputs", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json({{"ok", true}, {"outputs", nlohmann::json::array()}}));
  r = Run({"set", "--json", "800x600 32 b"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(nlohmann::json::parse(r.out).at("error").at("kind"), "not_supported");
}

// A mode at 59.94 Hz beside one of the same size at 53 Hz, added by another client as a
// user would with xrandr: listed with its hundredths, chosen by them, and switched to.
TEST_F(KorvaneModeOnXorgTest, AModeAt5994HzIsListedChosenWithRefreshAndSwitched) {
  // 39.751 MHz over 1056 x 628 is 59.941 Hz.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--newmode", "800x600_59.94", "39.751", "800", "840", "968", "1056", "600", "601", "605", "628"},
           {"--addmode", "DUMMY0", "800x600_59.94"}}) {
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun xrandr = testsupport::RunProgramOnDisplay(argv, server_->DisplayName());
    ASSERT_EQ(xrandr.status, 0) << xrandr.err;
  }
  ProgramRun r = Run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("800x600 32 b\t53.00\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("800x600 32 b\t59.94\n"), std::string::npos) << r.out;

  r = Run({"set", "800x600 32 b", "--refresh", "59.94"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800x600 32 b\t59.94\n");
  // Seen from another client: the 59.94 Hz mode, not the 53 Hz one of the same size.
  const ProgramRun xrandr = testsupport::RunProgramOnDisplay({"xrandr", "--query"}, server_->DisplayName());
  EXPECT_NE(xrandr.out.find("800x600_59.94  59.94*"), std::string::npos) << xrandr.out;
  EXPECT_EQ(Screen(), (ScreenMode{800, 600, 60, 32}));

  r = Run({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  int current = 0;
  const nlohmann::json listed = nlohmann::json::parse(r.out);
  for (const nlohmann::json& mode : listed.at("modes")) {
    if (mode.at("current") != true) continue;
    ++current;
    EXPECT_EQ(mode.at("refresh_mhz"), 59941);
  }
  EXPECT_EQ(current, 1) << r.out;

  // Back to 53 Hz by its refresh too.
  r = Run({"set", "800x600 32 b", "--refresh", "53"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Screen(), (ScreenMode{800, 600, 53, 32}));
}

// The line of `list` that carries the current mark, without its marks.
std::string CurrentLine(const std::string& listed) {
  for (std::size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = listed.substr(at, end - at);
    const std::size_t marks = line.rfind('\t');
    if (marks != std::string::npos && line.find('*', marks) != std::string::npos) return line.substr(0, marks);
  }
  return {};
}

// Two modes of one size that two decimals show alike, added by another client: a refresh
// given to the millihertz tells them apart, also in a guarded switch, whose JSON names
// the mode switched to.
TEST_F(KorvaneModeOnXorgTest, ARefreshToTheMillihertzTellsApartModesThatListAlike) {
  // 1000 x 625 pixels a frame: 37.5 MHz is 60.000 Hz, 37.5025 MHz is 60.004 Hz.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--newmode", "800x600_60.000", "37.5", "800", "840", "968", "1000", "600", "601", "605", "625"},
           {"--newmode", "800x600_60.004", "37.5025", "800", "840", "968", "1000", "600", "601", "605", "625"},
           {"--addmode", "DUMMY0", "800x600_60.000"},
           {"--addmode", "DUMMY0", "800x600_60.004"}}) {
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun xrandr = testsupport::RunProgramOnDisplay(argv, server_->DisplayName());
    ASSERT_EQ(xrandr.status, 0) << xrandr.err;
  }
  const auto refreshNow = [this]() -> int {
    const ProgramRun r = Run({"current", "--json"});
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("mode") || !doc.at("mode").is_object()) {
      ADD_FAILURE() << r.out << r.err;
      return 0;
    }
    return doc.at("mode").at("refresh_mhz");
  };
  ProgramRun r = Run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t alike = 0;
  for (std::size_t at = 0; (at = r.out.find("800x600 32 b\t60.00\n", at)) != std::string::npos; ++at) ++alike;
  EXPECT_EQ(alike, 2u) << r.out;

  for (const char* refresh : {"60.004", "60", "60.004"}) {
    SCOPED_TRACE(refresh);
    r = Run({"set", "800x600 32 b", "--refresh", refresh});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "800x600 32 b\t60.00\n");
    EXPECT_EQ(refreshNow(), std::string(refresh) == "60" ? 60000 : 60004);
  }
  const ProgramRun xrandr = testsupport::RunProgramOnDisplay({"xrandr", "--query"}, server_->DisplayName());
  const std::size_t named = xrandr.out.find("800x600_60.004");
  ASSERT_NE(named, std::string::npos) << xrandr.out;
  EXPECT_NE(xrandr.out.substr(named, xrandr.out.find('\n', named) - named).find('*'), std::string::npos) << xrandr.out;

  ASSERT_EQ(Run({"set", "1024x768 32 b"}).status, 0);
  testsupport::TemporaryFolder runtime;
  const testsupport::ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.Path());
  r = Run({"set", "--confirm", "600", "--json", "800x600 32 b", "--refresh", "60.004"});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc.at("mode").at("text"), "800x600 32 b") << r.out;
  EXPECT_EQ(doc.at("mode").at("width"), 800) << r.out;
  EXPECT_EQ(doc.at("mode").at("refresh_mhz"), 60004) << r.out;
  EXPECT_EQ(Run({"revert"}).status, 0);
  EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
}

// A made mode is printed as `list` then shows it: the same text, the same rounding.
TEST_F(KorvaneModeOnXorgTest, AMadeModeIsPrintedAsTheListShowsIt) {
  for (const char* custom : {"800x600", "720x400@59.94"}) {
    SCOPED_TRACE(custom);
    const ProgramRun made = Run({"set", "--custom", custom});
    ASSERT_EQ(made.status, 0) << made.err;
    const ProgramRun listed = Run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string line = CurrentLine(listed.out);
    ASSERT_NE(line, "") << listed.out;
    EXPECT_EQ(made.out, line + "\n") << listed.out;
  }
}

}  // namespace
