// korvane-mode and korvane on a Wayland session: the display from the fake compositor
// (as wlroots and as KWin: what both share runs on both), korvane's window from X11
// through an Xvfb standing in for Xwayland.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_compositor.h"
#include "fake_outputs.h"
#include "fake_wlr_output.h"
#include "json_schema.h"
#include "xorg_server.h"
#include "screen_story.h"

namespace {

using testsupport::FakeHead;
using testsupport::ProgramRun;

// The screen the tests start from, with the first mode current. 800x600 appears twice so that a
// request without a refresh rate has a choice to make, and the tests pin which one is taken. The
// order matters: the expected listings and the JSON pointer /modes/3 depend on it.
FakeHead Head() {
  FakeHead head;
  head.name = "HDMI-A-1";
  // Refresh rates are in millihertz: 60317 is printed as 60.32 and 59940 as 59.94.
  head.modes = {{1024, 768, 60000, true}, {800, 600, 60317}, {800, 600, 56250}, {640, 480, 59940}};
  head.current = 0;
  return head;
}

// A head whose every text carries what a terminal acts on: a title change (ESC ] 0 ;),
// a cursor report that types into the terminal (ESC [ 6 n), a line feed forging a second
// line, invalid UTF-8.
FakeHead HostileHead() {
  FakeHead head = Head();
  head.name = "HDMI\x1b]0;owned\x07-1";
  head.description = "Korvane\x1b[6n Fake";
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the "a"
  // of "ane" would join \xfe. The two invalid bytes come out as two replacement characters, EF BF
  // BD each.
  head.make = "Korv\xff\xfe" "ane";
  // The line feed and tabs must come out as spaces: the output puts one display on a line and
  // separates its columns with tabs, so either one could forge a field or a second display.
  head.model = "Fake 1\nHDMI-A-2\tEvil\tMonitor";
  head.serial = "\x1b[6n0001\x7f";
  return head;
}

// What korvane-mode prints of HostileHead's texts: nothing a terminal acts on, one line.
const char* const kCleanHostileOutput =
    "HDMI]0;owned-1\tKorv\xef\xbf\xbd\xef\xbf\xbd" "ane Fake 1 HDMI-A-2 Evil Monitor [6n0001\t"
    "connected,enabled,primary\t+0+0\t1024x768 32 b\t60.00\n";

// One output protocol of the fake compositor, and what korvane-mode says of its display.
struct Protocol {
  const char* name;
  testsupport::FakeProtocol fake;
  const char* system;       // the display's name
  const char* description;  // what follows "SYSTEM on SOCKET, "
  // One flag for two answers of info, "custom modes" and "tests modes", as the two protocols
  // differ in both together.
  bool customModesAndTests;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Protocol's namespace.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Protocol& p, std::ostream* out) { *out << p.name; }

const Protocol kWlroots = {"wlroots", testsupport::FakeProtocol::Wlroots, "wayland", "zwlr_output_manager_v1 version 2",
                           true};
const Protocol kKde = {"kde", testsupport::FakeProtocol::Kde, "kde", "kde_output_management_v2 version 3", false};

// The programs on the fake compositor serving one protocol.
class OnFakeCompositor {
 protected:
  // Called from SetUp: a failed ASSERT returns from here alone, but GoogleTest then skips the test
  // body, so no test runs without a compositor. The outputs are served before the variable points
  // programs at the socket.
  void Serve(const Protocol& protocol) {
    // libwayland takes a connection inherited through WAYLAND_SOCKET before it looks at
    // WAYLAND_DISPLAY, so one left in the environment would lead the programs past the fake.
    unsetenv("WAYLAND_SOCKET");
    std::string why;
    compositor_ = testsupport::FakeCompositor::Start(&why);
    ASSERT_TRUE(compositor_) << why;
    output_ = testsupport::ServeOutputs(protocol.fake, *compositor_, std::vector<FakeHead>{Head()});
    socket_ = std::make_unique<testsupport::ScopedEnvironmentVariable>("WAYLAND_DISPLAY", compositor_->SocketPath());
  }

  // Runs korvane-mode to its end with the given arguments and no X display, so the answer has to
  // come through Wayland. Each call is a new process: what a later call sees of an earlier one is
  // state the compositor kept.
  ProgramRun Mode(std::vector<std::string> args) {
    args.insert(args.begin(), KORVANE_MODE_PATH);
    return testsupport::RunProgramOnDisplay(args, std::nullopt);
  }
  // The switches the fake carried out, oldest first, as "HEAD WxH@MILLIHERTZ", for example
  // "HDMI-A-1 800x600@60317". Refused requests leave no entry, so comparing the whole list also
  // proves that nothing else was switched.
  std::vector<std::string> Applied() { return output_->Applied(); }

  // Declared before output_, which is built on it: members are destroyed in reverse order, so the
  // compositor outlives its outputs.
  std::unique_ptr<testsupport::FakeCompositor> compositor_;
  std::unique_ptr<testsupport::FakeOutputs> output_;
  std::unique_ptr<testsupport::ScopedEnvironmentVariable> socket_;
};

class WaylandSessionTest : public ::testing::TestWithParam<Protocol>, protected OnFakeCompositor {
 protected:
  void SetUp() override { Serve(GetParam()); }
  void TearDown() override { output_.reset(); }
};

TEST_P(WaylandSessionTest, InfoNamesTheDisplayTheProtocolAndWhatItCanDo) {
  const ProgramRun r = Mode({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so a result of 0 means the output begins
  // with this line.
  EXPECT_EQ(r.out.rfind(std::string("platform: ") + GetParam().system + " on " + compositor_->SocketPath() + ", " +
                            GetParam().description + "\n",
                        0),
            0u)
      << r.out;
  const std::string can = GetParam().customModesAndTests ? "yes" : "no";
  // The line feeds on both sides make each entry match a whole line. The literals are wrapped in
  // std::string because the braced list needs one element type.
  for (const std::string& line : {"\ncustom modes: " + can + "\n", "\ntests modes: " + can + "\n",
                                  std::string("\nchanges depth: no\n"), std::string("\nemulated for this program: no\n"),
                                  std::string("\na switch lasts: until changed back\n")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing from\n" << r.out;
}

TEST_P(WaylandSessionTest, ListAndSetGoThroughTheComponentsTable) {
  ProgramRun r = Mode({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1024x768 32 b\t60.00\t*+\n800x600 32 b\t60.32\n800x600 32 b\t56.25\n640x480 32 b\t59.94\n");
  // Two modes fit this text. The one taken is 60317, which is both listed first and the faster.
  r = Mode({"set", "800x600 32 b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800x600 32 b\n");
  // The head offers no 16-bit mode, so this fails, and the list below shows that no switch reached
  // the compositor.
  r = Mode({"set", "800x600 16 b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Applied(), std::vector<std::string>{"HDMI-A-1 800x600@60317"});
  // The process that set the mode has ended by now, so this also shows that the switch outlives
  // it.
  r = Mode({"current"});
  EXPECT_EQ(r.out, "800x600 32 b\n");
}

// As the heads change, and as they are first described.
TEST_P(WaylandSessionTest, TextsFromTheCompositorReachTheTerminalClean) {
  // Changes the heads of the running compositor. The second half starts another one that has the
  // hostile texts from the beginning.
  output_->SetHeads({HostileHead()});
  ProgramRun r = Mode({"outputs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCleanHostileOutput);
  EXPECT_EQ(r.err, "");
  std::string why;
  auto compositor = testsupport::FakeCompositor::Start(&why);
  ASSERT_TRUE(compositor) << why;
  auto output = testsupport::ServeOutputs(GetParam().fake, *compositor, {HostileHead()});
  // Hides the fixture's WAYLAND_DISPLAY for the rest of the test, so the next run reaches the
  // second compositor.
  const testsupport::ScopedEnvironmentVariable socket("WAYLAND_DISPLAY", compositor->SocketPath());
  r = Mode({"outputs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCleanHostileOutput);
  EXPECT_EQ(r.err, "");
}

// The whole program: the component switches the compositor's head while the window is
// built, and again when it is shown; the window itself is X11's.
TEST_P(WaylandSessionTest, KorvaneSwitchesTheCompositorAndShowsItsWindowThroughX11) {
  std::string why;
  const auto xserver = testsupport::XServer::StartXvfb(1024, 768, 24, &why);
  if (!xserver) GTEST_SKIP() << "cannot start Xvfb: " << why;
  // Has to be watching before korvane starts, or the creation of the window would be missed.
  testsupport::ScreenStory observer(xserver->DisplayName());
  const ProgramRun r = testsupport::RunProgramOnDisplay({KORVANE_PATH}, xserver->DisplayName());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compared whole: a further switch, such as one back to 1024x768, would fail here.
  EXPECT_EQ(Applied(), (std::vector<std::string>{"HDMI-A-1 800x600@60317", "HDMI-A-1 640x480@59940"}));
  EXPECT_EQ(observer.Story(), (std::vector<std::string>{"create 142,125 472x240", "map", "destroy"}));
}

TEST_P(WaylandSessionTest, WithoutAnXServerKorvaneCannotOpenItsWindow) {
  const ProgramRun r = testsupport::RunProgramOnDisplay({KORVANE_PATH}, std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open display"), std::string::npos) << r.err;
}

// Here no X connection ignores SIGPIPE: the one of run's own write to a standard error
// whose reader has gone must not end it before the mode is back.
TEST_P(WaylandSessionTest, RunPutsTheModeBackWhenItsOwnStreamsAreGone) {
  const testsupport::TemporaryFolder runtime;
  std::vector<std::string> environment = testsupport::CurrentEnvironment();
  // Without DISPLAY the program opens no X connection. The old XDG_RUNTIME_DIR is removed before
  // the new one is added, as a lookup would otherwise find the first of two entries.
  std::erase_if(environment, [](const std::string& e) {
    return e.starts_with("DISPLAY=") || e.starts_with("XDG_RUNTIME_DIR=");
  });
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.Path());
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  // With no reader left, a write to the pipe raises SIGPIPE, or fails with EPIPE where that signal
  // is ignored.
  close(pipeEnds[0]);
  testsupport::SpawnOptions options;
  options.outputFd = pipeEnds[1];
  options.environment = environment;
  options.signals = testsupport::StartingSignals{};
  // The folder is new, so the program to run cannot exist there. The mode is switched first, then
  // the start fails, and run has an error to report on its broken stream.
  const pid_t run = testsupport::SpawnBackground(
      {KORVANE_MODE_PATH, "run", "--mode", "640x480 32 b", "--", runtime.Path() + "/no-such-program"}, options);
  close(pipeEnds[1]);
  ASSERT_GT(run, 0);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  // Death by SIGPIPE would show here, with the signal's number in the message.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 127);
  // The second entry is the return to the starting mode.
  EXPECT_EQ(Applied(), (std::vector<std::string>{"HDMI-A-1 640x480@59940", "HDMI-A-1 1024x768@60000"}));
}

// The lambda's text ends each test's name, so a protocol's name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, WaylandSessionTest, ::testing::Values(kWlroots, kKde),
                         [](const ::testing::TestParamInfo<Protocol>& info) { return std::string(info.param.name); });

// What only wlroots has: custom modes, and the faults its fake can make.
class WaylandWlrootsSessionTest : public ::testing::Test, protected OnFakeCompositor {
 protected:
  void SetUp() override { Serve(kWlroots); }
  void TearDown() override { output_.reset(); }
  // The cast is unchecked and holds because SetUp serves kWlroots. It must not be used in a
  // fixture that serves another protocol.
  testsupport::FakeWlrOutput& Wlr() { return static_cast<testsupport::FakeWlrOutput&>(*output_); }
};

// Each command's JSON from the compositor's head, parsed and held to the schema file.
TEST_F(WaylandWlrootsSessionTest, EveryCommandAnswersInJsonAsTheSchemaSays) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string pointer;  // one fact of the document
    nlohmann::json value;
  };
  // The cases share one compositor and run in order: "current" expects the starting mode 1024x768,
  // so it must stay ahead of the "set" cases.
  const Case cases[] = {
      {{"list", "--json"}, 0, "/modes/3/refresh_mhz", 59940},
      {{"list", "--json", "--output", "HDMI-A-1"}, 0, "/output", "HDMI-A-1"},
      {{"current", "--json"}, 0, "/mode/text", "1024x768 32 b"},
      {{"outputs", "--json"}, 0, "/outputs/0/name", "HDMI-A-1"},
      {{"info", "--json"}, 0, "/platform", "wayland"},
      {{"set", "--json", "640x480 32 b"}, 0, "/mode/refresh_mhz", 59940},
      {{"set", "--json", "--refresh", "56.25", "800x600 32 b"}, 0, "/mode/refresh_mhz", 56250},
      {{"set", "--json", "800x600 16 b"}, 1, "/error/kind", "bad_mode"},
      {{"current", "--json", "--output", "DP-9"}, 1, "/error/outputs/0", "HDMI-A-1"},
  };
  nlohmann::json documents = nlohmann::json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun r = Mode(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // With exceptions off, text that is not JSON gives a discarded value, which the next line
    // reports along with the output.
    const nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    // A pointer that leads nowhere yields null, so a missing member fails the comparison instead
    // of throwing.
    EXPECT_EQ(document.value(nlohmann::json::json_pointer(c.pointer), nlohmann::json()), c.value) << r.out;
    documents.push_back(document);
  }
  EXPECT_EQ(Applied(), (std::vector<std::string>{"HDMI-A-1 640x480@59940", "HDMI-A-1 800x600@56250"}));
  EXPECT_EQ(testsupport::SchemaComplaint(KORVANE_SCHEMA_PATH, documents), "") << documents.dump(1);
}

TEST_F(WaylandWlrootsSessionTest, SetCustomMakesTheModeOrSaysWhyNot) {
  struct Case {
    std::string arg;
    int status;
    std::string out, err;
  };
  // Sets the limit that 5000x700 exceeds in width, while 1000x700 and 1280x720 stay within it.
  Wlr().SetLargestCustomMode(4096, 4096);
  // Status 1 is a refusal by the compositor, status 2 an argument that cannot be read: no height,
  // an empty rate, a rate that is no number. Without a rate 60 Hz is asked for, so 1000x700 is
  // applied as 60000 millihertz.
  const Case cases[] = {
      {"1000x700", 0, "1000x700 32 b\t60.00\n", ""},
      {"1280x720@59.94", 0, "1280x720 32 b\t59.94\n", ""},
      {"5000x700", 1, "", "korvane-mode: wayland: the compositor refused custom mode 5000x700 at 60.000 Hz on head HDMI-A-1\n"},
      {"800", 2, "", "korvane-mode: '800' is not WxH[@HZ] (e.g. 1280x720@59.94) (try 'korvane-mode --help')\n"},
      {"800x600@", 2, "", "korvane-mode: '800x600@' is not WxH[@HZ] (e.g. 1280x720@59.94) (try 'korvane-mode --help')\n"},
      {"800x600@fast", 2, "", "korvane-mode: '800x600@fast' is not WxH[@HZ] (e.g. 1280x720@59.94) (try 'korvane-mode --help')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const ProgramRun r = Mode({"set", "--custom", c.arg});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(Applied(), (std::vector<std::string>{"HDMI-A-1 1000x700@60000", "HDMI-A-1 1280x720@59940"}));
}

// libwayland's own complaint about a broken message is the failure's reason, printed once
// by korvane-mode, never by libwayland itself.
TEST_F(WaylandWlrootsSessionTest, LibwaylandsComplaintIsTheReasonAndPrintsNothingItself) {
  Wlr().SendUnterminatedDescriptions(true);
  const testsupport::ScopedEnvironmentVariable only("KORVANE_PLATFORM", "wayland");
  const ProgramRun r = Mode({"list"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("wayland: the connection to the compositor on '" + compositor_->SocketPath() +
                       "' was lost (string not nul-terminated, message description(s))"),
            std::string::npos)
      << r.err;
  // Walks the error output line by line. The prefix "korvane-mode: " is 14 characters long, and a
  // line that libwayland printed itself would lack it.
  std::size_t start = 0;
  for (std::size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_EQ(r.err.compare(start, 14, "korvane-mode: "), 0) << r.err.substr(start, end - start);
}

TEST_F(WaylandWlrootsSessionTest, ACompositorThatNeverAnswersEndsInATimeout) {
  output_->Script({testsupport::FakeAnswer::NeverAnswer});
  // Half a second keeps the test short, as the program has to wait out the whole limit.
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.5");
  const ProgramRun r = Mode({"set", "--custom", "1000x700"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "korvane-mode: timed out waiting for display '" + compositor_->SocketPath() + "'\n");
}

// What only KWin's protocols lack, and the faults of its fake.
class KdeSessionTest : public ::testing::Test, protected OnFakeCompositor {
 protected:
  void SetUp() override { Serve(kKde); }
  void TearDown() override { output_.reset(); }
};

TEST_F(KdeSessionTest, ACustomModeIsRefusedAsTheProtocolHasNone) {
  // A listed mode goes through first, so the refusal that follows is down to the custom mode and
  // not to the connection.
  ProgramRun r = Mode({"set", "800x600 32 b"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Mode({"set", "--custom", "1000x700"});
  // Status 3 is for what the protocol cannot do at all, apart from the 1 of a request the
  // compositor turned down.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "korvane-mode: kde: kde_output_management_v2 has no custom modes; only the modes an output lists\n");
  EXPECT_EQ(Applied(), std::vector<std::string>{"HDMI-A-1 800x600@60317"});
}

// Each fault of the compositor ends the program with a clear error, and no hang.
TEST_F(KdeSessionTest, EachFaultOfTheCompositorEndsWithAClearError) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.5");
  const std::string socket = compositor_->SocketPath();
  const struct {
    const char* name;
    testsupport::FakeAnswer answer;
    int status;
    std::string err;
  } cases[] = {
      {"failed", testsupport::FakeAnswer::Fail, 1,
       "korvane-mode: Echec du changement de r\u00e9solution (code -1)\n"
       "korvane-mode: kde: the compositor refused mode 640x480 on output HDMI-A-1\n"},
      {"never answers", testsupport::FakeAnswer::NeverAnswer, 4,
       "korvane-mode: timed out waiting for display '" + socket + "'\n"},
      {"drops the connection during the apply", testsupport::FakeAnswer::Drop, 4,
       "korvane-mode: lost the connection to display '" + socket + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew before each run. The program connects afresh each time, so the dropped connection
    // of one case does not carry over to another.
    output_->Script({c.answer});
    const ProgramRun r = Mode({"set", "640x480 32 b"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  // None of the three faults may count as a switch, not even the connection dropped in the middle
  // of an apply.
  EXPECT_TRUE(Applied().empty());
}

}  // namespace
