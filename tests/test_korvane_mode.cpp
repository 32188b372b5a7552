// korvane-mode's commands on the scripted display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mode_tool.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"

namespace {

using platform::MakeDevMode;
using platform::ScriptedDisplay;
using Kind = ScriptedDisplay::Call::Kind;

// UTF-8 of the format warning.
const std::string kWarningUtf8 =
    "Attention : Le format chaine du mode doit \xC3\xAAtre 'HRes x VRes n Bits'. Les espaces "
    "entre les r\xC3\xA9solutions ne sont pas obligatoires. Par contre, il en faut un entre "
    "VRes et le nombre de bits.";

class ModeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = testsupport::ScriptedScreen(
        1024, 768, 32,
        {MakeDevMode(640, 480, 32, 43), MakeDevMode(1024, 768, 32, 47), MakeDevMode(800, 600, 32, 53),
         MakeDevMode(1024, 768, 32, 75), MakeDevMode(1024, 768, 16, 60)});
  }
  void TearDown() override { platform::SetPlatform(nullptr); }

  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return korvane::RunModeTool(args, out, err, [this](std::string& whyNot, std::vector<std::string>&) {
      ++opened;
      if (!display) whyNot = "cannot open X display ':99'";
      return display ? platform::ScriptedPlatform(display) : nullptr;
    });
  }

  std::shared_ptr<ScriptedDisplay> display;
  std::ostringstream out, err;
  int opened = 0;
};

// Of two modes of the current size, only the one at the current refresh is current.
TEST_F(ModeToolTest, ListShowsEveryRecordWithItsRefreshAndMarksTheCurrentMode) {
  EXPECT_EQ(Run({"list"}), 0);
  EXPECT_EQ(out.str(),
            "640x480 32 b\t43.00\n"
            "1024x768 32 b\t47.00\t*\n"
            "800x600 32 b\t53.00\n"
            "1024x768 32 b\t75.00\n"
            "1024x768 16 b\t60.00\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
}

TEST_F(ModeToolTest, ListMarksNothingWhenTheScreenModeIsNotListed) {
  display->width = 1366;
  EXPECT_EQ(Run({"list"}), 0);
  const std::string listed = out.str();
  EXPECT_EQ(listed.find('*'), std::string::npos);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 5);
}

TEST_F(ModeToolTest, CurrentPrintsModeOrAnEmptyLine) {
  EXPECT_EQ(Run({"current"}), 0);
  EXPECT_EQ(out.str(), "1024x768 32 b\n");
  display->width = 1366;
  EXPECT_EQ(Run({"current"}), 0);
  EXPECT_EQ(out.str(), "\n");
}

TEST_F(ModeToolTest, SetSwitchesAndPrintsTheWrittenForm) {
  EXPECT_EQ(Run({"set", " 0800 x 600  32 bits"}), 0);
  EXPECT_EQ(out.str(), "800x600 32 b\n");
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  EXPECT_EQ(display->width, 800);
}

TEST_F(ModeToolTest, SetFailuresGoToStandardErrorInUtf8WithTheirCode) {
  struct Case {
    std::vector<platform::LONG> results;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {{}, "1280x1024 32 b", "korvane-mode: Mode inconnu (code -2)\n"},
      // The system was asked: its reason follows on a line of its own.
      {{1}, "800x600 32 b",
       "korvane-mode: Il faut red\xC3\xA9marrer (code 1)\nkorvane-mode: scripted: the script answered 1\n"},
      {{-3}, "800x600 32 b",
       "korvane-mode: Pas mis \xC3\xA0 jour (code -3)\nkorvane-mode: scripted: the script answered -3\n"},
      {{-1}, "800x600 32 b",
       "korvane-mode: Echec du changement de r\xC3\xA9solution (code -1)\n"
       "korvane-mode: scripted: the script answered -1\n"},
      {{42}, "800x600 32 b", "korvane-mode:  (code 42)\nkorvane-mode: scripted: the script answered 42\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetUp();
    display->changeResults.assign(c.results.begin(), c.results.end());
    EXPECT_EQ(Run({"set", c.text}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.message);
    EXPECT_EQ(display->width, 1024);
  }
}

// A system that answers success and shows another mode (an emulating server, a driver
// that substitutes one): the read-back makes it a failure with the system's reason.
TEST_F(ModeToolTest, ASwitchTheDisplayDoesNotShowFailsWithTheSystemsReason) {
  display->showsInstead = std::make_pair(1024, 768);
  EXPECT_EQ(Run({"set", "800x600 32 b"}), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "korvane-mode: Echec du changement de r\xC3\xA9solution (code -1)\n"
            "korvane-mode: scripted: asked for 800x600, the display still shows 1024x768\n");
}

// The reason line belongs to the switch that asked the system, never to an earlier one.
TEST_F(ModeToolTest, AFailureTheSystemWasNotAskedAboutHasNoReasonLine) {
  display->changeResults = {-1};
  EXPECT_EQ(Run({"set", "800x600 32 b"}), 1);
  EXPECT_NE(err.str().find("korvane-mode: scripted: the script answered -1\n"), std::string::npos) << err.str();
  EXPECT_EQ(Run({"set", "1280x1024 32 b"}), 1);
  EXPECT_EQ(err.str(), "korvane-mode: Mode inconnu (code -2)\n");
}

// Every platform tried gives its reason on a line of its own.
TEST_F(ModeToolTest, WithoutADisplayEachPlatformTriedSaysWhyOnItsOwnLine) {
  out.str("");
  err.str("");
  const int status = korvane::RunModeTool({"list"}, out, err, [](std::string& whyNot, std::vector<std::string>&) {
    whyNot = "wayland: WAYLAND_DISPLAY is not set\nx11: DISPLAY is not set";
    return std::shared_ptr<platform::Platform>();
  });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(err.str(), "korvane-mode: wayland: WAYLAND_DISPLAY is not set\nkorvane-mode: x11: DISPLAY is not set\n");
}

TEST_F(ModeToolTest, SetOfAMalformedTextRaisesTheParseFailure) {
  EXPECT_EQ(Run({"set", "800x600 \xC3\xA9 b"}), 1);  // the field comes back as it was typed
  EXPECT_EQ(err.str(), "korvane-mode: '\xC3\xA9' is not a valid integer value" + kWarningUtf8 +
                           " (code 0)\n");
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
}

TEST_F(ModeToolTest, ParsePrintsTheNumbersItReadAndNeverOpensTheDisplay) {
  struct Case {
    const char* text;
    int status;
    const char* printed;
    const char* field;  // named in the failure; nullptr on success
  };
  const Case cases[] = {
      {"800x600 32 b", 0, "800 600 32\n", nullptr},
      {"$FFFFFFFFx0x258 +32 bits", 0, "-1 600 32\n", nullptr},
      {"0x1 1 b", 0, "0 1 1\n", nullptr},
      {"1x0 1 b", 0, "1 0 1\n", nullptr},
      {"800x600 abc b", 1, "800 600 -\n", "a"},
      {"800x600", 1, "800 - -\n", ""},
      {"junk", 1, "- - -\n", ""},
      {"", 1, "- - -\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Run({"parse", c.text}), c.status);
    EXPECT_EQ(out.str(), c.printed);
    const std::string message =
        c.field ? "korvane-mode: '" + std::string(c.field) + "' is not a valid integer value" +
                      kWarningUtf8 + "\n"
                : "";
    EXPECT_EQ(err.str(), message);
  }
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(display->calls.empty());
}

// No display is something this system cannot do at all: status 3.
TEST_F(ModeToolTest, WithoutADisplayCommandsThatNeedOneSaySoAndFail) {
  display = nullptr;
  for (const char* command : {"list", "current", "outputs", "info"}) {
    EXPECT_EQ(Run({command}), 3);
    EXPECT_EQ(err.str(), "korvane-mode: cannot open X display ':99'\n");
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(Run({"set", "800x600 32 b"}), 3);
  EXPECT_EQ(err.str(), "korvane-mode: cannot open X display ':99'\n");
}

TEST_F(ModeToolTest, ALostDisplayEndsEveryCommandWithItsNameAndStatusFour) {
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"current"}, {"set", "800x600 32 b"}, {"outputs"}, {"list", "--output", "SCRIPTED"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    SetUp();
    display->lost = true;
    EXPECT_EQ(Run(args), 4);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "korvane-mode: lost the connection to display 'scripted'\n");
  }
}

TEST_F(ModeToolTest, UsageErrorsExitWithTwoAndOneLine) {
  // Each line says what is wrong: a command given too much is not one given too little.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "missing command"},
      {{"frob"}, "unknown command 'frob'"},
      {{"list", "extra"}, "too many arguments for 'list'"},
      {{"current", "x"}, "too many arguments for 'current'"},
      {{"set"}, "'set' needs a mode text"},
      {{"parse"}, "'parse' needs a mode text"},
      {{"set", "800x600 32 b", "again"}, "too many arguments for 'set'"},
      {{"--bogus"}, "unknown command '--bogus'"},
      {{"--help", "list"}, "too many arguments for '--help'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_EQ(out.str(), "");
    const std::string message = err.str();
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.rfind(std::string("korvane-mode: ") + c.says + " (", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1);
  }
  EXPECT_EQ(opened, 0);
}

TEST_F(ModeToolTest, HelpAndVersionNeedNoDisplay) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.str().find("korvane-mode COMMAND"), std::string::npos);
  for (const char* command : {"list", "current", "set TEXT", "parse TEXT"})
    EXPECT_NE(out.str().find(command), std::string::npos) << command;
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out.str(), "korvane-mode " KORVANE_VERSION "\n");
  EXPECT_EQ(opened, 0);
}


TEST(OpenDisplayFromEnvironment, SaysWhenDisplayIsNotSet) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  std::string why;
  std::vector<std::string> others;
  EXPECT_EQ(korvane::OpenDisplayFromEnvironment(why, others), nullptr);
  EXPECT_EQ(why, "x11: DISPLAY is not set");
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
