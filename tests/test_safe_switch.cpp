// The way back of a guarded switch on the scripted display and on none: what a real X
// server will not do on demand (refuse the way back, break the connection, have no
// switching at all), and a guarding process whose id was given to another process since.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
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
    journal.deadlineMs = platform::NowMilliseconds() - 1;
    journal.guard = guard;
    return journal;
  }
  void Write(const Journal& journal) {
    std::string why;
    const auto file = korvane::JournalFile::Open(why);
    ASSERT_TRUE(file) << why;
    ASSERT_TRUE(file->Write(journal, why)) << why;
  }
  Journal Read() {
    std::string why;
    const auto file = korvane::JournalFile::Open(why);
    std::optional<Journal> journal;
    EXPECT_TRUE(file && file->Read(journal, why)) << why;
    return journal.value_or(Journal{});
  }
  std::string JournalFolder() const { return folder_.Path() + "/korvane"; }
  // A process id that is ours but started at another time: a guard that died and whose id
  // this process was given since.
  static platform::ProcessId Reused() {
    platform::ProcessId id = platform::ThisProcess();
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

// A layout kept is put back in one step of the display's, or not at all: what the display
// refuses leaves every output as it is and the entry for a later restore; what it cannot
// change at all is left as it is now. A journal of version 1 still puts its one mode
// back, and nothing else.
TEST_F(SafeSwitchOnScripted, AWholeLayoutComesBackInOneStepOrNotAtAll) {
  ScriptedDisplay::Output second;
  second.name = "SECOND";
  second.modes = display_->modes;
  second.width = 800;
  second.height = 600;
  second.bitsPerPixel = 32;
  second.x = 800;
  display_->others.push_back(second);
  // From before: SCRIPTED at 1024x768, SECOND off.
  Journal wholeLayout = Waiting(Pending::Confirm, Reused());
  wholeLayout.layout = {
      {"SCRIPTED", true, korvane::SavedMode{1024, 768, 32, 47000, false, "SCRIPTED"}, 0, 0, 1,
       platform::Transform::Normal, true, ""},
      {"SECOND", false, std::nullopt, 800, 0, 1, platform::Transform::Normal, false, ""},
  };
  const std::string back = "SCRIPTED 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 normal primary, SECOND off";
  struct Case {
    const char* name;
    Journal journal;
    std::deque<platform::SwitchResult> answers;
    bool onOff;  // the display can turn outputs on and off
    int status;
    std::string out, err;
    std::size_t applies;
    bool secondOn;  // after
  } cases[] = {
      {"put back", wholeLayout, {}, true, 0,
       "SCRIPTED 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 normal primary\nSECOND off\n", "", 1, false},
      {"refused by the display", wholeLayout, {{platform::SwitchKind::Refused, "scripted: no", std::nullopt}}, true, 1,
       "", "korvane-mode: could not go back to " + back + ": scripted: no\n", 1, true},
      // What the display cannot change it changed by itself: that stays, the rest comes back.
      {"an output the display cannot turn off", wholeLayout, {}, false, 0, "1024x768 32 b\n", "", 1, true},
      {"a version 1 journal", Waiting(Pending::Confirm, Reused()), {}, true, 0, "1024x768 32 b\n", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display_->width = 800;
    display_->height = 600;
    display_->others[0].width = 800;
    display_->others[0].height = 600;
    display_->applies.clear();
    display_->calls.clear();
    display_->applyResults = c.answers;
    display_->layout.onOff = c.onOff;
    Write(c.journal);
    EXPECT_EQ(Run({"revert"}), c.status) << err_.str();
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_EQ(display_->applies.size(), c.applies);
    EXPECT_EQ(display_->width, c.status == 0 ? 1024 : 800);
    EXPECT_EQ(display_->others[0].width != 0, c.secondOn);
    EXPECT_EQ(Read().pending, c.status == 0 ? Pending::None : Pending::Confirm);
  }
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

// A process that stops itself as soon as it runs, with these arguments and as this user:
// a signal sent to it stays pending, for the test to see whether one was sent.
class StoppedProcess {
 public:
  StoppedProcess(const std::vector<std::string>& argv, uid_t user, const std::string& folder) {
    // A script named _guard, so that sh started as "korvane-mode _guard" has that command line.
    const std::string scripts = folder + "/scripts";
    std::filesystem::create_directories(scripts);
    std::filesystem::permissions(scripts, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    std::ofstream(scripts + "/_guard") << "kill -STOP $$\nsleep 600\n";
    std::filesystem::permissions(scripts + "/_guard", std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::others_read);
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (std::string& arg : copy) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // The folder is entered before the user changes: only it needs to be open to them.
      if (chdir(scripts.c_str()) != 0) _exit(126);
      if (user != geteuid() && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(125);
      execv("/bin/sh", args.data());
      _exit(127);
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status)) stopped_ = true;
  }
  ~StoppedProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool Stopped() const { return stopped_; }
  // Its id and its start time (field 22 of /proc/PID/stat), as the journal names a guard.
  platform::ProcessId Id() const {
    const std::string stat = testsupport::ReadFileText("/proc/" + std::to_string(pid_) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i) fields >> field;
    unsigned long long started = 0;
    fields >> started;
    return {pid_, started};
  }
  // A SIGTERM sent to it and not yet taken.
  bool Terminated() const {
    std::istringstream status(testsupport::ReadFileText("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.compare(0, 7, "ShdPnd:") != 0 && line.compare(0, 7, "SigPnd:") != 0) continue;
      if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1))) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

// A journal may name any process as its guard: only a korvane-mode guard of this user is
// signalled, whatever its start time says.
TEST_F(SafeSwitchOnScripted, OnlyAGuardOfThisUserIsSignalled) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool otherUser;
    bool signalled;
  } cases[] = {
      {"a guard of ours", {"korvane-mode", "_guard"}, false, true},
      {"another program of ours", {"sh", "_guard"}, false, false},
      {"a guard of another user", {"korvane-mode", "_guard"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
    const StoppedProcess process(c.argv, c.otherUser ? 65534 : geteuid(), folder_.Path());
    ASSERT_TRUE(process.Stopped());
    Write(Waiting(Pending::Confirm, process.Id()));
    EXPECT_EQ(Run({"confirm"}), 0) << err_.str();
    EXPECT_EQ(Read().pending, Pending::None);
    EXPECT_EQ(process.Terminated(), c.signalled);
  }
}

// A display under a name longer than the journal keeps (from a compositor, the journal
// must not count on its cleaning): a switch guarded by a way back that would not read
// back is refused before it is made.
class LongNamedDisplay : public ScriptedDisplay {
 public:
  std::string outputName;
  std::string displayName = "scripted";
  std::optional<platform::DisplayMode> Current() override {
    std::optional<platform::DisplayMode> mode = ScriptedDisplay::Current();
    if (mode && !outputName.empty()) mode->output = outputName;
    return mode;
  }
  std::string DisplayName() const override { return displayName; }
};

TEST_F(SafeSwitchOnScripted, AWayBackTheJournalCannotKeepIsRefusedBeforeSwitching) {
  const std::string longName(4000, 'H');
  for (const bool outputName : {true, false}) {
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"set", "--confirm", "5", "640x480 32 b"}, {"run", "--mode", "640x480 32 b", "--", "true"}}) {
      SCOPED_TRACE(std::string(outputName ? "output" : "display") + " name, " + command[0]);
      auto display = std::make_shared<LongNamedDisplay>();
      static_cast<ScriptedDisplay&>(*display) = *display_;
      (outputName ? display->outputName : display->displayName) = longName;
      EXPECT_EQ(Run(command, platform::ScriptedPlatform(std::shared_ptr<ScriptedDisplay>(display))), 1);
      EXPECT_NE(err_.str().find("does not keep this switch's way back"), std::string::npos) << err_.str();
      EXPECT_NE(err_.str().find("nothing was switched"), std::string::npos) << err_.str();
      EXPECT_EQ(display->CountCalls(Kind::ChangeMode), 0);
      EXPECT_EQ(display->width, 800);
      EXPECT_EQ(Read().pending, Pending::None);
    }
  }
}

// Without its lock a journal is not used: no command reads, writes or switches.
TEST_F(SafeSwitchOnScripted, AJournalWhoseLockCannotBeHadIsNotUsed) {
  const std::string lock = JournalFolder() + "/journal.lock";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "the lock a FIFO" : "the lock a folder");
    std::filesystem::remove_all(lock);
    Write(Waiting(Pending::Confirm, Reused()));
    const std::string before = testsupport::ReadFileText(JournalFolder() + "/journal");
    std::filesystem::remove(lock);
    if (fifo) {
      ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(lock);
    }
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"set", "--confirm", "5", "640x480 32 b"}, {"run", "--mode", "640x480 32 b", "--", "true"},
             {"revert"}, {"restore"}, {"restore", "--forget"}, {"confirm"}}) {
      SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
      EXPECT_EQ(Run(command), 1);
      EXPECT_EQ(err_.str().rfind("korvane-mode: cannot use the journal: cannot open " + lock, 0), 0u) << err_.str();
      EXPECT_EQ(display_->CountCalls(Kind::ChangeMode), 0);
      EXPECT_EQ(testsupport::ReadFileText(JournalFolder() + "/journal"), before);
    }
  }
}

}  // namespace
