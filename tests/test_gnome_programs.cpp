// korvane-mode and korvane on a GNOME session played by the fake DisplayConfig service on
// a private session bus; the windows come from an Xvfb, as from Xwayland on a real one.
// The witness of every switch is the fake's own record of what it was asked to apply.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_display_config.h"
#include "session_bus.h"
#include "json_schema.h"
#include "shared_xvfb.h"

// After googletest: Xlib defines None and Bool as macros.
#include "screen_story.h"

namespace {

// The wayland candidate, tried after gnome where the build has it, says its line; these
// tests run outside any Wayland session.
#ifdef KORVANE_HAVE_WAYLAND
const std::string kWaylandLine = "korvane-mode: wayland: WAYLAND_DISPLAY is not set\n";
#else
const std::string kWaylandLine;
#endif

using testsupport::FakeMethodAnswer;
using testsupport::FakeApplied;
using testsupport::ProgramRun;

using Assignments = std::vector<std::pair<std::string, std::string>>;

class GnomeProgramsTest : public testsupport::SharedXvfbTest {
 protected:
  void SetUp() override {
    SharedXvfbTest::SetUp();
    if (IsSkipped()) return;
    std::string why;
    session_ = testsupport::FakeGnomeSession::Start(testsupport::TwoMonitors(), &why);
    if (!session_) GTEST_SKIP() << why;
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", session_->bus->Address());
  }

  // korvane-mode with these arguments on the session, with no X display.
  ProgramRun Mode(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KORVANE_MODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgramOnDisplay(argv, std::nullopt);
  }

  // What the fake was asked to show on each monitor, one configuration a line.
  std::vector<std::string> AppliedRecord() {
    std::vector<std::string> lines;
    for (const FakeApplied& applied : session_->service->Applied()) {
      std::string line = "method " + std::to_string(applied.method) + ":";
      for (const FakeApplied::Logical& logical : applied.logicalMonitors)
        for (const auto& [connector, mode] : logical.monitors)
          line += " " + connector + "=" + mode + "@" + std::to_string(logical.x) + "," + std::to_string(logical.y);
      lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<testsupport::FakeGnomeSession> session_;
  std::optional<testsupport::ScopedEnvironmentVariable> bus_;
};

TEST_F(GnomeProgramsTest, InfoNamesGnomeAndListShowsThePrimaryMonitorsModes) {
  ProgramRun r = Mode({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("platform: gnome: Mutter's DisplayConfig on the session bus, monitor DP-1\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nother: x11: not tried: gnome opened first\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ntests modes: yes\n"), std::string::npos) << r.out;
  r = Mode({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Exact refresh, the current mode and the one the monitor prefers marked.
  EXPECT_EQ(r.out,
            "1920x1080 32 b\t60.00\t*+\n"
            "1920x1080 32 b\t59.94\n"
            "1280x1024 32 b\t60.02\n"
            "800x600 32 b\t60.32\n"
            "640x480 32 b\t59.94\n");
  r = Mode({"current"});
  EXPECT_EQ(r.out, "1920x1080 32 b\n");
  EXPECT_TRUE(session_->service->Applied().empty());
}

// Each command's JSON from the service's monitors, parsed and held to the schema file.
TEST_F(GnomeProgramsTest, EveryCommandAnswersInJsonAsTheSchemaSays) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string pointer;  // one fact of the document
    nlohmann::json value;
  };
  const Case cases[] = {
      {{"list", "--json"}, 0, "/modes/1/refresh_mhz", 59940},
      {{"list", "--json", "--output", "HDMI-1"}, 0, "/output", "HDMI-1"},
      {{"current", "--json"}, 0, "/mode/text", "1920x1080 32 b"},
      {{"outputs", "--json"}, 0, "/outputs/1/name", "HDMI-1"},
      {{"info", "--json"}, 0, "/platform", "gnome"},
      {{"set", "--json", "640x480 32 b"}, 0, "/mode/refresh_mhz", 59940},
      {{"set", "--json", "800x600 16 b"}, 1, "/error/kind", "bad_mode"},
      {{"current", "--json", "--output", "DP-9"}, 1, "/error/outputs/0", "DP-1"},
  };
  nlohmann::json documents = nlohmann::json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun r = Mode(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    EXPECT_EQ(document.value(nlohmann::json::json_pointer(c.pointer), nlohmann::json()), c.value) << r.out;
    documents.push_back(document);
  }
  EXPECT_EQ(AppliedRecord(),
            (std::vector<std::string>{"method 1: DP-1=640x480@59.940@0,0 HDMI-1=1280x1024@60.020@640,0"}));
  EXPECT_EQ(testsupport::SchemaComplaint(KORVANE_SCHEMA_PATH, documents), "") << documents.dump(1);
}

TEST_F(GnomeProgramsTest, AListedSwitchIsAppliedWithTheOtherMonitorCarriedOver) {
  const ProgramRun r = Mode({"set", "640x480 32 b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "640x480 32 b\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(AppliedRecord(),
            (std::vector<std::string>{"method 1: DP-1=640x480@59.940@0,0 HDMI-1=1280x1024@60.020@640,0"}));
  // The opening's reading, which plans the switch, and its reading back.
  EXPECT_EQ(session_->service->Readings(), 2);
}

// A switch reads once, applies once and reads back once, whichever way it is asked.
TEST_F(GnomeProgramsTest, ASwitchAsksForOneReadingAndOneReadingBack) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "800x600 32 b"}, {"set", "1920x1080 32 b", "--refresh", "59.94"},
        {"set", "--output", "HDMI-1", "1024x768 32 b"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const int readings = session_->service->Readings();
    const std::size_t applied = session_->service->Applied().size();
    const ProgramRun r = Mode(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(session_->service->Readings() - readings, 2);
    EXPECT_EQ(session_->service->Applied().size() - applied, 1u);
  }
}

// A command reads Mutter's configuration once.
TEST_F(GnomeProgramsTest, ACommandThatOnlyReadsAsksForOneReading) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"current", "--output", "HDMI-1"},
                                               {"outputs", "--json"}, {"info"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const int before = session_->service->Readings();
    const ProgramRun r = Mode(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(session_->service->Readings() - before, 1);
  }
}

// Mutter owning its name and not answering: the command ends as timed out (4), and x11,
// though there, is never used behind Mutter's back; forced, the same.
TEST_F(GnomeProgramsTest, ASilentMutterIsATimeoutAndNoOtherSystemIsTried) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.5");
  session_->service->AnswerGetCurrentState({FakeMethodAnswer::Kind::Silent});
  for (const char* forced : {"", "gnome"}) {
    SCOPED_TRACE(forced);
    const testsupport::ScopedEnvironmentVariable platform("KORVANE_PLATFORM", forced);
    ProgramRun r = testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "set", "640x480 32 b"}, Server().DisplayName());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvane-mode: gnome: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'\n");
    r = testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "current", "--json"}, Server().DisplayName());
    EXPECT_EQ(r.status, 4);
    const nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_EQ(document.value(nlohmann::json::json_pointer("/error/kind"), nlohmann::json()), "timed_out") << r.out;
    // The safe switch's commands too.
    r = testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "confirm"}, Server().DisplayName());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "korvane-mode: gnome: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'\n");
    // Nor do the windows go round it, though the X server is there: korvane says why.
    r = testsupport::RunProgramOnDisplay({KORVANE_PATH}, Server().DisplayName());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane: gnome: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'\n");
  }
  EXPECT_TRUE(session_->service->Applied().empty());
}

// A session bus that takes the connection and never answers (its daemon stopped) costs
// at most the timeout: then x11 answers as it does with no bus at all.
TEST_F(GnomeProgramsTest, AWedgedSessionBusCostsTheTimeoutAndX11Answers) {
  const std::vector<std::string> current = {KORVANE_MODE_PATH, "current"};
  const ProgramRun withoutBus = [&] {
    const testsupport::ScopedEnvironmentVariable noBus("DBUS_SESSION_BUS_ADDRESS", "");
    return testsupport::RunProgramOnDisplay(current, Server().DisplayName());
  }();
  ASSERT_EQ(withoutBus.status, 0) << withoutBus.err;
  std::string why;
  const std::unique_ptr<testsupport::PrivateSessionBus> wedged = testsupport::PrivateSessionBus::Start(&why);
  ASSERT_TRUE(wedged) << why;
  wedged->Freeze();
  std::vector<std::string> environment = testsupport::CurrentEnvironment();
  std::erase_if(environment, [](const std::string& variable) {
    return variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || variable.rfind("DISPLAY=", 0) == 0 ||
           variable.rfind("KORVANE_CONNECT_TIMEOUT=", 0) == 0;
  });
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + wedged->Address());
  environment.push_back("DISPLAY=" + Server().DisplayName());
  environment.push_back("KORVANE_CONNECT_TIMEOUT=1");
  // The deadline only ends a run that hangs: sd-bus's own bound for a greeting is 90 s.
  const testsupport::AnsweredRun r =
      testsupport::RunProgramAnswering(current, environment, "", [] { return std::string(); },
                                       std::chrono::seconds(45));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, withoutBus.out);
}

// korvane switches to 800x600 while its window is built and to 640x480 when it is shown;
// the window appears on the X server of the session.
TEST_F(GnomeProgramsTest, KorvaneSwitchesTwiceOnGnomeAndShowsItsWindowOnX) {
  testsupport::ScreenStory story(Server().DisplayName());
  ASSERT_TRUE(story.Connected());
  const ProgramRun r = testsupport::RunProgramOnDisplay({KORVANE_PATH}, Server().DisplayName());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(AppliedRecord(), (std::vector<std::string>{
                                 "method 1: DP-1=800x600@60.317@0,0 HDMI-1=1280x1024@60.020@800,0",
                                 "method 1: DP-1=640x480@59.940@0,0 HDMI-1=1280x1024@60.020@640,0",
                             }));
  EXPECT_EQ(story.Story(), (std::vector<std::string>{"create 142,125 472x240", "map", "destroy"}));
  EXPECT_EQ(session_->service->Monitors()[0].current, "640x480@59.940");
  // The run's questions to the service stay few: one reading to open, which answers the
  // capture and the mode table and plans the first switch, and one reading back a switch,
  // which plans the next.
  EXPECT_EQ(session_->service->Readings(), 3);
}

// A service that stops answering at the first switch: the second is never sent, the
// window on X still comes and goes, and korvane ends with one line and status 1.
TEST_F(GnomeProgramsTest, KorvaneGivesUpOnASilentServiceWithOneLine) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "1.5");
  session_->service->AnswerApply({FakeMethodAnswer::Kind::Silent});
  testsupport::ScreenStory story(Server().DisplayName());
  ASSERT_TRUE(story.Connected());
  const ProgramRun r = testsupport::RunProgramOnDisplay({KORVANE_PATH}, Server().DisplayName());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "korvane: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'\n");
  EXPECT_EQ(AppliedRecord(),
            (std::vector<std::string>{"method 1: DP-1=800x600@60.317@0,0 HDMI-1=1280x1024@60.020@800,0"}));
  EXPECT_EQ(story.Story(), (std::vector<std::string>{"create 142,125 472x240", "map", "destroy"}));
}

// Each fault of the service ends the program with one clear line, and no hang.
TEST_F(GnomeProgramsTest, EachFaultOfTheServiceEndsWithAClearError) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "1.5");
  const struct {
    const char* name;
    FakeMethodAnswer answer;
    std::string err;
  } cases[] = {
      {"refused",
       {FakeMethodAnswer::Kind::Error, "org.freedesktop.DBus.Error.Failed", "Refusing to activate a closed laptop panel"},
       "korvane-mode: Echec du changement de r\u00e9solution (code -1)\n"
       "korvane-mode: gnome: Refusing to activate a closed laptop panel\n"},
      {"never answers", {FakeMethodAnswer::Kind::Silent},
       "korvane-mode: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->service->AnswerApply(c.answer);
    const ProgramRun r = Mode({"set", "800x600 32 b"});
    // A refusal is 1; a service that stops answering, 4.
    EXPECT_EQ(r.status, c.answer.kind == FakeMethodAnswer::Kind::Silent ? 4 : 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Gone before the program starts: gnome says why, and x11 has no display either.
  session_->service.reset();
  // No display opens: 3.
  ProgramRun r = Mode({"list"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "korvane-mode: gnome: the session bus has no org.gnome.Mutter.DisplayConfig\n" + kWaylandLine +
                       "korvane-mode: x11: DISPLAY is not set\n");
  session_->bus->Kill();
  r = Mode({"list"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("korvane-mode: gnome: cannot reach the session bus: ", 0), 0u) << r.err;
}

}  // namespace
