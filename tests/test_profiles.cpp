// Display profiles: the file people edit, finding a profile's monitors among the connected
// ones, and the commands that save, apply, list and forget them on the scripted display.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "json_schema.h"
#include "mode_tool.h"
#include "platform/layout_policy.h"
#include "platform/scripted_display.h"
#include "profiles.h"
#include "scripted_screen.h"
#include "test_files.h"

namespace {

using korvane::MatchedBy;
using korvane::Profile;
using korvane::StoredOutput;
using platform::OutputInfo;

// Builds a monitor as a display would report it: on, at 1920x1080. The matching tests vary just
// the name, make, model and serial; an empty string stands for something the monitor does not
// tell.
OutputInfo Connected(const std::string& name, const std::string& make, const std::string& model,
                     const std::string& serial) {
  OutputInfo output;
  output.name = name;
  output.make = make;
  output.model = model;
  output.serial = serial;
  output.enabled = true;
  output.mode = platform::DisplayMode{1920, 1080};
  return output;
}

// The profile's side of the same picture, with its parameters in the order Connected takes them,
// so a stored and a connected monitor can be compared at a glance. The mode is filled in because
// ParseProfiles refuses an output that is on without one; a test that turns an output off resets
// it.
StoredOutput Stored(const std::string& connector, const std::string& make, const std::string& model,
                    const std::string& serial) {
  StoredOutput output;
  output.connector = connector;
  output.make = make;
  output.model = model;
  output.serial = serial;
  output.mode = platform::DisplayMode{1920, 1080};
  return output;
}

// What save writes, read again, is the profile that was saved.
TEST(ProfileFileTest, WhatIsWrittenReadsBackTheSame) {
  // The outputs divide the fields between them: one with refresh, depth, scale, transform and
  // primary, one with interlace, a negative position and a mirror, and one that is off and has no
  // mode.
  Profile desk{"desk", {}};
  // The quotes inside the serial make the writer escape them, or the TOML string would end early.
  StoredOutput left = Stored("DP-1", "Dell", "U2720Q", "7XY \"12\"");
  // 59997 mHz is 59.997 Hz, so all three decimals must survive the trip through text.
  left.mode->refreshMilliHz = 59997;
  left.mode->bitsPerPixel = 32;
  left.scale = 1.5;
  left.transform = platform::Transform::Flipped90;
  left.primary = true;
  // Known by its connector alone: the make, model and serial are empty and must read back as
  // empty.
  StoredOutput right = Stored("HDMI-A-1", "", "", "");
  right.mode->interlaced = true;
  right.mode->refreshMilliHz = 50000;
  right.x = -2560;
  right.y = 7;
  // A mirror has to name another output of the same profile, here the first one, or reading back
  // would fail.
  right.mirror = "DP-1";
  StoredOutput off = Stored("eDP-1", "BOE", "0x095F", "");
  off.enabled = false;
  // Without a mode the output is valid just because it is off; the loop below checks that no mode
  // is invented for it.
  off.mode.reset();
  desk.outputs = {left, right, off};
  // The spaces in the name matter: a profile's name is part of a TOML table key, and a key with
  // spaces has to be quoted.
  const Profile laptop{"on the road", {Stored("eDP-1", "BOE", "0x095F", "")}};

  std::vector<Profile> read;
  std::string whyNot;
  ASSERT_TRUE(korvane::ParseProfiles(korvane::FormatProfiles({desk, laptop}), "p.toml", read, whyNot)) << whyNot;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "desk");
  EXPECT_EQ(read[1].name, "on the road");
  // Asserted rather than expected, since the loop indexes three outputs.
  ASSERT_EQ(read[0].outputs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const StoredOutput& a = desk.outputs[i];
    const StoredOutput& b = read[0].outputs[i];
    EXPECT_EQ(a.connector, b.connector);
    EXPECT_EQ(a.make, b.make);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.enabled, b.enabled);
    // Stops here when one side has a mode and the other has none, so that the comparisons below
    // never read an empty optional.
    ASSERT_EQ(a.mode.has_value(), b.mode.has_value());
    if (a.mode) {
      EXPECT_EQ(b.mode->width, a.mode->width);
      EXPECT_EQ(b.mode->refreshMilliHz, a.mode->refreshMilliHz);
      EXPECT_EQ(b.mode->interlaced, a.mode->interlaced);
      EXPECT_EQ(b.mode->bitsPerPixel, a.mode->bitsPerPixel);
    }
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_DOUBLE_EQ(a.scale, b.scale);
    EXPECT_EQ(a.transform, b.transform);
    EXPECT_EQ(a.primary, b.primary);
    EXPECT_EQ(a.mirror, b.mirror);
  }
}

// A damaged file is refused whole, with its path, the line at fault and what is wrong.
TEST(ProfileFileTest, ADamagedFileNamesItsLineAndWhatIsWrong) {
  const std::string head = "# mine\n[[profiles.desk.output]]\nconnector = \"DP-1\"\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {head + "mode = \"1920x1080@60\"\nscale = \"big\"\n", "p.toml:5: 'scale' must be a number above 0 and up to 16"},
      {head + "mode = \"1920by1080\"\n", "p.toml:4: 'mode' must be WxH or WxH@HZ, such as \"1920x1080@59.940\""},
      {head, "p.toml:2: an output that is on needs its 'mode'"},
      {head + "enabled = false\ntransform = \"sideways\"\n",
       "p.toml:5: 'transform' must be normal, 90, 180, 270, flipped, flipped-90, flipped-180 or flipped-270"},
      {head + "enabled = false\nposition = [1, 2, 3]\n",
       "p.toml:5: 'position' must be [X, Y], whole numbers up to a million either way"},
      {head + "enabled = false\nrotate = 90\n", "p.toml:5: unknown key 'rotate' in an output"},
      {head + "enabled = \"yes\"\n", "p.toml:4: 'enabled' must be true or false"},
      {head + "enabled = false\nmirror = \"DP-9\"\n", "p.toml:5: 'mirror' names no other output of this profile"},
      {"[[profiles.desk.output]]\nenabled = false\n",
       "p.toml:1: an output needs a connector or a monitor (make, model, serial)"},
      {"[profiles.desk]\nname = \"x\"\n", "p.toml:2: unknown key 'name' in a profile"},
      {"[profiles.desk]\n", "p.toml:1: profile 'desk' needs its outputs ([[profiles.desk.output]])"},
      {"profile = 1\n", "p.toml:1: unknown key 'profile'"},
      {head + "enabled = false\nconnector = \"DP-2\"\n", "p.toml:5: Error while parsing key-value pair: cannot redefine existing string"},
      {head + "enabled = fals\n", "p.toml:4: Error while parsing boolean: expected 'false'"},
      {head + "make = \"a\\u0007b\"\nenabled = false\n", "p.toml:4: 'make' holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Profile> read;
    std::string whyNot;
    EXPECT_FALSE(korvane::ParseProfiles(c.text, "p.toml", read, whyNot));
    // Just the beginning is compared, so a message may run on after the expected text. A message
    // that is too short still fails, as substr then returns all of it.
    EXPECT_EQ(whyNot.substr(0, c.message.size()), c.message);
    // Nothing read before the fault is handed out, not even outputs that were fine.
    EXPECT_TRUE(read.empty());
  }
}

// Each stored output is found by the best that names one monitor alone; what could be two
// is reported, never guessed.
TEST(ProfileMatchTest, EachOutputIsFoundByTheBestThatNamesOneMonitor) {
  // Two monitors of one make and model that differ in their serials, and a panel that has no
  // serial at all.
  const std::vector<OutputInfo> dock = {Connected("eDP-1", "BOE", "0x095F", ""),
                                        Connected("DP-5", "Dell", "P2419H", "AAA"),
                                        Connected("DP-6", "Dell", "P2419H", "BBB")};
  // Nothing but the connector tells these two apart.
  const std::vector<OutputInfo> twins = {Connected("DP-1", "ACME", "Cheap", ""), Connected("DP-2", "ACME", "Cheap", "")};
  // Both report the serial "0", so make, model and serial together still fit two monitors.
  const std::vector<OutputInfo> sameSerial = {Connected("DP-1", "ACME", "Cheap", "0"),
                                              Connected("DP-2", "ACME", "Cheap", "0")};
  struct Case {
    const char* what;
    std::vector<StoredOutput> stored;
    // Points at one of the vectors above, which several cases share and which outlive the table.
    const std::vector<OutputInfo>* connected;
    std::vector<std::pair<std::string, MatchedBy>> found;  // in the profile's order
    // Whether the profile fits these monitors with none left over. One that finds all its outputs
    // is still not exact when more monitors are connected.
    bool exact;
    std::string whyNot;
  };
  // In the first case the output stored on DP-1 with serial BBB is found on DP-6, because make,
  // model and serial outrank the port; eDP-1 has no serial and falls back to make, model and
  // connector. With wildcards, DP-5 and DP-6 both fit "DP-*" and Dell, but "A*" fits AAA and not
  // BBB, leaving DP-5. Without that serial pattern both remain, so the match fails and names the
  // two. Serial CCC is found nowhere, and neither Dell of the same model is taken in its place.
  const Case cases[] = {
      {"monitors that moved to other ports follow their serials",
       {Stored("DP-1", "Dell", "P2419H", "BBB"), Stored("DP-2", "Dell", "P2419H", "AAA"),
        Stored("eDP-1", "BOE", "0x095F", "")},
       &dock,
       {{"DP-6", MatchedBy::Identity}, {"DP-5", MatchedBy::Identity}, {"eDP-1", MatchedBy::MakeModelConnector}},
       true,
       ""},
      {"identical monitors without serials, by their connectors",
       {Stored("DP-2", "ACME", "Cheap", ""), Stored("DP-1", "ACME", "Cheap", "")},
       &twins,
       {{"DP-2", MatchedBy::MakeModelConnector}, {"DP-1", MatchedBy::MakeModelConnector}},
       true,
       ""},
      {"an equal serial names no monitor alone",
       {Stored("DP-1", "ACME", "Cheap", "0"), Stored("DP-2", "ACME", "Cheap", "0")},
       &sameSerial,
       {{"DP-1", MatchedBy::MakeModelConnector}, {"DP-2", MatchedBy::MakeModelConnector}},
       true,
       ""},
      {"a connector alone, and more monitors connected than the profile has",
       {Stored("eDP-1", "", "", "")},
       &dock,
       {{"eDP-1", MatchedBy::Connector}},
       false,
       ""},
      {"wildcards",
       {Stored("DP-*", "Dell", "", "A*"), Stored("eDP-1", "", "", "")},
       &dock,
       {{"DP-5", MatchedBy::Wildcard}, {"eDP-1", MatchedBy::Connector}},
       false,
       ""},
      {"a wildcard that could be two monitors",
       {Stored("DP-*", "Dell", "", "")},
       &dock,
       {},
       false,
       "Dell on DP-* could be DP-5 or DP-6"},
      {"a monitor that is not there",
       {Stored("DP-1", "Dell", "P2419H", "CCC")},
       &dock,
       {},
       false,
       "Dell P2419H CCC on DP-1 is not connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const korvane::ProfileMatch match = korvane::MatchProfile({"p", c.stored}, *c.connected);
    // A match is complete exactly when there is no reason against it, so whyNot serves as the
    // expected value for both.
    EXPECT_EQ(match.complete, c.whyNot.empty());
    EXPECT_EQ(match.exact, c.exact);
    EXPECT_EQ(match.whyNot, c.whyNot);
    // For the failed cases this expects no outputs at all, not the ones found before the failure.
    ASSERT_EQ(match.outputs.size(), c.found.size());
    for (std::size_t i = 0; i < c.found.size(); ++i) {
      // An index into the profile's own outputs; the matches keep the profile's order, whatever
      // order the monitors are connected in.
      EXPECT_EQ(match.outputs[i].stored, i);
      EXPECT_EQ(match.outputs[i].connector, c.found[i].first);
      EXPECT_EQ(match.outputs[i].by, c.found[i].second);
    }
  }
}

// Of the profiles made for exactly these monitors, the best wins; two equally good are a
// tie, and none is chosen.
TEST(ProfileMatchTest, TheBestExactProfileWinsAndATieChoosesNone) {
  const std::vector<OutputInfo> now = {Connected("DP-5", "Dell", "P2419H", "AAA")};
  const Profile byIdentity{"desk", {Stored("DP-1", "Dell", "P2419H", "AAA")}};
  const Profile byConnector{"any", {Stored("DP-5", "", "", "")}};
  // Its first output fits, but eDP-1 is not connected, so this profile is incomplete and cannot
  // win despite having more outputs.
  const Profile more{"dock", {Stored("DP-5", "", "", ""), Stored("eDP-1", "", "", "")}};
  // The expected winner stands in the middle, so picking simply the first or the last would fail
  // the test.
  const std::vector<Profile> profiles = {byConnector, byIdentity, more};
  std::vector<korvane::ProfileMatch> matches;
  // BestMatch takes the two lists side by side: matches[i] must be the match of profiles[i].
  for (const Profile& p : profiles) matches.push_back(korvane::MatchProfile(p, now));
  korvane::BestProfile best = korvane::BestMatch(profiles, matches);
  ASSERT_TRUE(best.index);
  // Both "any" and "desk" fit the one monitor exactly; "desk" wins because an identity match
  // outranks a connector match.
  EXPECT_EQ(*best.index, 1u);

  // The same outputs under another name, so nothing about the match can rank one above the other.
  const std::vector<Profile> twice = {byIdentity, Profile{"desk too", byIdentity.outputs}};
  // Refilled to stay in step with the new list of profiles.
  matches = {korvane::MatchProfile(twice[0], now), korvane::MatchProfile(twice[1], now)};
  best = korvane::BestMatch(twice, matches);
  EXPECT_FALSE(best.index);
  EXPECT_EQ(best.tie, "profiles 'desk' and 'desk too' match equally well");
}

// The commands on two scripted outputs, with a settings folder of the test's own.
class ProfileCommandsTest : public ::testing::Test {
 protected:
  // DUMMY0 is the display itself and DUMMY1 the first of its others, so in a configuration they
  // are outputs[0] and outputs[1]. Their serials differ, which lets each be found by identity.
  void SetUp() override {
    display = testsupport::ScriptedScreen(
        1024, 768, 32, {platform::MakeDevMode(1024, 768, 32, 60), platform::MakeDevMode(800, 600, 32, 60)});
    display->name = "DUMMY0";
    display->make = "ACME";
    display->model = "One";
    display->serial = "1";
    platform::ScriptedDisplay::Output second;
    second.name = "DUMMY1";
    second.make = "ACME";
    second.model = "Two";
    second.serial = "2";
    // DUMMY0 is 1024 wide, so DUMMY1 starts right at its right edge.
    second.x = 1024;
    // Both list 1024x768 and 800x600, so tests can switch either output between the two.
    second.modes = display->modes;
    second.width = 800;
    second.height = 600;
    second.bitsPerPixel = 32;
    display->others.push_back(second);
  }
  // Takes the platform away again, so that no later test meets this one's display.
  void TearDown() override { platform::SetPlatform(nullptr); }

  // Runs one command in this process and returns its exit status. Both streams are emptied first,
  // so out and err hold just the latest command's text. The factory wraps the same shared display
  // each time, so what one command applies is there for the next.
  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return korvane::RunModeTool(args, out, err, [this](std::string&, std::vector<std::string>&) {
      return platform::ScriptedPlatform(display);
    });
  }
  // Reads the display afresh at each call; a configuration kept from earlier does not follow later
  // changes.
  platform::Configuration Now() { return display->ReadConfiguration(); }
  std::string ProfilesFile() const { return folder.Path() + "/korvane/profiles.toml"; }

  // Must stay above config: members are constructed in the order they are declared, and config's
  // initializer asks folder for its path.
  testsupport::TemporaryFolder folder;
  // Sends the commands' settings to the temporary folder; ProfilesFile builds its path from the
  // same place.
  testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.Path()};
  std::shared_ptr<platform::ScriptedDisplay> display;
  std::ostringstream out, err;
};

TEST_F(ProfileCommandsTest, ASavedLayoutIsAppliedBackWhole) {
  ASSERT_EQ(Run({"save", "desk"}), 0) << err.str();
  EXPECT_EQ(out.str(), "saved profile 'desk' (2 outputs) in " + ProfilesFile() + "\n");

  // A layout that differs from the saved one in many ways: DUMMY1 goes below at 0,768 in a larger
  // mode and DUMMY0 is off, so applying the profile has to bring back position, mode and the on
  // state.
  platform::Configuration moved = Now();
  moved.outputs[1].x = 0;
  moved.outputs[1].y = 768;
  moved.outputs[1].mode->width = 1024;
  moved.outputs[1].mode->height = 768;
  moved.outputs[0].enabled = false;
  ASSERT_TRUE(platform::ApplyLayout(*display, Now(), moved, platform::ApplyHow::Apply).Done());
  // Forgets the apply just made by the test, so the counts below are those of the commands alone.
  display->applies.clear();

  ASSERT_EQ(Run({"apply", "desk", "--test"}), 0) << err.str();
  EXPECT_EQ(out.str(), "profile 'desk' would apply\n");
  ASSERT_EQ(display->applies.size(), 1u);
  EXPECT_EQ(display->applies[0].second, platform::ApplyHow::Test);
  // The test reached the display but changed nothing: DUMMY0 is still off.
  EXPECT_FALSE(Now().outputs[0].enabled);

  ASSERT_EQ(Run({"apply", "desk"}), 0) << err.str();
  EXPECT_EQ(out.str(), "applied profile 'desk'\n");
  // The test from before and the real apply: one call each.
  EXPECT_EQ(display->applies.size(), 2u);
  const platform::Configuration back = Now();
  // Asserted because an output that is off may have no mode to read in the next line.
  ASSERT_TRUE(back.outputs[0].enabled);
  EXPECT_EQ(back.outputs[0].mode->width, 1024);
  EXPECT_EQ(back.outputs[1].x, 1024);
  EXPECT_EQ(back.outputs[1].y, 0);
  EXPECT_EQ(back.outputs[1].mode->width, 800);

  ASSERT_EQ(Run({"profiles", "--json"}), 0) << err.str();
  const nlohmann::json listed = nlohmann::json::parse(out.str());
  EXPECT_EQ(listed["best"], "desk");
  EXPECT_EQ(listed["profiles"][0]["outputs"][1]["matched"], "DUMMY1");
  // The connector would fit as well, but the serial is tried first and names one monitor alone.
  EXPECT_EQ(listed["profiles"][0]["outputs"][1]["by"], "identity");

  ASSERT_EQ(Run({"forget", "desk"}), 0) << err.str();
  EXPECT_EQ(Run({"apply", "desk"}), 1);
  // The whole of err can be compared since Run emptied it after the forget.
  EXPECT_EQ(err.str(), "korvane-mode: no profile named 'desk' in " + ProfilesFile() + "\n");
}

// Every profile command's JSON, success and failure, follows the schema file.
TEST_F(ProfileCommandsTest, EveryDocumentFollowsTheSchema) {
  // Documents are kept in the order of the commands, so the indexes below follow that list: 1 is
  // the apply with --test, 5 the second forget, which finds no profile, and 6 a save without a
  // name.
  nlohmann::json documents = nlohmann::json::array();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"save", "desk", "--json"},
           {"apply", "desk", "--test", "--json"},
           {"apply", "desk", "--json"},
           {"profiles", "--json"},
           {"forget", "desk", "--json"},
           {"forget", "desk", "--json"},
           {"save", "--json"}}) {
    // The status is ignored on purpose, as some of these commands are meant to fail and must still
    // print a document.
    Run(args);
    SCOPED_TRACE(out.str());
    documents.push_back(nlohmann::json::parse(out.str()));
  }
  EXPECT_EQ(documents[1]["tested"], true);
  EXPECT_EQ(documents[5]["ok"], false);
  EXPECT_EQ(testsupport::SchemaComplaint(KORVANE_SCHEMA_PATH, documents), "");
}

// A file damaged by hand stops every command with its line, and nothing is applied or
// written over it.
TEST_F(ProfileCommandsTest, ADamagedFileStopsEveryCommandAndIsKept) {
  ASSERT_EQ(Run({"save", "desk"}), 0) << err.str();
  // Keeps the valid file that save wrote and adds the damage at its end, so a reader that stopped
  // at the first good profile would miss it.
  const std::string damaged = testsupport::ReadFileText(ProfilesFile()) + "\n[profiles.desk]\nbroken = 1\n";
  {
    // The block closes the stream, and so writes everything out, before the first command reads
    // the file.
    std::ofstream file(ProfilesFile(), std::ios::trunc);
    file << damaged;
  }
  // save and forget belong here too: they would rewrite the file, and doing so without having
  // understood it would lose what the user wrote.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"apply", "desk"}, {"save", "desk"}, {"forget", "desk"}, {"profiles"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args), 1);
    // The path and the colon that comes before the line number; the number itself depends on how
    // long the saved part is.
    EXPECT_NE(err.str().find(ProfilesFile() + ":"), std::string::npos) << err.str();
  }
  EXPECT_TRUE(display->applies.empty());
  // Compared with the whole text, so even a rewrite that changed just the layout of the file would
  // fail.
  EXPECT_EQ(testsupport::ReadFileText(ProfilesFile()), damaged);
}

// A profile whose monitors are not all here applies nothing; bad command lines are usage
// errors.
TEST_F(ProfileCommandsTest, WhatCannotBeAppliedSaysWhy) {
  ASSERT_EQ(Run({"save", "desk"}), 0) << err.str();
  // With another serial and another connector, the monitor no longer fits what the profile stored.
  // That its make and model are still the same is not enough.
  display->others[0].serial = "3";
  display->others[0].name = "DUMMY2";
  EXPECT_EQ(Run({"apply", "desk", "--json"}), 1);
  const nlohmann::json failure = nlohmann::json::parse(out.str());
  // The command's own words followed by the reason from the match, which describes the output as
  // it was stored, not as the monitor is now.
  EXPECT_EQ(failure["error"]["reason"], "profile 'desk' does not fit the monitors connected: "
                                        "ACME Two 2 on DUMMY1 is not connected");
  EXPECT_TRUE(display->applies.empty());
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Each of these is refused as a command line, with status 2; a command that was understood but
  // failed, like the apply above, gives 1.
  const Case usages[] = {
      {{"save"}, "'save' needs a profile's name"},
      {{"apply", "a", "b"}, "too many arguments for 'apply'"},
      {{"forget", "x", "--test"}, "'--test' does not apply to 'forget'"},
      {{"save", ""}, "'' cannot be a profile's name: it is empty"},
  };
  for (const Case& c : usages) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_EQ(err.str(), "korvane-mode: " + c.line + " (try 'korvane-mode --help')\n");
  }
}

// watch on the scripted display: DUMMY1 comes and goes; "laptop" is DUMMY0 alone,
// "dock" both, DUMMY1 beside DUMMY0 at another mode.
class WatchTest : public ProfileCommandsTest {
 protected:
  // The base's SetUp has to run first, as it creates the display. Both profiles are then saved
  // through the real command, each while the display shows what it should hold, and the display
  // ends with DUMMY1 unplugged and "laptop" on screen.
  void SetUp() override {
    ProfileCommandsTest::SetUp();
    // Unplugged during the save, so "laptop" holds DUMMY0 alone.
    display->others[0].connected = false;
    ASSERT_EQ(Run({"save", "laptop"}), 0) << err.str();
    display->others[0].connected = true;
    // Kept before docked is applied, to go back to afterwards.
    const platform::Configuration undocked = Now();
    platform::Configuration docked = Now();
    docked.outputs[0].mode->width = 800;
    docked.outputs[0].mode->height = 600;
    // DUMMY0 is now 800 wide, so DUMMY1 moves from 1024 to 800 to stay beside it without a gap.
    docked.outputs[1].x = 800;
    ASSERT_TRUE(platform::ApplyLayout(*display, Now(), docked, platform::ApplyHow::Apply).Done());
    ASSERT_EQ(Run({"save", "dock"}), 0) << err.str();
    // DUMMY0 returns to 1024x768, the mode saved in "laptop"; otherwise a watch would begin by
    // applying it instead of finding it shown already.
    ASSERT_TRUE(platform::GoBackToLayout(*display, undocked).Done());
    display->others[0].connected = false;
    display->applies.clear();
  }
  // Queues a change for a later wait rather than making it now: the function runs when the display
  // delivers the change. It captures in by value because it outlives this call.
  void Plug(bool in) {
    display->changes.push_back({platform::DisplaySystem::Change::Changed,
                                [in](platform::ScriptedDisplay& d) {
                                  // Wherever DUMMY1 is now: the output in use swaps places.
                                  if (d.name == "DUMMY1") d.connected = in;
                                  for (auto& other : d.others)
                                    if (other.name == "DUMMY1") other.connected = in;
                                }});
  }
  // Queues an answer to a wait that leaves the monitors as they are.
  void Then(platform::DisplaySystem::Change answer) { display->changes.push_back({answer, nullptr}); }
};

TEST_F(WatchTest, AProfileIsAppliedOnceTheMonitorsAreStill) {
  using Change = platform::DisplaySystem::Change;
  Then(Change::Quiet);  // the monitors at start: laptop, shown already
  Plug(true);           // a dock brings its monitor, and says so twice
  Then(Change::Changed);
  Then(Change::Quiet);
  Then(Change::Changed);  // the user's own move afterwards: the same monitors, left alone
  Then(Change::Quiet);
  Plug(false);
  Then(Change::Quiet);
  // 0.25 s is the 250 ms seen in the waits below.
  EXPECT_EQ(Run({"watch", "--settle", "0.25"}), 0);
  EXPECT_EQ(err.str(),
            "korvane-mode: profile 'laptop' is shown already\n"
            "korvane-mode: applied profile 'dock'\n"
            "korvane-mode: applied profile 'laptop'\n"
            "korvane-mode: stopped\n");
  // A wait of 250 is a settle and -1 a wait without a limit. The first 250 settles the start;
  // after the plug come two, because the second Changed starts the settle again; the user's move
  // and the unplugging take a -1 and a 250 each. The last -1 finds the queue empty, and the watch
  // stops.
  EXPECT_EQ(display->waits, (std::vector<std::int64_t>{250, -1, 250, 250, -1, 250, -1, 250, -1}));
  // One for "dock" and one for "laptop" after unplugging. Neither the start nor the user's own
  // move caused an apply.
  ASSERT_EQ(display->applies.size(), 2u);
  EXPECT_FALSE(Now().outputs[1].connected);
  EXPECT_EQ(Now().outputs[0].mode->width, 1024);
}

// An apply the monitors moved under is tried again once they are still; a stop during a
// settle ends the watch at once, with nothing applied.
TEST_F(WatchTest, AnApplyTheMonitorsMovedUnderIsTriedAgainAndAStopEndsIt) {
  using Change = platform::DisplaySystem::Change;
  // Both monitors are there from the start, so the first settle leads to "dock", which is not yet
  // shown.
  display->others[0].connected = true;
  // One scripted result, used up by the first apply; the second finds none queued and goes
  // through.
  display->applyResults.push_back({platform::SwitchKind::Refused, "scripted: cancelled", std::nullopt});
  Then(Change::Quiet);
  Then(Change::Changed);  // asked after the failed apply: the monitors moved
  Then(Change::Quiet);
  // Unplugging would lead to "laptop" after a settle, but the stop comes first, so that profile is
  // never applied.
  Plug(false);
  Then(Change::Stopped);  // during the settle
  // The form with an equals sign, and the lowest value allowed: changes still pass through a
  // settle, one of no length.
  EXPECT_EQ(Run({"watch", "--settle=0"}), 0);
  EXPECT_EQ(err.str(),
            "korvane-mode: could not apply profile 'dock': scripted: cancelled\n"
            "korvane-mode: the monitors changed during the apply: trying again\n"
            "korvane-mode: applied profile 'dock'\n"
            "korvane-mode: stopped\n");
  // The refused apply is recorded too: one refused, one done, and none after the unplugging.
  EXPECT_EQ(display->applies.size(), 2u);
}

TEST_F(WatchTest, ADisplayThatCannotTellOfChangesOrGoesAwayEndsIt) {
  using Change = platform::DisplaySystem::Change;
  Then(Change::Quiet);
  Then(Change::NotSupported);
  // Status 3 sets a display that cannot do this apart from a failed command (1) and a wrong
  // command line (2).
  EXPECT_EQ(Run({"watch"}), 3);
  // Searched for rather than compared whole, because the line about the profile found at the start
  // comes before it.
  EXPECT_NE(err.str().find("korvane-mode: scripted: this display cannot tell when monitors change\n"),
            std::string::npos)
      << err.str();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // 61 is just past the upper limit of 60. No changes are queued for these, as a wrong command
  // line is refused before any watching.
  for (const Case& c : {Case{{"watch", "--settle", "61"}, "'--settle' takes seconds from 0 to 60, not '61'"},
                        Case{{"watch", "now"}, "too many arguments for 'watch'"},
                        Case{{"watch", "--json"}, "'--json' does not apply to 'watch'"}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_EQ(err.str(), "korvane-mode: " + c.line + " (try 'korvane-mode --help')\n");
  }
}

}  // namespace
