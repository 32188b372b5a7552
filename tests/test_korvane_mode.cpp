// korvane-mode's commands on the scripted display.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fstream>

#include "child_process.h"
#include "mode_json.h"
#include "mode_tool.h"
#include "outcome.h"
#include "platform/layout_policy.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"
#include "test_files.h"
#include "way_back.h"

namespace {

using platform::MakeDevMode;
using platform::ScriptedDisplay;
using Kind = ScriptedDisplay::Call::Kind;

// UTF-8 of the format warning.
const std::string kWarningUtf8 =
    "Attention : Le format chaine du mode doit \xC3\xAAtre 'HRes x VRes n Bits'. Les espaces "
    "entre les r\xC3\xA9solutions ne sont pas obligatoires. Par contre, il en faut un entre "
    "VRes et le nombre de bits.";

// Runs the tool inside the test process on a scripted display that starts at 1024x768 with 32
// bits. Tests change the display's public fields to set a scene, call Run, then check the exit
// status, the two streams and the calls the display recorded.
class ModeToolTest : public ::testing::Test {
 protected:
  // Tests also call this by hand between cases to get a fresh display, because a switch, a
  // scripted answer or a lost flag would otherwise carry over. It replaces the display alone: the
  // opened counter keeps counting, and the streams are cleared by Run.
  void SetUp() override {
    display = testsupport::ScriptedScreen(
        1024, 768, 32,
        {MakeDevMode(640, 480, 32, 43), MakeDevMode(1024, 768, 32, 47), MakeDevMode(800, 600, 32, 53),
         MakeDevMode(1024, 768, 32, 75), MakeDevMode(1024, 768, 16, 60)});
  }
  // Clears the process-wide platform, so that no test starts with the display of the one before
  // it.
  void TearDown() override { platform::SetPlatform(nullptr); }

  // Empties both streams first, so out and err hold the text of the last command alone; a test
  // that needs earlier output must copy it before the next Run.
  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    // RunModeTool calls this opener when a command needs a display. Counting the calls lets tests
    // prove that parse, help and usage errors never get that far. A null display plays the failure
    // to open: the reason goes into whyNot and no platform is returned.
    return korvane::RunModeTool(args, out, err, [this](std::string& whyNot, std::vector<std::string>&) {
      ++opened;
      if (!display) whyNot = "cannot open X display ':99'";
      return display ? platform::ScriptedPlatform(display) : nullptr;
    });
  }

  // Shared with the platform the opener returns, so what a test sets here is what the tool sees,
  // and the recorded calls can still be read afterwards.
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
  // Listing must not touch the screen: no mode change was asked for.
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
}

TEST_F(ModeToolTest, ListMarksNothingWhenTheScreenModeIsNotListed) {
  // Makes the screen 1366x768, a size that none of the five records has. The list then keeps its
  // five lines and leaves out the mark.
  display->width = 1366;
  EXPECT_EQ(Run({"list"}), 0);
  const std::string listed = out.str();
  EXPECT_EQ(listed.find('*'), std::string::npos);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 5);
}

TEST_F(ModeToolTest, CurrentPrintsModeOrAnEmptyLine) {
  EXPECT_EQ(Run({"current"}), 0);
  EXPECT_EQ(out.str(), "1024x768 32 b\n");
  // An unlisted screen mode is no failure: the status stays 0 and the line is empty, so a caller
  // must test for empty text and not for the status.
  display->width = 1366;
  EXPECT_EQ(Run({"current"}), 0);
  EXPECT_EQ(out.str(), "\n");
}

TEST_F(ModeToolTest, SetSwitchesAndPrintsTheWrittenForm) {
  // The text is read loosely: a leading blank, the zero in 0800, blanks around the x, a double
  // blank and "bits" for "b" are all taken. What is printed is the normal form, 800x600 32 b.
  EXPECT_EQ(Run({"set", " 0800 x 600  32 bits"}), 0);
  EXPECT_EQ(out.str(), "800x600 32 b\n");
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  EXPECT_EQ(display->width, 800);
}

TEST_F(ModeToolTest, SetFailuresGoToStandardErrorInUtf8WithTheirCode) {
  struct Case {
    // The answers the display gives to successive change calls. An empty list scripts nothing,
    // which suits the first case, where the mode is not listed and the display is never asked.
    std::vector<platform::LONG> results;
    const char* text;
    const char* message;
  };
  // The number in brackets is the result code and the text before it the component's message. Code
  // 42 has no message of its own, so its first line keeps an empty place, seen as two blanks
  // before the bracket.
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
    // Each case needs a display that is still at 1024x768 and holds no answers from the case
    // before.
    SetUp();
    display->changeResults.assign(c.results.begin(), c.results.end());
    EXPECT_EQ(Run({"set", c.text}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.message);
    // Whatever the code, a failed switch leaves the screen as it was.
    EXPECT_EQ(display->width, 1024);
  }
}

// A system that answers success and shows another mode (an emulating server, a driver
// that substitutes one): the read-back makes it a failure with the system's reason.
TEST_F(ModeToolTest, ASwitchTheDisplayDoesNotShowFailsWithTheSystemsReason) {
  // No change result is scripted, so the call itself reports success; the size read back
  // afterwards is all that turns it into a failure. It ends with the same code, -1, as a change
  // the system rejects.
  display->showsInstead = std::make_pair(1024, 768);
  EXPECT_EQ(Run({"set", "800x600 32 b"}), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "korvane-mode: Echec du changement de r\xC3\xA9solution (code -1)\n"
            "korvane-mode: scripted: asked for 800x600, the display still shows 1024x768\n");
}

// The reason line belongs to the switch that asked the system, never to an earlier one.
TEST_F(ModeToolTest, AFailureTheSystemWasNotAskedAboutHasNoReasonLine) {
  // One answer, used up by the first set. The second set runs on the same display without a SetUp
  // in between, so a reason remembered from the first would show up in its output.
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
  // Calls the tool directly because the reason has two lines here, which the opener in Run cannot
  // give. The tool splits the text at the newline and puts its own name before each part.
  const int status = korvane::RunModeTool({"list"}, out, err, [](std::string& whyNot, std::vector<std::string>&) {
    whyNot = "wayland: WAYLAND_DISPLAY is not set\nx11: DISPLAY is not set";
    return std::shared_ptr<platform::Platform>();
  });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(err.str(), "korvane-mode: wayland: WAYLAND_DISPLAY is not set\nkorvane-mode: x11: DISPLAY is not set\n");
}

TEST_F(ModeToolTest, SetOfAMalformedTextRaisesTheParseFailure) {
  // The two bytes C3 A9 are one UTF-8 character, which must come back whole in the message and
  // neither split nor converted.
  EXPECT_EQ(Run({"set", "800x600 \xC3\xA9 b"}), 1);  // the field comes back as it was typed
  EXPECT_EQ(err.str(), "korvane-mode: '\xC3\xA9' is not a valid integer value" + kWarningUtf8 +
                           " (code 0)\n");
  // The text is parsed before any mode is looked up, so a malformed one fails with code 0 and
  // changes nothing.
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
}

TEST_F(ModeToolTest, ParsePrintsTheNumbersItReadAndNeverOpensTheDisplay) {
  struct Case {
    const char* text;
    int status;
    // The numbers read before the failure stay, and a dash stands for each one that was not
    // reached: 800x600 without a depth prints "800 - -".
    const char* printed;
    const char* field;  // named in the failure; nullptr on success
  };
  // $FFFFFFFF wraps to -1 as a signed 32-bit number, and 0x258 after the separator is hexadecimal:
  // 2*256 + 5*16 + 8 = 600. In "0x1 1 b" the x is the separator, giving width 0 and height 1. In
  // "abc b" the number ends at the first b, so the field named is "a". Zero and negative sizes
  // pass here, because parse checks the form alone.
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
  // Both are needed: the opener was not called, and the display the fixture holds saw no call
  // either.
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(display->calls.empty());
}

// No display is something this system cannot do at all: status 3.
TEST_F(ModeToolTest, WithoutADisplayCommandsThatNeedOneSaySoAndFail) {
  // Makes the opener in Run fail with its reason. Reading commands and set must end alike, with
  // status 3, the reason as their one line, and nothing on standard output for the reading ones.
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
  // The last entry selects an output first: on a lost display that must report the loss too, not
  // an unknown output.
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"current"}, {"set", "800x600 32 b"}, {"outputs"}, {"list", "--output", "SCRIPTED"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    SetUp();
    // The display still opens and is found lost afterwards. That is status 4, apart from status 3
    // for a display that could not be opened at all.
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
    // Fatal, because size() - 1 below would wrap around on an empty message.
    ASSERT_FALSE(message.empty());
    // The expected text must be followed by " (", where the closing hint begins, so a message that
    // merely starts alike does not pass. The next check finds the first newline at the very end,
    // which makes it exactly one line.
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
  // KORVANE_VERSION is a string literal that the compiler joins to the ones beside it, so the test
  // follows the version of the build.
  EXPECT_EQ(out.str(), "korvane-mode " KORVANE_VERSION "\n");
  EXPECT_EQ(opened, 0);
}

// Checks that the stream holds exactly one line and parses it. On bad JSON it records a failure
// and returns null; a caller's at() then throws, which googletest reports as a failure of that
// test.
nlohmann::json Parsed(const std::ostringstream& stream) {
  const std::string text = stream.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one JSON line: " << text;
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "): " << text;
    return {};
  }
}

// The keys every mode object carries, with their types.
void ExpectModeObject(const nlohmann::json& mode) {
  // Stops this helper alone, since a fatal assertion returns from the function it stands in; the
  // calling test goes on.
  ASSERT_TRUE(mode.is_object()) << mode;
  EXPECT_TRUE(mode.at("text").is_string());
  EXPECT_TRUE(mode.at("width").is_number_integer());
  EXPECT_TRUE(mode.at("height").is_number_integer());
  // Null is allowed for a mode whose depth is not known.
  EXPECT_TRUE(mode.at("bits_per_pixel").is_number_integer() || mode.at("bits_per_pixel").is_null());
  EXPECT_TRUE(mode.at("refresh_mhz").is_number_unsigned());
  EXPECT_TRUE(mode.at("interlaced").is_boolean());
  EXPECT_TRUE(mode.at("current").is_boolean());
  EXPECT_TRUE(mode.at("preferred").is_boolean());
  // The eight keys checked above are the whole object, so a key added to the tool's output must be
  // added here as well.
  EXPECT_EQ(mode.size(), 8u) << mode;
}

// A monitor that runs at 59.94 Hz, which a Windows record calls 59, and prefers 60 Hz.
class ExactRefreshTest : public ModeToolTest {
 protected:
  // Builds its own screen instead of extending the base one. At 1920x1080 the current mode is the
  // first record, at 60 Hz.
  void SetUp() override {
    display = testsupport::ScriptedScreen(1920, 1080, 32,
                                          {MakeDevMode(1920, 1080, 32, 60), MakeDevMode(1920, 1080, 32, 59),
                                           MakeDevMode(1280, 720, 32, 50), MakeDevMode(1280, 720, 32, 60)});
    // One entry per record, in list order and in millihertz. The second turns the record's whole
    // 59 Hz into 59.940, the value that --refresh and the JSON work with. preferred below is an
    // index into the same list.
    display->exactRefresh = {60000, 59940, 50000, 60000};
    display->preferred = 0;
    display->make = "DEL";
    display->model = "DELL U2415";
    display->serial = "7MT0167L1ABC";
  }
};

TEST_F(ExactRefreshTest, ListShowsHundredthsAndMarksCurrentAndPreferred) {
  EXPECT_EQ(Run({"list"}), 0) << err.str();
  // The star marks the current mode and the plus the preferred one; a mode that is both gets the
  // two marks together in one column.
  EXPECT_EQ(out.str(),
            "1920x1080 32 b\t60.00\t*+\n"
            "1920x1080 32 b\t59.94\n"
            "1280x720 32 b\t50.00\n"
            "1280x720 32 b\t60.00\n");
}

TEST_F(ExactRefreshTest, SetWithRefreshPicksTheModeOfThatRefreshAndSwitchesToIt) {
  // The size alone would give the first 1920x1080 record, the 60 Hz one already shown. With
  // --refresh the printed line has the refresh as well, which a plain set leaves out.
  EXPECT_EQ(Run({"set", "1920x1080 32 b", "--refresh", "59.94"}), 0) << err.str();
  EXPECT_EQ(out.str(), "1920x1080 32 b\t59.94\n");
  // The record passed is the listed one of 59.94 Hz, whole and unchanged.
  ASSERT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  const platform::DEVMODEA& asked = display->calls.back().record;
  // The record keeps its whole hertz, 59, even though the mode was chosen by 59.940.
  EXPECT_EQ(asked.dmDisplayFrequency, 59u);
  EXPECT_EQ(asked.dmPelsWidth, 1920u);
  EXPECT_EQ(display->Current()->refreshMilliHz, 59940u);
  // The list follows it, and a second set at that refresh has nothing to do.
  EXPECT_EQ(Run({"list"}), 0);
  EXPECT_NE(out.str().find("1920x1080 32 b\t59.94\t*\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("1920x1080 32 b\t60.00\t+\n"), std::string::npos) << out.str();
  // The count of change calls stays at 1 because the mode asked for is already shown; the command
  // still succeeds and describes it. The option is written with an equals sign here, the other
  // form it accepts.
  EXPECT_EQ(Run({"set", "1920x1080 32 b", "--refresh=59.94", "--json"}), 0) << err.str();
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
  const nlohmann::json done = Parsed(out);
  EXPECT_EQ(done.at("mode").at("refresh_mhz"), 59940);
  // Back to 60 Hz, as a different size would go: the size alone gives the first listed.
  EXPECT_EQ(Run({"set", "1280x720 32 b", "--refresh", "60"}), 0) << err.str();
  EXPECT_EQ(display->calls.back().record.dmDisplayFrequency, 60u);
  EXPECT_EQ(display->Current()->refreshMilliHz, 60000u);
}

TEST_F(ExactRefreshTest, SetWithARefreshTheSizeLacksFailsAndSaysWhichItHas) {
  // 59.95 lies between nothing listed: at two decimals the size has 60.00 and 59.94. The message
  // names these in list order, so the user can type one of them.
  EXPECT_EQ(Run({"set", "1920x1080 32 b", "--refresh", "59.95"}), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "korvane-mode: Mode inconnu (code -2)\n"
            "korvane-mode: no mode 1920x1080 32 b at 59.95 Hz (that mode is listed at 60.00, 59.94 Hz)\n");
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
  // The size is not listed at any refresh, so the reason has no list of alternatives. In JSON the
  // reason stands apart from the component's text and code.
  EXPECT_EQ(Run({"set", "1024x768 32 b", "--refresh", "60", "--json"}), 1);
  const nlohmann::json failure = Parsed(out);
  EXPECT_EQ(failure.at("ok"), false);
  EXPECT_EQ(failure.at("error").at("kind"), "bad_mode");
  EXPECT_EQ(failure.at("error").at("code"), -2);
  EXPECT_EQ(failure.at("error").at("text"), "Mode inconnu");
  EXPECT_EQ(failure.at("error").at("reason"), "no mode 1024x768 32 b at 60.00 Hz");
}

// Refreshes that two decimals show alike, and one that rounds up to the next hertz. A
// record keeps the whole hertz below, as Windows does (59.998 Hz is 59).
class CloseRefreshTest : public ModeToolTest {
 protected:
  // The records hold 59 for the modes at 59.940, 59.998 and 59.995 Hz. The last two both show as
  // 60.00, so what the list prints is not enough to tell them from a true 60 Hz.
  void SetUp() override {
    display = testsupport::ScriptedScreen(1024, 768, 32,
                                          {MakeDevMode(1024, 768, 32, 60), MakeDevMode(800, 600, 32, 60),
                                           MakeDevMode(800, 600, 32, 59), MakeDevMode(640, 480, 32, 59),
                                           MakeDevMode(640, 480, 32, 60), MakeDevMode(1280, 720, 32, 59)});
    // In list order: one mode at 1024x768, two at 800x600, two at 640x480 that lie 2 mHz to either
    // side of 60 Hz, and one at 1280x720 that sits exactly on the rounding edge.
    display->exactRefresh = {60000, 60000, 59940, 59998, 60002, 59995};
  }
};

// Every refresh shown to two decimals is rounded one way, in the list and in a
// description of the mode alike.
TEST_F(CloseRefreshTest, ListRoundsEachRefreshToHundredths) {
  EXPECT_EQ(Run({"list"}), 0) << err.str();
  // 59995 mHz is halfway between 59.99 and 60.00 and goes up. The two 640x480 modes print the same
  // line, which is why --refresh accepts three decimals.
  EXPECT_EQ(out.str(),
            "1024x768 32 b\t60.00\t*\n"
            "800x600 32 b\t60.00\n"
            "800x600 32 b\t59.94\n"
            "640x480 32 b\t60.00\n"
            "640x480 32 b\t60.00\n"
            "1280x720 32 b\t60.00\n");
  platform::DisplayMode mode;
  mode.width = 800;
  mode.height = 600;
  // 59837 mHz is nearer to 59.84 than to 59.83, so cutting the digits off would give a different
  // text.
  mode.refreshMilliHz = 59837;
  EXPECT_EQ(platform::DescribeMode(mode), "800x600 @ 59.84 Hz");
}

// --refresh: the exact millihertz first, else the nearest that rounds to the number typed
// at its decimals; a tie is refused with both named to the millihertz. A switch prints the
// mode it switched to as the list shows it, and its JSON names that mode.
TEST_F(CloseRefreshTest, RefreshPicksTheExactThenTheNearestWithinTheDecimalsTyped) {
  struct Case {
    const char* text;
    const char* refresh;
    std::uint32_t switchedTo;  // 0: refused
    const char* says;          // the line printed, or the reason of the refusal
  };
  // 800x600 at "60" matches 60000 exactly, though 59940 rounds to 60 as well. "59.9" reaches 59940
  // through one decimal, "59.941" reaches nothing. 59995 is 60.00 at two decimals, so "60.00"
  // finds it and "59.99" does not. For 640x480 both 59998 and 60002 are 2 mHz from 60, hence the
  // tie.
  const Case cases[] = {
      {"800x600 32 b", "60", 60000, "800x600 32 b\t60.00"},
      {"800x600 32 b", "59.9", 59940, "800x600 32 b\t59.94"},
      {"800x600 32 b", "59.940", 59940, "800x600 32 b\t59.94"},
      {"800x600 32 b", "59.941", 0, "no mode 800x600 32 b at 59.941 Hz (that mode is listed at 60.000, 59.940 Hz)"},
      {"1280x720 32 b", "60", 59995, "1280x720 32 b\t60.00"},
      {"1280x720 32 b", "60.00", 59995, "1280x720 32 b\t60.00"},
      {"1280x720 32 b", "59.99", 0, "no mode 1280x720 32 b at 59.99 Hz (that mode is listed at 60.00 Hz)"},
      {"640x480 32 b", "60.002", 60002, "640x480 32 b\t60.00"},
      {"640x480 32 b", "59.998", 59998, "640x480 32 b\t60.00"},
      {"640x480 32 b", "60", 0,
       "more than one mode 640x480 32 b is at 60.00 Hz: 59.998, 60.002 Hz; give the refresh with three decimals"},
      {"640x480 32 b", "60.00", 0,
       "more than one mode 640x480 32 b is at 60.00 Hz: 59.998, 60.002 Hz; give the refresh with three decimals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " --refresh " + c.refresh);
    SetUp();
    const int status = Run({"set", c.text, "--refresh", c.refresh});
    // A refused choice is settled before the display is asked: no change call is recorded, and
    // there is no switched mode for the JSON half of the loop to describe.
    if (c.switchedTo == 0) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), std::string("korvane-mode: Mode inconnu (code -2)\nkorvane-mode: ") + c.says + "\n");
      EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
      continue;
    }
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(out.str(), std::string(c.says) + "\n");
    EXPECT_EQ(display->Current()->refreshMilliHz, c.switchedTo);
    // The text run has already switched this display. A fresh one makes the JSON run do a real
    // switch too, from the same starting mode.
    SetUp();
    const int jsonStatus = Run({"set", c.text, "--refresh", c.refresh, "--json"});
    EXPECT_EQ(jsonStatus, 0) << err.str();
    // Without a mode in the document, at("mode") below would throw and end the cases that follow.
    if (jsonStatus != 0) continue;
    const nlohmann::json mode = Parsed(out).at("mode");
    EXPECT_EQ(mode.at("text"), c.text);
    EXPECT_EQ(mode.at("refresh_mhz"), c.switchedTo);
    EXPECT_EQ(mode.at("width"), display->Current()->width);
  }
}

// Every command's JSON, parsed: one schema, whatever the command.
TEST_F(ExactRefreshTest, EveryCommandAnswersInJson) {
  ASSERT_EQ(Run({"list", "--json"}), 0) << err.str();
  nlohmann::json doc = Parsed(out);
  EXPECT_EQ(doc.at("ok"), true);
  EXPECT_EQ(doc.at("output"), "SCRIPTED");
  // Fatal, because the entries are read by index below.
  ASSERT_EQ(doc.at("modes").size(), 4u);
  for (const nlohmann::json& mode : doc.at("modes")) ExpectModeObject(mode);
  const nlohmann::json first = doc.at("modes")[0];
  EXPECT_EQ(first.at("text"), "1920x1080 32 b");
  EXPECT_EQ(first.at("bits_per_pixel"), 32);
  EXPECT_EQ(first.at("refresh_mhz"), 60000);
  EXPECT_EQ(first.at("current"), true);
  EXPECT_EQ(first.at("preferred"), true);
  EXPECT_EQ(doc.at("modes")[1].at("refresh_mhz"), 59940);
  EXPECT_EQ(doc.at("modes")[1].at("current"), false);

  ASSERT_EQ(Run({"current", "--json"}), 0) << err.str();
  doc = Parsed(out);
  ExpectModeObject(doc.at("mode"));
  EXPECT_EQ(doc.at("mode").at("text"), "1920x1080 32 b");
  EXPECT_EQ(doc.at("output"), "SCRIPTED");

  ASSERT_EQ(Run({"outputs", "--json"}), 0) << err.str();
  doc = Parsed(out);
  ASSERT_EQ(doc.at("outputs").size(), 1u);
  const nlohmann::json output = doc.at("outputs")[0];
  EXPECT_EQ(output.at("name"), "SCRIPTED");
  EXPECT_EQ(output.at("make"), "DEL");
  EXPECT_EQ(output.at("model"), "DELL U2415");
  EXPECT_EQ(output.at("serial"), "7MT0167L1ABC");
  EXPECT_EQ(output.at("enabled"), true);
  EXPECT_EQ(output.at("primary"), true);
  EXPECT_EQ(output.at("x"), 0);
  ExpectModeObject(output.at("mode"));

  ASSERT_EQ(Run({"info", "--json"}), 0) << err.str();
  doc = Parsed(out);
  // info names the platform, the capabilities and the output in use; its "output" is a whole
  // object, where list and current give the bare name.
  EXPECT_EQ(doc.at("platform"), "scripted");
  EXPECT_EQ(doc.at("capabilities").at("changes_depth"), true);
  EXPECT_EQ(doc.at("capabilities").at("lasts"), "until changed back");
  EXPECT_EQ(doc.at("output").at("name"), "SCRIPTED");

  // Comes last because it changes the screen: the documents checked before it expect 1920x1080 to
  // be the current mode.
  ASSERT_EQ(Run({"set", "1280x720 32 b", "--json"}), 0) << err.str();
  doc = Parsed(out);
  ExpectModeObject(doc.at("mode"));
  EXPECT_EQ(doc.at("mode").at("width"), 1280);
  // The mode is described as it stands after the switch, so it is marked as current.
  EXPECT_EQ(doc.at("mode").at("current"), true);
  EXPECT_EQ(err.str(), "");
}

// The failure object carries the component's text in UTF-8 and the system's reason.
TEST_F(ModeToolTest, AFailedSetInJsonCarriesKindCodeTextAndReason) {
  // Result 1 maps to the kind "needs_restart". The reason keeps the display's own prefix,
  // "scripted:", but not the program's name, which belongs to the lines on standard error.
  display->changeResults = {1};
  EXPECT_EQ(Run({"set", "800x600 32 b", "--json"}), 1);
  const nlohmann::json doc = Parsed(out);
  EXPECT_EQ(doc.at("ok"), false);
  EXPECT_EQ(doc.at("error").at("kind"), "needs_restart");
  EXPECT_EQ(doc.at("error").at("code"), 1);
  EXPECT_EQ(doc.at("error").at("text"), "Il faut red\xC3\xA9marrer");
  EXPECT_EQ(doc.at("error").at("reason"), "scripted: the script answered 1");
}

// A display whose switches all end one way, to see each kind reach its exit status.
class AnswersWith final : public platform::DisplaySystem {
 public:
  // Wraps a scripted display: everything that is read comes from inner, while Switch and Restore
  // give the fixed answer. The tool can therefore find the mode in a normal list before it meets
  // the failure.
  AnswersWith(std::shared_ptr<ScriptedDisplay> inner, platform::SwitchResult answer)
      : inner_(std::move(inner)), answer_(std::move(answer)) {}
  const char* Name() const override { return "answers"; }
  std::string Description() const override { return "answers"; }
  platform::DisplayCapabilities Capabilities() const override { return inner_->Capabilities(); }
  Size ScreenSize() override { return inner_->ScreenSize(); }
  int BitsPerPixel() override { return inner_->BitsPerPixel(); }
  int Planes() override { return inner_->Planes(); }
  std::optional<platform::DisplayMode> Current() override { return inner_->Current(); }
  std::vector<platform::DisplayMode> Modes() override { return inner_->Modes(); }
  // The mode asked for is ignored. The flags change here and not in the constructor, so the
  // display is alive while the tool opens and reads it and is lost through the switch alone.
  platform::SwitchResult Switch(const platform::DisplayMode&) override {
    timedOut_ = answer_.kind == platform::SwitchKind::TimedOut;
    // A timeout also counts as lost, as on the real displays; timedOut_ must be set first, since
    // this line reads it.
    lost_ = timedOut_ || answer_.kind == platform::SwitchKind::Lost;
    return answer_;
  }
  platform::SwitchResult Restore() override { return answer_; }
  bool Lost() const override { return lost_; }
  bool TimedOut() const override { return timedOut_; }
  std::string DisplayName() const override { return ":5"; }

 private:
  std::shared_ptr<ScriptedDisplay> inner_;
  platform::SwitchResult answer_;
  bool lost_ = false;
  bool timedOut_ = false;
};

TEST_F(ModeToolTest, EachKindOfFailureHasItsExitStatusAndJsonKind) {
  using platform::SwitchKind;
  struct Case {
    const char* what;
    std::optional<platform::SwitchResult> answer;  // none: the scripted display itself
    std::vector<std::string> args;
    int status;
    const char* kind;
    const char* reason;  // nullptr: null, where the system gave no reason
  };
  // Statuses fall into groups: 1 for a request that was turned down, 2 for a wrong command line, 3
  // for what the display cannot do, 4 for a connection that is gone. For lost and timed out, the
  // tool replaces the display's reason with its own sentence, which carries the name from
  // DisplayName, ":5".
  const Case cases[] = {
      {"refused", platform::SwitchResult{SwitchKind::Refused, "answers: refused", std::nullopt},
       {"set", "800x600 32 b"}, 1, "refused", "answers: refused"},
      {"bad mode from the system", platform::SwitchResult{SwitchKind::BadMode, "answers: bad", std::nullopt},
       {"set", "800x600 32 b"}, 1, "bad_mode", "answers: bad"},
      {"needs restart", platform::SwitchResult{SwitchKind::NeedsRestart, "answers: restart", std::nullopt},
       {"set", "800x600 32 b"}, 1, "needs_restart", "answers: restart"},
      {"not supported", platform::SwitchResult{SwitchKind::NotSupported, "answers: cannot", std::nullopt},
       {"set", "800x600 32 b"}, 3, "not_supported", "answers: cannot"},
      {"emulated", platform::SwitchResult{SwitchKind::Emulated, "answers: for this program alone", std::nullopt},
       {"set", "800x600 32 b"}, 3, "emulated", "answers: for this program alone"},
      {"lost", platform::SwitchResult{SwitchKind::Lost, "answers: lost", std::nullopt}, {"set", "800x600 32 b"}, 4,
       "lost", "lost the connection to display ':5'"},
      {"timed out", platform::SwitchResult{SwitchKind::TimedOut, "answers: silent", std::nullopt},
       {"set", "800x600 32 b"}, 4, "timed_out", "timed out waiting for display ':5'"},
      {"not listed", std::nullopt, {"set", "1280x1024 32 b"}, 1, "bad_mode", nullptr},
      {"malformed text", std::nullopt, {"set", "800x600"}, 1, "bad_mode", nullptr},
      {"unknown output", std::nullopt, {"list", "--output", "HDMI-9"}, 1, "unknown_output",
       "no output 'HDMI-9'; the outputs are: SCRIPTED"},
      {"usage", std::nullopt, {"list", "--refresh", "60"}, 2, "usage", "'--refresh' does not apply to 'list'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each wrapper reads through the scripted display, so it needs one that no earlier case has
    // switched.
    SetUp();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    out.str("");
    err.str("");
    // Goes around Run because the opener must hand out either the wrapper or, for cases without an
    // answer, the scripted display itself.
    const int status = korvane::RunModeTool(args, out, err, [&](std::string&, std::vector<std::string>&) {
      if (!c.answer) return platform::ScriptedPlatform(display);
      return platform::ScriptedPlatform(std::shared_ptr<platform::DisplaySystem>(std::make_shared<AnswersWith>(display, *c.answer)));
    });
    EXPECT_EQ(status, c.status) << err.str();
    const nlohmann::json doc = Parsed(out);
    EXPECT_EQ(doc.at("ok"), false);
    EXPECT_EQ(doc.at("error").at("kind"), c.kind);
    // A null pointer has to become a JSON null, not a string: the key is present even when no
    // reason was given.
    EXPECT_EQ(doc.at("error").at("reason"), c.reason ? nlohmann::json(c.reason) : nlohmann::json()) << doc;
    // The lines for people are written to standard error even when the document goes to standard
    // output.
    EXPECT_FALSE(err.str().empty());
  }
}

// Two monitors: the scripted display's own and one beside it with modes of its own.
class TwoOutputsTest : public ModeToolTest {
 protected:
  // The base display becomes DP-1 at 0,0 and stays the one in use and the primary. HDMI-1 stands
  // at x = 1024, exactly at the right edge of the 1024 pixels of DP-1.
  void SetUp() override {
    ModeToolTest::SetUp();
    display->name = "DP-1";
    display->make = "DEL";
    display->model = "DELL U2415";
    display->serial = "7MT0167L1ABC";
    ScriptedDisplay::Output other;
    other.name = "HDMI-1";
    other.make = "SAM";
    other.model = "S24E450";
    other.serial = "16843009";
    other.x = 1024;
    other.modes = {MakeDevMode(1920, 1080, 32, 60), MakeDevMode(1280, 720, 32, 50)};
    other.width = 1920;
    other.height = 1080;
    other.bitsPerPixel = 32;
    // others holds the outputs besides the display's own; tests reach HDMI-1 as others[0].
    display->others = {other};
  }
};

TEST_F(TwoOutputsTest, OutputsListsEachWithIdentityStateAndMode) {
  EXPECT_EQ(Run({"outputs"}), 0) << err.str();
  // Tab-separated columns: connector, identity, states, place, mode, refresh. The place always
  // carries its signs, as in +1024+0.
  EXPECT_EQ(out.str(),
            "DP-1\tDEL DELL U2415 7MT0167L1ABC\tconnected,enabled,primary\t+0+0\t1024x768 32 b\t47.00\n"
            "HDMI-1\tSAM S24E450 16843009\tconnected,enabled\t+1024+0\t1920x1080 32 b\t60.00\n");
}

TEST_F(TwoOutputsTest, OutputByNameOrByIdentityIsTheOneWorkedOn) {
  // The identity is make, model and serial joined by single blanks, the same text the outputs
  // command prints in its second column.
  for (const char* name : {"HDMI-1", "SAM S24E450 16843009"}) {
    SCOPED_TRACE(name);
    // The set below switches HDMI-1, and the list at the top of the loop expects it at 1920x1080
    // again.
    SetUp();
    EXPECT_EQ(Run({"list", "--output", name}), 0) << err.str();
    EXPECT_EQ(out.str(), "1920x1080 32 b\t60.00\t*\n1280x720 32 b\t50.00\n");
    EXPECT_EQ(Run({"current", "--output", name}), 0) << err.str();
    EXPECT_EQ(out.str(), "1920x1080 32 b\n");
    EXPECT_EQ(Run({"set", "--output", name, "1280x720 32 b"}), 0) << err.str();
    EXPECT_EQ(out.str(), "1280x720 32 b\n");
    EXPECT_EQ(Run({"info", "--output", name}), 0) << err.str();
    // The leading newline ties the match to the start of a line, and the connector is shown even
    // when the output was chosen by its identity.
    EXPECT_NE(out.str().find("\noutput: HDMI-1\tSAM S24E450 16843009\t"), std::string::npos) << out.str();
  }
  // The switch went to that output; the other is left as it was.
  for (const platform::OutputInfo& output : display->Outputs()) {
    SCOPED_TRACE(output.name);
    ASSERT_TRUE(output.mode.has_value());
    // 1280 is the width just set on HDMI-1; 1024 is DP-1's, which a switch sent to the output in
    // use would have changed.
    EXPECT_EQ(output.mode->width, output.name == "HDMI-1" ? 1280 : 1024);
  }
}

TEST_F(TwoOutputsTest, AnUnknownOrAmbiguousOutputFailsAndNamesTheOutputs) {
  EXPECT_EQ(Run({"list", "--output", "HDMI-2"}), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "korvane-mode: no output 'HDMI-2'; the outputs are: DP-1, HDMI-1\n");
  // The make alone is no identity: the whole text must match, so this is an unknown output
  // although one monitor begins with it. The JSON lists the outputs as an array, ready for a
  // script to use.
  EXPECT_EQ(Run({"set", "800x600 32 b", "--output", "DEL", "--json"}), 1);
  const nlohmann::json doc = Parsed(out);
  EXPECT_EQ(doc.at("error").at("kind"), "unknown_output");
  EXPECT_EQ(doc.at("error").at("outputs"), nlohmann::json({"DP-1", "HDMI-1"}));
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
  // Two monitors of one model without serials: the identity names neither.
  display->serial.clear();
  display->others[0].make = "DEL";
  display->others[0].model = "DELL U2415";
  display->others[0].serial.clear();
  // With equal make and model and no serial, both identities read the same. The tool refuses
  // instead of taking the first, and the JSON gives the candidates under "connectors", where an
  // unknown name gives "outputs".
  EXPECT_EQ(Run({"current", "--output", "DEL DELL U2415"}), 1);
  EXPECT_EQ(err.str(),
            "korvane-mode: more than one output is 'DEL DELL U2415': the same monitor on DP-1, HDMI-1; name one by "
            "its connector\n");
  EXPECT_EQ(Run({"set", "800x600 32 b", "--output", "DEL DELL U2415", "--json"}), 1);
  EXPECT_EQ(Parsed(out).at("error").at("connectors"), nlohmann::json({"DP-1", "HDMI-1"}));
  // Their connectors still name each.
  EXPECT_EQ(Run({"current", "--output", "HDMI-1"}), 0) << err.str();
  EXPECT_EQ(out.str(), "1920x1080 32 b\n");
  EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
}

TEST_F(ModeToolTest, OptionErrorsAreUsageErrors) {
  // The refresh cases mark the limits of the form: zero, a fourth decimal, a value just above
  // 1000, a letter O in place of a zero, and a point without digits. None of them is rounded or
  // cut to fit.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"list", "--refresh", "60"}, "'--refresh' does not apply to 'list'"},
      {{"outputs", "--output", "X"}, "'--output' does not apply to 'outputs'"},
      {{"parse", "800x600 32 b", "--json"}, "'--json' does not apply to 'parse'"},
      {{"list", "--output"}, "'--output' needs a value"},
      {{"list", "--output="}, "'--output' needs an output name"},
      {{"list", "--output", "A", "--output", "B"}, "'--output' given twice"},
      {{"list", "--json=yes"}, "'--json' takes no value"},
      {{"list", "--frob"}, "unknown option '--frob'"},
      {{"set", "800x600 32 b", "--refresh", "0"}, "'--refresh' takes a refresh rate"},
      {{"set", "800x600 32 b", "--refresh", "59.9401"}, "'--refresh' takes a refresh rate"},
      {{"set", "800x600 32 b", "--refresh", "1000.001"}, "'--refresh' takes a refresh rate"},
      {{"set", "800x600 32 b", "--refresh", "6O"}, "'--refresh' takes a refresh rate"},
      {{"set", "800x600 32 b", "--refresh", "."}, "'--refresh' takes a refresh rate"},
      {{"set", "--refresh", "60"}, "'set' needs a mode text"},
      {{"list", "--picture"}, "'--picture' does not apply to 'list'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_EQ(out.str(), "");
    // Compares the beginning alone, since some messages go on with the value that was given or
    // with a hint.
    EXPECT_EQ(err.str().rfind(std::string("korvane-mode: ") + c.says, 0), 0u) << err.str();
  }
  EXPECT_EQ(opened, 0);
  // A script that asked for JSON gets its mistake as JSON.
  EXPECT_EQ(Run({"list", "--json", "--frob"}), 2);
  EXPECT_EQ(Parsed(out).at("error").at("kind"), "usage");
  // A picture is no JSON: asking for both is the script's mistake.
  EXPECT_EQ(Run({"outputs", "--picture", "--json"}), 2);
  EXPECT_EQ(Parsed(out).at("error").at("reason"), "'--picture' does not go with '--json'");
}

// The documented least connection bound is taken, and nothing below it.
TEST_F(ModeToolTest, TheLeastConnectTimeoutIsTaken) {
  {
    // The inner block ends this setting before the next one is made, so each command sees one
    // value.
    const testsupport::ScopedEnvironmentVariable bound("KORVANE_CONNECT_TIMEOUT", "0.001");
    EXPECT_EQ(Run({"current"}), 0) << err.str();
    EXPECT_EQ(out.str(), "1024x768 32 b\n");
  }
  const testsupport::ScopedEnvironmentVariable bound("KORVANE_CONNECT_TIMEOUT", "0.0009");
  // Too small a bound is a usage error with status 2, even though the scripted display has no
  // connection to wait for.
  EXPECT_EQ(Run({"current"}), 2);
  EXPECT_EQ(err.str(),
            "korvane-mode: KORVANE_CONNECT_TIMEOUT must be a number of seconds from 0.001 to 3600, not '0.0009' "
            "(try 'korvane-mode --help')\n");
}

// The none platform: nothing listed, no outputs, a switch it cannot do at all.
TEST_F(ModeToolTest, TheNonePlatformAnswersInJsonToo) {
  // The opener in Run always hands out the scripted display, so this lambda repeats its steps with
  // the none platform.
  auto runOnNone = [this](std::vector<std::string> args) {
    out.str("");
    err.str("");
    return korvane::RunModeTool(args, out, err, [](std::string&, std::vector<std::string>&) {
      return platform::MakeNonePlatform();
    });
  };
  EXPECT_EQ(runOnNone({"list", "--json"}), 0);
  // Compares whole documents, so a missing or an extra key fails too. Having nothing to list is a
  // success with an empty array and a null output, not an error.
  EXPECT_EQ(Parsed(out), nlohmann::json({{"ok", true}, {"output", nullptr}, {"modes", nlohmann::json::array()}}));
  EXPECT_EQ(runOnNone({"current", "--json"}), 0);
  EXPECT_EQ(Parsed(out), nlohmann::json({{"ok", true}, {"output", nullptr}, {"mode", nullptr}}));
  EXPECT_EQ(runOnNone({"outputs", "--json"}), 0);
  EXPECT_EQ(Parsed(out), nlohmann::json({{"ok", true}, {"outputs", nlohmann::json::array()}}));
  EXPECT_EQ(runOnNone({"info", "--json"}), 0);
  nlohmann::json doc = Parsed(out);
  EXPECT_EQ(doc.at("platform"), "none");
  EXPECT_TRUE(doc.at("output").is_null());
  // The reason is that no modes are listed at all, so the kind is "not_supported" with status 3,
  // not "bad_mode" as for a size missing from a real list.
  EXPECT_EQ(runOnNone({"set", "800x600 32 b", "--json"}), 3);
  doc = Parsed(out);
  EXPECT_EQ(doc.at("error").at("kind"), "not_supported");
  EXPECT_EQ(doc.at("error").at("reason"), "none: the display lists no modes");
  EXPECT_EQ(runOnNone({"list", "--output", "X"}), 1);
  EXPECT_EQ(err.str(), "korvane-mode: no output 'X'; the display has no outputs\n");
}

// The schema file is the truth about every document: each kind the tool writes, success
// and failure, checked against it by a validator of its own (Debian's python3-jsonschema).
TEST_F(TwoOutputsTest, EveryDocumentFollowsTheSchemaFile) {
  // The commands share one display and run in this order, the sets changing it as they go. That
  // does no harm here, since the form of each document is under test and not its values.
  const std::vector<std::vector<std::string>> commands = {
      {"list", "--json"},
      {"list", "--json", "--output", "HDMI-1"},
      {"current", "--json"},
      {"outputs", "--json"},
      {"info", "--json"},
      {"set", "800x600 32 b", "--json"},
      {"set", "800x600 32 b", "--json", "--refresh", "53"},
      {"set", "1280x1024 32 b", "--json"},
      {"set", "800x600", "--json"},
      {"set", "--output", "HDMI-1", "--pos", "0,768", "--scale", "1.25", "--transform", "flipped", "--json"},
      {"set", "--output", "HDMI-1", "--left-of", "DP-1", "--test", "--json"},
      {"list", "--json", "--output", "NOWHERE"},
      {"list", "--json", "--bogus"},
  };
  nlohmann::json documents = nlohmann::json::array();
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    // The status is ignored on purpose: several of these commands fail, and their error documents
    // must follow the schema as well.
    Run(args);
    documents.push_back(Parsed(out));
  }
  // First the lost display, which still has to be there to be opened, then no display at all; each
  // gives a failure document of its own.
  display->lost = true;
  Run({"current", "--json"});
  documents.push_back(Parsed(out));
  display = nullptr;
  Run({"outputs", "--json"});
  documents.push_back(Parsed(out));
  // Without depth, and with nothing shown: nulls where the schema allows them.
  platform::OutputInfo dark;
  dark.name = "HEADLESS-1";
  platform::DisplayMode deep;
  deep.width = 640;
  deep.height = 480;
  documents.push_back({{"ok", true}, {"outputs", {korvane::OutputJson(dark, "")}}});
  documents.push_back({{"ok", true}, {"output", "HEADLESS-1"}, {"modes", {korvane::ModeJson({"640x480 0 b", deep, false})}}});
  // A failure of every kind, those no display here gives included (needs_restart,
  // emulated, ...): each kind goes by the schema's name for it.
  for (int kind = static_cast<int>(korvane::Kind::Refused); kind <= static_cast<int>(korvane::Kind::Failed); ++kind) {
    korvane::Outcome failure;
    failure.json = true;
    failure.Fail(static_cast<korvane::Kind>(kind), {"x11", "the server said no"}, {"x11: the server said no"});
    std::ostringstream document, lines;
    korvane::Render(failure, document, lines);
    documents.push_back(Parsed(document));
  }

  // Lives to the end of the test, so the folder is still there while Python reads from it.
  const testsupport::TemporaryFolder folder;
  const std::string path = folder.Path() + "/documents.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the validator is started.
  std::ofstream(path) << documents.dump();
  // Checks the schema itself first, as a broken one could let documents pass. The first document
  // that does not fit raises an exception, so Python ends with a status other than 0 and its
  // message lands in err.
  const testsupport::ProgramRun check = testsupport::RunProgram(
      {"/usr/bin/python3", "-c",
       "import json, sys, jsonschema\n"
       "schema = json.load(open(sys.argv[1]))\n"
       "jsonschema.Draft202012Validator.check_schema(schema)\n"
       "for document in json.load(open(sys.argv[2])):\n"
       "    jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)\n",
       KORVANE_SCHEMA_PATH, path});
  EXPECT_EQ(check.status, 0) << check.err << documents.dump(1);
}


TEST(OpenDisplayFromEnvironment, SaysWhenDisplayIsNotSet) {
  const char* saved = std::getenv("DISPLAY");
  // Copies the value, because the pointer from getenv may no longer hold once the environment is
  // changed.
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("WAYLAND_SOCKET");
  std::string why;
  std::vector<std::string> others;
  EXPECT_EQ(korvane::OpenDisplayFromEnvironment(why, others), nullptr);
  // The tests run without a session bus (tests/CMakeLists.txt), outside any Wayland session.
  std::string expected;
#ifdef KORVANE_HAVE_GNOME
  // The reasons come in the order the platforms are tried, and a platform left out of the build
  // gives no line. Each line but the last ends in a newline; x11 closes the text without one.
  expected += "gnome: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)\n";
#endif
#ifdef KORVANE_HAVE_WAYLAND
  expected += "wayland: WAYLAND_DISPLAY is not set\n";
#endif
  EXPECT_EQ(why, expected + "x11: DISPLAY is not set");
  // Puts DISPLAY back for the tests that run later in this process; if it was not set before, it
  // stays unset.
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace

namespace {

// A display that takes no custom modes says so, with the status of what cannot be done at
// all; a malformed size is a usage error that opens no display.
TEST_F(ModeToolTest, SetCustomOnADisplayWithoutCustomModesIsNotSupported) {
  EXPECT_EQ(Run({"set", "--custom", "800x600@59.94"}), 3);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "korvane-mode: scripted: this display takes no custom modes\n");
  // The first set had to open the display to learn that it takes no custom modes. From here on the
  // count must stand still, as each malformed size is turned down before anything is opened.
  const int openedBefore = opened;
  // A missing height, a missing width, a refresh of zero, a letter after the refresh, a minus sign
  // and a trailing blank: the size is read strictly, unlike a mode text.
  for (const char* bad : {"800x", "x600", "800x600@0", "800x600@60x", "-800x600", "800x600 "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Run({"set", "--custom", bad}), 2);
  }
  EXPECT_EQ(Run({"set", "--custom"}), 2);
  EXPECT_EQ(err.str(), "korvane-mode: 'set --custom' needs WxH[@HZ] (try 'korvane-mode --help')\n");
  EXPECT_EQ(Run({"set", "--custom", "800x600", "more"}), 2);
  EXPECT_EQ(opened, openedBefore);
}

}  // namespace

namespace {

// Two outputs whose whole layout a set arranges: DP-1 (1024x768, the one in use, primary)
// and HDMI-1 beside it at 1024,0 (1920x1080), which can also show 1024x768 to mirror DP-1.
class LayoutSetTest : public TwoOutputsTest {
 protected:
  // Adds 1024x768 at 60 Hz at the end of HDMI-1's list, so its first mode stays 1920x1080 and
  // index 1 stays 1280x720. DP-1 shows that size at 47 Hz, so a mirror has to match by size and
  // take the refresh from its own list.
  void SetUp() override {
    TwoOutputsTest::SetUp();
    display->others[0].modes.push_back(MakeDevMode(1024, 768, 32, 60));
  }
  // Each output of the one configuration asked, as the layout policy describes it.
  std::vector<std::string> Asked() const {
    std::vector<std::string> lines;
    if (display->applies.empty()) return lines;
    for (const platform::OutputInfo& output : display->applies.back().first.outputs)
      lines.push_back(platform::DescribeLayout(output));
    return lines;
  }
};

TEST_F(LayoutSetTest, EachCommandLineAsksOneConfiguration) {
  // The two outputs as they start. A configuration describes every output, so the one a command
  // leaves alone must appear in it unchanged.
  const std::string dp = "DP-1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 normal primary";
  const std::string hdmi = "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 1024,0 scale 1 normal";
  // The scripted display counts an output with no width and height as off.
  const auto hdmiOff = [](ScriptedDisplay& d) { d.others[0].width = d.others[0].height = 0; };
  // With logical places a scaled output takes up less room: 1024 pixels at scale 2 count as 512,
  // which is where HDMI-1 then begins. Without this flag the scale does not enter into a
  // neighbour's place.
  const auto logical = [](ScriptedDisplay& d) { d.layout.logicalPlaces = true; };
  // Without --output the options belong to DP-1, so --right-of HDMI-1 puts it at 1024 + 1920 =
  // 2944. A turn by 90 makes DP-1 768 wide. Order counts: with DP-1 first moved to 100, left of it
  // is 100 - 1920 = -1820; asked for before that move, it is 0 - 1920 = -1920.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> asked;
    std::function<void(ScriptedDisplay&)> setUp;
  } cases[] = {
      {{"set", "--output", "HDMI-1", "--pos", "0,-1080"}, {dp, "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 0,-1080 scale 1 normal"}},
      {{"set", "--output", "HDMI-1", "--left-of", "DP-1"}, {dp, "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at -1920,0 scale 1 normal"}},
      {{"set", "--right-of", "HDMI-1"}, {"DP-1 1024x768 32 bpp @ 47.00 Hz at 2944,0 scale 1 normal primary", hdmi}},
      {{"set", "--output", "HDMI-1", "--above", "DP-1"}, {dp, "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 0,-1080 scale 1 normal"}},
      // A mirror follows its original; given a place of its own, it stops mirroring.
      {{"set", "--pos", "0,100"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 0,100 scale 1 normal primary",
        "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 0,100 scale 1 normal mirroring DP-1"},
       [](ScriptedDisplay& d) { d.extras["HDMI-1"].mirrorOf = "DP-1"; }},
      {{"set", "--output", "HDMI-1", "--right-of", "DP-1"}, {dp, hdmi},
       [](ScriptedDisplay& d) { d.extras["HDMI-1"].mirrorOf = "DP-1"; }},
      // Against the target's new mode, turn and (where places are logical) scale.
      {{"set", "--output", "DP-1", "800x600 32 b", "--output", "HDMI-1", "--below", "DP-1"},
       {"DP-1 800x600 32 bpp @ 53.00 Hz at 0,0 scale 1 normal primary",
        "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 0,600 scale 1 normal"}},
      {{"set", "--transform", "90", "--output", "HDMI-1", "--right-of", "DP-1"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 90 primary",
        "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 768,0 scale 1 normal"}},
      {{"set", "--scale", "2", "--output", "HDMI-1", "--right-of", "DP-1"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 2 normal primary",
        "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 512,0 scale 1 normal"},
       logical},
      // Places are worked out in the command line's order.
      {{"set", "--output", "DP-1", "--pos", "100,0", "--output", "HDMI-1", "--left-of", "DP-1"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 100,0 scale 1 normal primary",
        "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at -1820,0 scale 1 normal"}},
      {{"set", "--output", "HDMI-1", "--left-of", "DP-1", "--output", "DP-1", "--pos", "100,0"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 100,0 scale 1 normal primary",
        "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at -1920,0 scale 1 normal"}},
      {{"set", "--scale", "1.5", "--transform", "flipped-270"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1.5 flipped-270 primary", hdmi}},
      {{"set", "--output", "HDMI-1", "--primary"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 normal", hdmi + " primary"}},
      {{"set", "--output", "HDMI-1", "--off"}, {dp, "HDMI-1 off"}},
      // Turned on with no mode asked: the preferred one, else the first listed.
      {{"set", "--output", "HDMI-1", "--on", "--right-of", "DP-1"}, {dp, hdmi}, hdmiOff},
      {{"set", "--output", "HDMI-1", "--on", "--pos", "1024,0"},
       {dp, "HDMI-1 1280x720 32 bpp @ 50.00 Hz at 1024,0 scale 1 normal"},
       [&hdmiOff](ScriptedDisplay& d) {
         hdmiOff(d);
         // Index 1 is 1280x720 at 50 Hz; without it, turning the output on takes the first listed
         // mode, 1920x1080, as in the case before.
         d.others[0].preferred = 1;
       }},
      // A mirror takes its original's mode (of its own list), place, scale and turn.
      {{"set", "--transform", "180", "--output", "HDMI-1", "--mirror", "DP-1"},
       {"DP-1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 180 primary",
        "HDMI-1 1024x768 32 bpp @ 60.00 Hz at 0,0 scale 1 180 mirroring DP-1"}},
      // Two outputs, each with its mode (the refresh picked as set --refresh picks it);
      // what comes before the first --output is the output in use's.
      {{"set", "--output", "DP-1", "--mode", "800x600 32 b", "--output", "HDMI-1", "1280x720 32 b", "--refresh", "50",
        "--right-of", "DP-1"},
       {"DP-1 800x600 32 bpp @ 53.00 Hz at 0,0 scale 1 normal primary",
        "HDMI-1 1280x720 32 bpp @ 50.00 Hz at 800,0 scale 1 normal"}},
      {{"set", "640x480 32 b", "--output", "SAM S24E450 16843009", "--left-of", "DP-1"},
       {"DP-1 640x480 32 bpp @ 43.00 Hz at 0,0 scale 1 normal primary",
        "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at -1920,0 scale 1 normal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    SetUp();
    if (c.setUp) c.setUp(*display);
    EXPECT_EQ(Run(c.args), 0) << err.str();
    // Exactly one configuration, however many outputs the command names, so the display never
    // passes through a half-made layout. Fatal, since the entry is read by index next.
    ASSERT_EQ(display->applies.size(), 1u);
    EXPECT_EQ(display->applies[0].second, platform::ApplyHow::Apply);
    EXPECT_EQ(Asked(), c.asked);
    EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);  // nothing switched output by output
    // What it prints is every output as `outputs` shows it now.
    const std::string printed = out.str();
    EXPECT_EQ(Run({"outputs"}), 0);
    EXPECT_EQ(printed, out.str());
  }
}

TEST_F(LayoutSetTest, ATestAsksTheSystemAndSwitchesNothing) {
  // Taken before the command, to show that the test left every output's layout the same.
  const std::vector<platform::OutputInfo> before = display->Outputs();
  // The new place follows from the new mode: 1280 wide and left of 0 gives -1280. The document
  // shows both sides, "outputs" with the layout in force and "asked" with the one tested.
  EXPECT_EQ(Run({"set", "--output", "HDMI-1", "1280x720 32 b", "--left-of", "DP-1", "--test", "--json"}), 0) << err.str();
  ASSERT_EQ(display->applies.size(), 1u);
  EXPECT_EQ(display->applies[0].second, platform::ApplyHow::Test);
  const std::vector<platform::OutputInfo> after = display->Outputs();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(platform::SameLayout(after[i], before[i])) << i;
  const nlohmann::json doc = Parsed(out);
  EXPECT_EQ(doc.at("tested"), true);
  EXPECT_EQ(doc.at("outputs").at(1).at("x"), 1024);  // as it is
  EXPECT_EQ(doc.at("asked").at(1).at("x"), -1280);   // as it would be
  EXPECT_EQ(doc.at("asked").at(1).at("mode").at("text"), "1280x720 32 b");
  // A system that cannot test says so, and nothing is applied.
  SetUp();
  // Without this ability the tool must not fall back to applying the layout: it ends with status
  // 3, and no configuration reaches the display.
  display->layout.tests = false;
  EXPECT_EQ(Run({"set", "--output", "HDMI-1", "--pos", "0,0", "--test"}), 3);
  EXPECT_EQ(err.str(), "korvane-mode: scripted: this display cannot test a layout without applying it\n");
  EXPECT_TRUE(display->applies.empty());
}

TEST_F(LayoutSetTest, WhatCannotBeDoneFailsWithItsStatusAndNothingIsApplied) {
  // Each of these takes one ability away from the display, so the refusal can be traced to that
  // option alone.
  const auto cannotPlace = [](ScriptedDisplay& d) { d.layout.positions = false; };
  const auto cannotScale = [](ScriptedDisplay& d) { d.layout.scale = false; };
  const auto cannotMirror = [](ScriptedDisplay& d) { d.layout.mirror = false; };
  const struct {
    std::vector<std::string> args;
    int status;
    const char* kind;
    // The beginning of standard error after the program's name. Where a second line follows, as
    // for a refresh that the size lacks, it holds that line's prefix too.
    std::string says;
    std::function<void(ScriptedDisplay&)> setUp;
  } cases[] = {
      {{"set", "--output", "HDMI-2", "--pos", "0,0"}, 1, "unknown_output", "no output 'HDMI-2'; the outputs are: DP-1, HDMI-1"},
      {{"set", "--output", "HDMI-1", "--left-of", "VGA-1"}, 1, "unknown_output", "no output 'VGA-1'; the outputs are: DP-1, HDMI-1"},
      {{"set", "--output", "HDMI-1", "--mirror", "HDMI-1"}, 2, "usage", "'HDMI-1' cannot be placed beside or mirror itself"},
      {{"set", "--output", "HDMI-1", "--pos", "0,0", "--output", "SAM S24E450 16843009", "--off"}, 2, "usage",
       "output 'HDMI-1' is asked for twice"},
      {{"set", "--output", "HDMI-1", "720x400 32 b", "--pos", "0,0"}, 1, "bad_mode", "Mode inconnu (code -2)"},
      {{"set", "--output", "HDMI-1", "1920x1080 32 b", "--refresh", "75", "--pos", "0,0"}, 1, "bad_mode",
       "Mode inconnu (code -2)\nkorvane-mode: no mode 1920x1080 32 b at 75.00 Hz (that mode is listed at 60.00 Hz)"},
      {{"set", "--off", "--output", "HDMI-1", "--off"}, 1, "refused",
       "that would turn every output off; to do so all the same, name each with --off and give --force"},
      {{"set", "--off", "--force"}, 1, "refused",
       "that would turn every output off; to do so all the same, name each with --off and give --force",
       [](ScriptedDisplay& d) { d.others[0].width = d.others[0].height = 0; }},
      {{"set", "--output", "HDMI-1", "--scale", "2"}, 1, "failed", "HDMI-1 is off: turn it on with --on or a mode first",
       [](ScriptedDisplay& d) { d.others[0].width = d.others[0].height = 0; }},
      {{"set", "--output", "HDMI-1", "--pos", "0,0"}, 3, "not_supported", "scripted: cannot move HDMI-1",
       cannotPlace},
      {{"set", "--output", "HDMI-1", "--scale", "2"}, 3, "not_supported", "scripted: cannot scale HDMI-1",
       cannotScale},
      {{"set", "--output", "HDMI-1", "--mirror", "DP-1"}, 3, "not_supported", "scripted: cannot mirror DP-1 on HDMI-1",
       cannotMirror},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Each case runs twice, as text and as JSON, on a fresh display each time. The status must be
    // the same, and neither route to the screen, the whole layout or the single switch, may have
    // been used.
    for (bool json : {false, true}) {
      SetUp();
      if (c.setUp) c.setUp(*display);
      std::vector<std::string> args = c.args;
      if (json) args.push_back("--json");
      EXPECT_EQ(Run(args), c.status) << err.str();
      EXPECT_TRUE(display->applies.empty());
      EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
      if (json) {
        EXPECT_EQ(Parsed(out).at("error").at("kind"), c.kind);
      } else {
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str().rfind("korvane-mode: " + c.says, 0), 0u) << err.str();
      }
    }
  }
}

TEST_F(LayoutSetTest, EveryOutputOffOnlyWhenEachIsNamedAndForced) {
  // The first --off stands before any --output and so belongs to DP-1, the output in use.
  EXPECT_EQ(Run({"set", "--off", "--output", "HDMI-1", "--off", "--force"}), 0) << err.str();
  EXPECT_EQ(Asked(), std::vector<std::string>({"DP-1 off", "HDMI-1 off"}));
  // One already dark is named too.
  SetUp();
  display->others[0].width = display->others[0].height = 0;
  EXPECT_EQ(Run({"set", "--off", "--output", "HDMI-1", "--off", "--force"}), 0) << err.str();
  EXPECT_EQ(Asked(), std::vector<std::string>({"DP-1 off", "HDMI-1 off"}));
}

TEST_F(LayoutSetTest, BadLayoutOptionsAreUsageErrors) {
  // Numbers are read strictly: 1e1 would be 10 and within the range of scales, yet the exponent is
  // refused, and so is the plus sign in +1,0. The names of turns are matched with their case.
  // Other entries are options that contradict each other or ask nothing of an output.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"set", "--pos", "10"}, "'--pos' takes X,Y in whole pixels, such as 1920,0, not '10'"},
      {{"set", "--pos", "1,2,3"}, "'--pos' takes X,Y"},
      {{"set", "--pos", "1.5,0"}, "'--pos' takes X,Y"},
      {{"set", "--pos", "+1,0"}, "'--pos' takes X,Y"},
      {{"set", "--scale", "0"}, "'--scale' takes a number above 0 and up to 16, such as 1.5, not '0'"},
      {{"set", "--scale", "-1"}, "'--scale' takes a number above 0"},
      {{"set", "--scale", "1e1"}, "'--scale' takes a number above 0"},
      {{"set", "--scale", "nan"}, "'--scale' takes a number above 0"},
      {{"set", "--scale", "16.5"}, "'--scale' takes a number above 0"},
      {{"set", "--transform", "left"},
       "'--transform' takes normal, 90, 180, 270, flipped, flipped-90, flipped-180 or flipped-270, not 'left'"},
      {{"set", "--transform", "Normal"}, "'--transform' takes normal"},
      {{"set", "--pos", "0,0", "--left-of", "HDMI-1"}, "one place per output"},
      {{"set", "--on", "--off"}, "'--on' and '--off' given for one output"},
      {{"set", "--scale", "2", "--scale", "2"}, "'--scale' given twice for one output"},
      {{"set", "--off", "--primary"}, "'--off' takes no other option for the output in use"},
      {{"set", "--mirror", "HDMI-1", "--pos", "0,0"}, "'--mirror' puts the output in use where the output it mirrors is"},
      {{"set", "--refresh", "60", "--pos", "0,0"}, "'--refresh' needs a mode text for the output in use"},
      {{"set", "800x600 32 b", "--mode", "640x480 32 b", "--pos", "0,0"}, "too many arguments for 'set': one mode per output"},
      {{"set", "--pos", "0,0", "--output", "HDMI-1"}, "'--output HDMI-1' asks nothing of it"},
      {{"set", "--custom", "800x600", "--pos", "0,0"}, "'--custom' does not go with a layout"},
      {{"set", "--test"}, "'set' needs a mode text"},
      {{"list", "--pos", "0,0"}, "'--pos' does not apply to 'list'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().rfind(std::string("korvane-mode: ") + c.says, 0), 0u) << err.str();
  }
  // All of these can be seen from the command line alone, so not one of them opened the display.
  EXPECT_EQ(opened, 0);
}

// A set of one output's mode keeps today's route: the component's switch, no configuration.
TEST_F(LayoutSetTest, TodaysSetStaysOnItsRoute) {
  // A mode with its output and refresh, however they are ordered, is no layout: the old route
  // makes one change call and leaves applies empty. A place, a scale or a second output is what
  // calls for a whole configuration.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"set", "--output", "HDMI-1", "1280x720 32 b"},
           {"set", "--mode", "1280x720 32 b", "--output", "HDMI-1"},
           {"set", "1280x720 32 b", "--output", "HDMI-1", "--refresh", "50"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    SetUp();
    EXPECT_EQ(Run(args), 0) << err.str();
    EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 1);
    EXPECT_TRUE(display->applies.empty());
  }
}

// Safe switching's own set, on the display it opened, runs a layout set as set does.
TEST_F(LayoutSetTest, SafeSwitchingsSetRunsALayoutSet) {
  // Passes the platform in already open, where RunModeTool would call an opener, and gives the
  // arguments as a command line would. What comes back is the outcome itself, not printed text.
  const korvane::Outcome o =
      korvane::safe::SetOn(platform::ScriptedPlatform(display), {"set", "--output", "HDMI-1", "--pos", "0,768"}, {});
  EXPECT_TRUE(o.Done()) << korvane::SaidText(o);
  ASSERT_EQ(display->applies.size(), 1u);
  // The second entry is HDMI-1; at() throws if the configuration has fewer outputs, where an index
  // would read past the end.
  EXPECT_EQ(Asked().at(1), "HDMI-1 1920x1080 32 bpp @ 60.00 Hz at 0,768 scale 1 normal");
}

TEST_F(LayoutSetTest, OutputsShowEveryFieldAndMonitorsThatCannotBeToldApart) {
  // Scale, turn and the output mirrored, in that order. They are set directly as state, so the
  // listing is tested without a layout set having made it.
  display->extras["HDMI-1"] = {1.5, platform::Transform::Flipped90, "DP-1"};
  // Without serials and with equal make and model, the two monitors cannot be told apart by
  // identity, and each must name the other.
  display->serial.clear();
  display->others[0].make = "DEL";
  display->others[0].model = "DELL U2415";
  display->others[0].serial.clear();
  EXPECT_EQ(Run({"outputs"}), 0) << err.str();
  // The last column holds only what differs from the ordinary: DP-1, at scale 1 and not turned,
  // shows just the monitor it is the same as. The JSON below gives scale, transform and mirror_of
  // for both, with null for no mirror.
  EXPECT_EQ(out.str(),
            "DP-1\tDEL DELL U2415\tconnected,enabled,primary\t+0+0\t1024x768 32 b\t47.00\tsame-monitor-as=HDMI-1\n"
            "HDMI-1\tDEL DELL U2415\tconnected,enabled\t+1024+0\t1920x1080 32 b\t60.00\t"
            "scale=1.5,transform=flipped-90,mirror=DP-1,same-monitor-as=DP-1\n");
  EXPECT_EQ(Run({"outputs", "--json"}), 0) << err.str();
  const nlohmann::json outputs = Parsed(out).at("outputs");
  EXPECT_EQ(outputs.at(0).at("scale"), 1.0);
  EXPECT_EQ(outputs.at(0).at("transform"), "normal");
  EXPECT_EQ(outputs.at(0).at("mirror_of"), nullptr);
  EXPECT_EQ(outputs.at(0).at("same_monitor_as"), nlohmann::json({"HDMI-1"}));
  EXPECT_EQ(outputs.at(1).at("scale"), 1.5);
  EXPECT_EQ(outputs.at(1).at("transform"), "flipped-90");
  EXPECT_EQ(outputs.at(1).at("mirror_of"), "DP-1");
  EXPECT_EQ(outputs.at(1).at("same_monitor_as"), nlohmann::json({"DP-1"}));
  // A layout set names them by connector, and its document grows by every output after.
  EXPECT_EQ(Run({"set", "--output", "HDMI-1", "--pos", "0,768", "--json"}), 0) << err.str();
  const nlohmann::json doc = Parsed(out);
  EXPECT_EQ(doc.at("mode").at("text"), "1920x1080 32 b");
  EXPECT_EQ(doc.at("outputs").at(1).at("y"), 768);
  EXPECT_EQ(doc.at("tested"), false);
  // A layout set is as strict as the other commands about an identity that two monitors share: it
  // fails and names both connectors.
  EXPECT_EQ(Run({"set", "--output", "DEL DELL U2415", "--pos", "0,768", "--json"}), 1);
  EXPECT_EQ(Parsed(out).at("error").at("connectors"), nlohmann::json({"DP-1", "HDMI-1"}));
}

}  // namespace
