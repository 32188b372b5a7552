// The way back of a guarded switch on the scripted display and on none: what a real X
// server will not do on demand (refuse the way back, break the connection, have no
// switching at all), and a guarding process whose id was given to another process since.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "journal.h"
#include "mode_tool.h"
#include "platform/process.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"
#include "test_files.h"

namespace {

using korvane::Journal;
using korvane::Pending;
using platform::DISP_CHANGE_BADMODE;
using platform::DISP_CHANGE_FAILED;
using platform::DISP_CHANGE_RESTART;
using platform::LONG;
using platform::MakeDevMode;
using platform::ScriptedDisplay;
using Kind = ScriptedDisplay::Call::Kind;

// Runs the mode tool in process against a scripted display that already stands at 800x600, with a
// journal that names 1024x768 as the mode to return to. No first switch is needed, so a ChangeMode
// call seen after Write comes from the command under test.
class SafeSwitchOnScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = testsupport::ScriptedScreen(
        800, 600, 32, {MakeDevMode(1024, 768, 32, 47), MakeDevMode(800, 600, 32, 53), MakeDevMode(640, 480, 32, 43)});
  }
  void TearDown() override { platform::SetPlatform(nullptr); }

  // The streams are emptied first, so after two runs in one test err_ holds the second run's text
  // alone. With no platform given, the run works on the shared display_, so its mode, queued
  // answers and counted calls carry over from one run to the next.
  int Run(const std::vector<std::string>& args, std::shared_ptr<platform::Platform> platform = nullptr) {
    out_.str("");
    err_.str("");
    if (!platform) platform = platform::ScriptedPlatform(display_);
    return korvane::RunModeTool(args, out_, err_,
                                [platform](std::string&, std::vector<std::string>&) { return platform; });
  }

  // A switch to 800x600 on the scripted display waiting, from 1024x768, guarded by guard.
  Journal Waiting(Pending pending, platform::ProcessId guard, const std::string& system = "scripted") {
    Journal journal;
    journal.system = system;
    journal.display = system == "none" ? "" : "scripted";
    journal.pending = pending;
    journal.mode = {1024, 768, 32, 47000, false, ""};
    // One millisecond in the past: the time to confirm is already over when the command reads the
    // entry.
    journal.deadlineMs = platform::NowMilliseconds() - 1;
    journal.guard = guard;
    return journal;
  }
  // The file object is local and is gone before the command opens the journal itself. A failed
  // ASSERT ends this helper, not the test that called it.
  void Write(const Journal& journal) {
    std::string why;
    const auto file = korvane::JournalFile::Open(why);
    ASSERT_TRUE(file) << why;
    ASSERT_TRUE(file->Write(journal, why)) << why;
  }
  // A journal with no entry and a failed read both give a default Journal; the EXPECT tells them
  // apart.
  Journal Read() {
    std::string why;
    const auto file = korvane::JournalFile::Open(why);
    std::optional<Journal> journal;
    EXPECT_TRUE(file && file->Read(journal, why)) << why;
    return journal.value_or(Journal{});
  }
  // A process id that is ours but started at another time: a guard that died and whose id
  // this process was given since.
  static platform::ProcessId Reused() {
    platform::ProcessId id = platform::ThisProcess();
    // One step off is enough: the number still names a living process, and the start time is the
    // sole difference.
    id.started += 1;
    return id;
  }

  // Declared before runtime_, whose initialiser needs the path; on destruction runtime_ goes
  // first, while the folder still exists.
  testsupport::TemporaryFolder folder_;
  testsupport::ScopedEnvironmentVariable runtime_{"XDG_RUNTIME_DIR", folder_.Path()};
  std::shared_ptr<ScriptedDisplay> display_;
  std::ostringstream out_, err_;
};

TEST_F(SafeSwitchOnScripted, ARefusedWayBackStaysInTheJournalForALaterRestore) {
  Write(Waiting(Pending::Confirm, Reused()));
  // One queued answer serves one switch: the first restore gets -1, and the second finds the queue
  // empty and succeeds.
  display_->changeResults = {-1};
  EXPECT_EQ(Run({"restore"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "korvane-mode: could not go back to 1024x768 32 b: scripted: the script answered -1\n");
  EXPECT_EQ(display_->width, 800);
  Journal after = Read();
  EXPECT_EQ(after.pending, Pending::Confirm);
  EXPECT_NE(after.outcome.find("restore: could not go back to 1024x768 32 b: scripted: the script answered -1"),
            std::string::npos)
      << after.outcome;

  // No new journal is written in between, so this passes only if the failed restore left the entry
  // usable.
  EXPECT_EQ(Run({"restore"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "1024x768 32 b\n");
  EXPECT_EQ(display_->width, 1024);
  EXPECT_EQ(Read().pending, Pending::None);
}

TEST_F(SafeSwitchOnScripted, TheWayBackFailsWithTheStatusOfItsKind) {
  struct Case {
    const char* name;
    std::deque<LONG> answers;
    bool lost;
    int status;
  } cases[] = {
      {"needs a restart", {DISP_CHANGE_RESTART}, false, 1},
      {"bad mode", {DISP_CHANGE_BADMODE}, false, 1},
      {"connection lost", {}, true, 4},
  };
  // Both display settings are assigned anew per case, so nothing is left from the case before. A
  // refusal by the display ends in status 1, a lost connection in 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Waiting(Pending::Confirm, Reused()));
    display_->changeResults = c.answers;
    display_->lost = c.lost;
    EXPECT_EQ(Run({"revert"}), c.status) << err_.str();
    EXPECT_EQ(Read().pending, Pending::Confirm);
  }
}

TEST_F(SafeSwitchOnScripted, ADisplayThatCannotSwitchCannotGoBack) {
  // The journal names the system "none" to match the platform given to Run; otherwise the command
  // could stop at the mismatch and not reach the way back.
  Write(Waiting(Pending::Run, Reused(), "none"));
  EXPECT_EQ(Run({"restore"}, platform::MakeNonePlatform()), 3);
  EXPECT_NE(err_.str().find("korvane-mode: could not go back to 1024x768 32 b: none: "), std::string::npos)
      << err_.str();
  EXPECT_EQ(Read().pending, Pending::Run);
}

// The guard's id alone would name this very process: its start time tells them apart.
TEST_F(SafeSwitchOnScripted, ARunWhoseIdWasReusedCountsAsEnded) {
  // The true id and start time of this process make the guard count as running, so restore must
  // refuse without asking the display for a switch.
  Write(Waiting(Pending::Run, platform::ThisProcess()));
  EXPECT_EQ(Run({"restore"}), 1);
  EXPECT_NE(err_.str().find("still runs"), std::string::npos) << err_.str();
  EXPECT_EQ(display_->CountCalls(Kind::ChangeMode), 0);

  Write(Waiting(Pending::Run, Reused()));
  EXPECT_EQ(Run({"restore"}), 0) << err_.str();
  EXPECT_EQ(display_->width, 1024);
}

TEST_F(SafeSwitchOnScripted, ARefusedGuardedSwitchLeavesNothingWaitingAndStartsNoGuard) {
  display_->changeResults = {DISP_CHANGE_FAILED};
  EXPECT_EQ(Run({"set", "--confirm", "5", "640x480 32 b"}), 1);
  EXPECT_NE(err_.str().find("korvane-mode: "), std::string::npos);
  const Journal after = Read();
  EXPECT_EQ(after.pending, Pending::None);
  // A default id means that no guard was recorded for the refused switch.
  EXPECT_EQ(after.guard, platform::ProcessId{});
  EXPECT_EQ(display_->width, 800);
}

TEST_F(SafeSwitchOnScripted, ConfirmOfAGuardGoneKeepsTheModeAndSwitchesNothing) {
  Write(Waiting(Pending::Confirm, Reused()));
  EXPECT_EQ(Run({"confirm"}), 0) << err_.str();
  EXPECT_EQ(display_->CountCalls(Kind::ChangeMode), 0);
  EXPECT_EQ(Read().pending, Pending::None);
  // With the entry cleared, a later restore has nothing to undo. That is status 0 with a message,
  // not a failure.
  EXPECT_EQ(Run({"restore"}), 0);
  EXPECT_EQ(err_.str(), "korvane-mode: the journal holds no mode to restore\n");
  EXPECT_EQ(display_->width, 800);
}

}  // namespace
