// Safe switching of a whole layout, end to end: korvane-mode processes (a guarded switch,
// its detached guard, a revert, a restore, a run) on one scripted display of four outputs
// kept in a file, and the question a guarded switch asks on a terminal, answered through
// a pseudo-terminal. Every wait is for a state: a process's end, or text on the terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "mode_witness.h"
#include "platform/layout_policy.h"
#include "scripted_state.h"
#include "test_files.h"

namespace {

using platform::Configuration;
using platform::OutputInfo;
using testsupport::ProgramRun;
using testsupport::WaitForProcessGone;

// The value of the journal's line that starts with key.
std::string JournalValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
  return {};
}

std::string Joined(const std::vector<std::string>& lines, const std::string& between) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : between) + line;
  return text;
}

class SafeLayout : public ::testing::Test {
 protected:
  // DUMMY0 1024x768 at 0,0, primary; DUMMY1 800x600 at 1024,0; DUMMY2 1024x768 at 1824,0;
  // DUMMY3 off. Each lists 1024x768, 800x600 and 640x480.
  void SetUp() override {
    const std::vector<platform::DEVMODEA> modes = {platform::MakeDevMode(1024, 768, 32, 60),
                                                   platform::MakeDevMode(800, 600, 32, 60),
                                                   platform::MakeDevMode(640, 480, 32, 60)};
    platform::ScriptedDisplay display;
    display.name = "DUMMY0";
    display.modes = modes;
    display.width = 1024;
    display.height = 768;
    display.bitsPerPixel = 32;
    display.frequency = 60;
    const auto other = [&modes](const char* name, platform::LONG width, platform::LONG height, int x) {
      platform::ScriptedDisplay::Output output;
      output.name = name;
      output.modes = modes;
      output.width = width;
      output.height = height;
      output.bitsPerPixel = 32;
      output.frequency = 60;
      output.x = x;
      return output;
    };
    display.others = {other("DUMMY1", 800, 600, 1024), other("DUMMY2", 1024, 768, 1824), other("DUMMY3", 0, 0, 0)};
    std::string why;
    ASSERT_TRUE(testsupport::SaveScriptedDisplay(display, state_, why)) << why;
    initial_ = Layout();
    ASSERT_EQ(initial_.size(), 4u);
    std::filesystem::copy_file(state_, state_ + ".initial");
  }
  // The display as it was at the start.
  void ResetDisplay() {
    std::filesystem::copy_file(state_ + ".initial", state_, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // A guard a failed test left waiting is stopped with it.
    const long long pid = std::atoll(JournalValue(Journal(), "guard").c_str());
    if (pid > 0 && testsupport::ReadFileText("/proc/" + std::to_string(pid) + "/cmdline").find("_guard") !=
                       std::string::npos)
      kill(static_cast<pid_t>(pid), SIGKILL);
  }

  ProgramRun Mode(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KORVANE_MODE_SCRIPTED_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgram(argv);
  }
  std::string Journal() const { return testsupport::ReadFileText(folder_.Path() + "/korvane/journal"); }
  long long Guard() const { return std::atoll(JournalValue(Journal(), "guard").c_str()); }

  // Every output as the display in the file shows it, as people read a layout.
  std::vector<std::string> Layout(const std::string& path = {}) const {
    std::string why;
    const auto display = testsupport::LoadScriptedDisplay(path.empty() ? state_ : path, why);
    EXPECT_TRUE(display) << why;
    std::vector<std::string> lines;
    if (display)
      for (const OutputInfo& output : display->ReadConfiguration().outputs)
        lines.push_back(platform::DescribeLayout(output));
    return lines;
  }
  // What another program does to the layout after the switch: DUMMY1 moved below DUMMY0,
  // turned and scaled, DUMMY2 off, DUMMY3 on in DUMMY2's place. In the file at path.
  void ChangeLayout(const std::string& path) {
    std::string why;
    const auto display = testsupport::LoadScriptedDisplay(path, why);
    ASSERT_TRUE(display) << why;
    const Configuration from = display->ReadConfiguration();
    Configuration wanted = from;
    OutputInfo& moved = wanted.outputs[1];
    moved.x = 0;
    moved.y = 768;
    moved.transform = platform::Transform::Rotate90;
    moved.scale = 2;
    OutputInfo& off = wanted.outputs[2];
    off.enabled = false;
    off.mode.reset();
    OutputInfo& on = wanted.outputs[3];
    on.enabled = true;
    on.mode = platform::DisplayMode{};
    on.mode->width = 640;
    on.mode->height = 480;
    on.mode->bitsPerPixel = 32;
    on.mode->refreshMilliHz = 60000;
    on.x = 1824;
    ASSERT_TRUE(display->ApplyConfiguration(from, wanted, platform::ApplyHow::Apply).Done());
    ASSERT_TRUE(testsupport::SaveScriptedDisplay(*display, path, why)) << why;
  }

  testsupport::TemporaryFolder folder_;
  testsupport::ScopedEnvironmentVariable runtime_{"XDG_RUNTIME_DIR", folder_.Path()};
  const std::string state_ = folder_.Path() + "/display";
  testsupport::ScopedEnvironmentVariable stateVariable_{testsupport::kScriptedStateVariable, state_};
  std::vector<std::string> initial_;
};

// A switch of one output's mode among several says what it always said, while the
// journal keeps every output.
TEST_F(SafeLayout, AModeSwitchAmongSeveralOutputsSaysWhatItAlwaysSaid) {
  const ProgramRun set = Mode({"set", "--confirm", "3600", "800x600 32 b"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "800x600 32 b\n");
  EXPECT_EQ(set.err, "korvane-mode: back to 1024x768 32 b in 3600 s unless 'korvane-mode confirm' runs\n");
  EXPECT_EQ(JournalValue(Journal(), "version"), "2");
  EXPECT_EQ(JournalValue(Journal(), "screens"), "4");
  EXPECT_NE(Layout(), initial_);
  const ProgramRun revert = Mode({"revert"});
  EXPECT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(revert.out, "1024x768 32 b\n");
  EXPECT_EQ(revert.err, "");
  EXPECT_EQ(Layout(), initial_);
  EXPECT_NE(JournalValue(Journal(), "outcome").find("revert: back to 1024x768 32 b"), std::string::npos);
}

// A second guarded switch takes the first over after the layout changed: the way back
// stays the layout from before the first, and its guard puts every output back.
TEST_F(SafeLayout, EveryOutputComesBackAtTheDeadline) {
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  const long long first = Guard();
  ChangeLayout(state_);
  const ProgramRun second = Mode({"set", "--confirm", "1", "640x480 32 b"});
  ASSERT_EQ(second.status, 0) << second.err;
  // Every output differs from the layout kept: each is told as it comes back.
  EXPECT_EQ(second.err,
            "korvane-mode: back to " + Joined(initial_, ", ") + " in 1 s unless 'korvane-mode confirm' runs\n");
  const long long guard = Guard();
  ASSERT_TRUE(WaitForProcessGone(first));
  ASSERT_TRUE(WaitForProcessGone(guard));
  EXPECT_EQ(Layout(), initial_);
  EXPECT_EQ(JournalValue(Journal(), "pending"), "none") << Journal();
  EXPECT_NE(JournalValue(Journal(), "outcome").find("not confirmed in time: back to " + Joined(initial_, ", ")),
            std::string::npos)
      << Journal();
}

// A profile applied with --confirm comes back as guarded as a set: its guard puts the
// layout from before back at the deadline; a test cannot be confirmed.
TEST_F(SafeLayout, AProfileAppliedWithConfirmGoesBackUnlessConfirmed) {
  const testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder_.Path()};
  ChangeLayout(state_);
  const std::vector<std::string> changed = Layout();
  ASSERT_EQ(Mode({"save", "moved"}).status, 0);
  ResetDisplay();
  const ProgramRun apply = Mode({"apply", "moved", "--confirm", "1"});
  ASSERT_EQ(apply.status, 0) << apply.err;
  EXPECT_EQ(apply.out, "applied profile 'moved'\n");
  EXPECT_EQ(Layout(), changed);
  EXPECT_EQ(JournalValue(Journal(), "screens"), "4");
  ASSERT_TRUE(WaitForProcessGone(Guard()));
  EXPECT_EQ(Layout(), initial_);
  EXPECT_NE(JournalValue(Journal(), "outcome").find("not confirmed in time: back to"), std::string::npos) << Journal();

  const ProgramRun test = Mode({"apply", "moved", "--confirm", "5", "--test"});
  EXPECT_EQ(test.status, 2);
  EXPECT_EQ(test.err, "korvane-mode: '--test' does not go with '--confirm' (try 'korvane-mode --help')\n");
  EXPECT_EQ(Layout(), initial_);
}

TEST_F(SafeLayout, RestoreAfterTheGuardWasKilledPutsEveryOutputBack) {
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  ChangeLayout(state_);
  const long long guard = Guard();
  ASSERT_EQ(kill(static_cast<pid_t>(guard), SIGKILL), 0);
  ASSERT_TRUE(WaitForProcessGone(guard));
  const ProgramRun restore = Mode({"restore"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, Joined(initial_, "\n") + "\n");
  EXPECT_EQ(Layout(), initial_);
  const ProgramRun again = Mode({"restore"});
  EXPECT_EQ(again.err, "korvane-mode: the journal holds no mode to restore\n");
}

TEST_F(SafeLayout, RunPutsEveryOutputBackWhenItsProgramEnds) {
  // The program lays the outputs out anew, as a game or a presentation tool would.
  const std::string changed = folder_.Path() + "/changed";
  std::filesystem::copy_file(state_, changed);
  ChangeLayout(changed);
  const ProgramRun r = Mode({"run", "--json", "--mode", "800x600 32 b", "--", "cp", changed, state_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Layout(), initial_);
  // DUMMY0 shows in the new layout what it showed before: it is not told.
  const std::vector<std::string> others(initial_.begin() + 1, initial_.end());
  const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
  const nlohmann::json document =
      nlohmann::json::parse(r.err.substr(last == std::string::npos ? 0 : last + 1), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << r.err;
  EXPECT_EQ(document.at("back_to"), Joined(others, ", ")) << r.err;
  EXPECT_NE(JournalValue(Journal(), "outcome").find("run ended: back to " + Joined(others, ", ")), std::string::npos)
      << Journal();
}

// korvane-mode run with a pseudo-terminal as its controlling terminal and its standard
// streams (standard error to a file instead when asked), in a session of its own.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& argv, const std::string& errorFile = {}) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& arg : copy) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setsid();
      // A session leader opening a terminal gains it as its controlling terminal.
      const int terminal = open(slave.c_str(), O_RDWR);
      if (terminal < 0) _exit(126);
      dup2(terminal, 0);
      dup2(terminal, 1);
      dup2(terminal, 2);
      if (!errorFile.empty()) {
        const int file = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
      }
      if (terminal > 2) close(terminal);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Reads what the terminal shows until it holds text; false when it never does.
  bool WaitForText(const std::string& text) {
    while (shown_.find(text) == std::string::npos) {
      if (ReadSome() != Read::Some) return false;
    }
    return true;
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // The terminal goes away, as when its window is closed.
  void HangUp() {
    close(master_);
    master_ = -1;
  }
  // Its exit status once it ended by itself, -1 when a signal ended it; what it showed
  // is read to the end.
  int Wait() {
    Read read = Read::Some;
    while (master_ >= 0 && (read = ReadSome()) == Read::Some) {
    }
    // One that never ends by itself is ended, for the test to fail rather than hang.
    if (read == Read::Patience) kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -2;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Shown() const { return shown_; }

 private:
  enum class Read { Some, Gone, Patience };
  Read ReadSome() {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, testsupport::kStatePatienceMs) != 1) return Read::Patience;
    char bytes[4096];
    const ssize_t got = read(master_, bytes, sizeof bytes);
    if (got <= 0) return Read::Gone;  // EIO: every process of the terminal is gone
    shown_.append(bytes, static_cast<std::size_t>(got));
    return Read::Some;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string shown_;
};

const char kQuestion[] = "Keep this layout? [y/N] ";

// The answers, and what each does: keep at once, or go back at once; either way the
// guard ends.
TEST_F(SafeLayout, OnATerminalTheAnswerKeepsOrGoesBackAtOnce) {
  struct Case {
    const char* name;
    std::string typed;  // empty: the terminal hangs up
    bool kept;
  } cases[] = {
      {"y", "y\n", true},
      {"yes, shouted", " YES\n", true},
      {"n", "n\n", false},
      {"Enter", "\n", false},
      {"anything else", "keep\n", false},
      {"end of input", "\x04", false},
      {"Ctrl-C", "\x03", false},
      {"the terminal closed", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDisplay();
    OnTerminal terminal({KORVANE_MODE_SCRIPTED_PATH, "set", "--confirm", "3600", "800x600 32 b"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText(kQuestion)) << terminal.Shown();
    EXPECT_NE(terminal.Shown().find("Reverting in 3600 s. Keep this layout? [y/N] "), std::string::npos)
        << terminal.Shown();
    // Said before it asks: the mode now, and the way back.
    EXPECT_NE(terminal.Shown().find("800x600 32 b\r\n"), std::string::npos) << terminal.Shown();
    EXPECT_NE(terminal.Shown().find("back to 1024x768 32 b in 3600 s"), std::string::npos) << terminal.Shown();
    const long long guard = Guard();
    ASSERT_GT(guard, 0);
    if (c.typed.empty())
      terminal.HangUp();
    else
      terminal.Type(c.typed);
    const int status = terminal.Wait();
    if (!c.typed.empty()) {
      EXPECT_EQ(status, 0) << terminal.Shown();
    }
    ASSERT_TRUE(WaitForProcessGone(guard));
    EXPECT_EQ(JournalValue(Journal(), "pending"), "none") << Journal();
    if (c.kept) {
      EXPECT_EQ(Layout()[0], "DUMMY0 800x600 32 bpp @ 60.00 Hz at 0,0 scale 1 normal primary");
      EXPECT_NE(JournalValue(Journal(), "outcome").find("confirmed"), std::string::npos) << Journal();
    } else {
      EXPECT_EQ(Layout(), initial_);
      EXPECT_NE(JournalValue(Journal(), "outcome").find("revert: back to 1024x768 32 b"), std::string::npos)
          << Journal();
      if (!c.typed.empty()) {
        EXPECT_NE(terminal.Shown().find("\n1024x768 32 b\r\n"), std::string::npos) << terminal.Shown();
      }
    }
  }
}

// Nobody answers: the count goes down in place, and the guard goes back at its deadline,
// whether the asking process waits to the end or is killed first.
TEST_F(SafeLayout, OnATerminalWithNoAnswerTheGuardGoesBack) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the asking process killed" : "no answer");
    OnTerminal terminal({KORVANE_MODE_SCRIPTED_PATH, "set", "--confirm", "2", "800x600 32 b"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText(std::string("Reverting in 2 s. ") + kQuestion)) << terminal.Shown();
    const long long guard = Guard();
    // The status at the line's start rewritten, the cursor put back after the question.
    ASSERT_TRUE(terminal.WaitForText("\x1b" "7\rReverting in 1 s.\x1b" "8")) << terminal.Shown();
    if (killed) {
      ASSERT_EQ(kill(terminal.Pid(), SIGKILL), 0);
    }
    const int status = terminal.Wait();
    if (!killed) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(terminal.Shown().find("korvane-mode: no answer in time: the guard goes back to 1024x768 32 b"),
                std::string::npos)
          << terminal.Shown();
    }
    ASSERT_TRUE(WaitForProcessGone(guard));
    EXPECT_EQ(Layout(), initial_);
    EXPECT_NE(JournalValue(Journal(), "outcome").find("not confirmed in time: back to 1024x768 32 b"),
              std::string::npos)
        << Journal();
  }
}

// Only a person at the terminal is asked: with standard error elsewhere, or a document
// asked for, the command returns at once as it always did.
TEST_F(SafeLayout, WithoutAPersonAtTheTerminalNothingIsAsked) {
  const std::string err = folder_.Path() + "/err";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "standard error to a file");
    std::vector<std::string> argv = {KORVANE_MODE_SCRIPTED_PATH, "set", "--confirm", "3600", "800x600 32 b"};
    if (json) argv.push_back("--json");
    OnTerminal terminal(argv, json ? std::string() : err);
    ASSERT_TRUE(terminal.Started());
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Shown();
    EXPECT_EQ(terminal.Shown().find("Keep this layout?"), std::string::npos) << terminal.Shown();
    if (!json) {
      EXPECT_EQ(testsupport::ReadFileText(err).find("Keep"), std::string::npos);
    }
    EXPECT_EQ(JournalValue(Journal(), "pending"), "confirm");
    ASSERT_EQ(Mode({"revert"}).status, 0);
    EXPECT_EQ(Layout(), initial_);
  }
}

}  // namespace
