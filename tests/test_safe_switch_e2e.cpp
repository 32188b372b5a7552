// Safe switching end to end on a real Xorg server (dummy driver): set --confirm and its
// detached guard, confirm, revert, run, restore and a bad journal. Every state is read
// back by another client (xrandr), and every wait is for a state: a server's change
// event, or a process's end through its pidfd.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "mode_witness.h"
#include "test_files.h"
#include "xorg_server.h"

namespace {

using testsupport::ProgramRun;
using testsupport::WaitForProcessGone;
using testsupport::QueryScreenMode;
using testsupport::ScreenMode;
using testsupport::XServer;

// Width, height, rate and depth. The three modes also differ in their rates, so a comparison
// notices a right size at a wrong rate.
const ScreenMode kStart{1024, 768, 47, 32};
const ScreenMode k800{800, 600, 53, 32};
const ScreenMode k640{640, 480, 43, 32};

// For programs left running in the background: their output goes to a file, which the tests quote
// when a wait fails.
testsupport::SpawnOptions OutputTo(const std::string& path) {
  testsupport::SpawnOptions options;
  options.outputPath = path;
  return options;
}

// The journal's lines by their keys.
struct JournalLines {
  // A snapshot: it does not follow later writes, so a test that wants the new state reads the
  // journal again.
  std::string text;
  // The space after the key is part of the match, so a key that is just the start of a longer one
  // does not count. For "guard 12 34" the key "guard" gives "12 34"; the first match wins, and a
  // missing key gives an empty text.
  std::string Value(const std::string& key) const {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return {};
  }
  // atoll stops at the first character that is no digit, so "12 34" gives 12. Without a guard line
  // the result is 0, which callers take as no guard.
  long long GuardPid() const { return std::atoll(Value("guard").c_str()); }
};

// Gives each test its own X server and journal folder and runs korvane-mode as a separate process.
// Screen() asks for the mode at this moment, while WaitFor() waits for one that a guard or a
// background program will set. server_ is declared before witness_, so the witness is destroyed
// while its server still exists.
class SafeSwitchOnXorg : public ::testing::Test {
 protected:
  // Every document follows the schema file, by a validator of its own (python3-jsonschema).
  void ExpectSchemaHolds(const nlohmann::json& documents) {
    const std::string path = folder_.Path() + "/documents.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(path) << documents.dump();
    const ProgramRun check = testsupport::RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, sys, jsonschema\n"
         "schema = json.load(open(sys.argv[1]))\n"
         "for document in json.load(open(sys.argv[2])):\n"
         "    jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)\n",
         KORVANE_SCHEMA_PATH, path});
    // The script raises an exception at the first document that breaks the schema; Python then
    // exits with a status other than 0 and its traceback is in check.err.
    EXPECT_EQ(check.status, 0) << check.err << documents.dump(1);
  }

  void SetUp() override {
    std::string why;
    server_ = XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
    // A machine without a usable Xorg skips the test. TearDown still runs after a skip, with
    // server_ null, so it must not use the server.
    if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    runtime_ = std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_RUNTIME_DIR", folder_.Path());
    // Mode() passes the display name by itself; programs started with SpawnBackground are given
    // none and need this variable.
    display_ = std::make_unique<testsupport::ScopedEnvironmentVariable>("DISPLAY", server_->DisplayName());
    witness_ = std::make_unique<testsupport::ModeWitness>(server_->DisplayName());
    ASSERT_TRUE(witness_->Connected());
    // The tests compare against kStart as the mode to come back to, so a server that starts in
    // another mode stops the test here.
    ASSERT_EQ(QueryScreenMode(server_->DisplayName()), kStart) << server_->LogTail();
  }
  void TearDown() override {
    // A guard a failed test left waiting is stopped before its server goes.
    if (const long long pid = Journal().GuardPid(); pid > 0) {
      // The id in the journal may belong to something else by now, and the journals written by the
      // bad journal test name process 1. Only a process with "_guard" on its command line is
      // killed.
      const std::string stat = testsupport::ReadFileText("/proc/" + std::to_string(pid) + "/cmdline");
      if (stat.find("_guard") != std::string::npos) kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }

  // Waits for the command to end, but not for a guard it left behind; what a guard does later is
  // observed through WaitFor() and WaitForProcessGone().
  ProgramRun Mode(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KORVANE_MODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgramOnDisplay(argv, server_->DisplayName());
  }
  std::string JournalPath() const { return folder_.Path() + "/korvane/journal"; }
  // Reads the file anew on each call. A guard's id has to be kept before the next command, which
  // may rewrite the entry.
  JournalLines Journal() const { return {testsupport::ReadFileText(JournalPath())}; }
  ScreenMode Screen() const { return QueryScreenMode(server_->DisplayName()); }
  ScreenMode WaitFor(const ScreenMode& mode) { return witness_->WaitFor(mode); }

  testsupport::TemporaryFolder folder_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<testsupport::ScopedEnvironmentVariable> runtime_;
  std::unique_ptr<testsupport::ScopedEnvironmentVariable> display_;
  std::unique_ptr<testsupport::ModeWitness> witness_;
};

TEST_F(SafeSwitchOnXorg, WithoutConfirmTheModeFromBeforeComesBack) {
  const ProgramRun set = Mode({"set", "--confirm", "2", "800x600 32 b"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "800x600 32 b\n");
  EXPECT_EQ(set.err, "korvane-mode: back to 1024x768 32 b in 2 s unless 'korvane-mode confirm' runs\n");
  EXPECT_EQ(Journal().Value("pending"), "confirm");
  const long long guard = Journal().GuardPid();
  ASSERT_GT(guard, 0);
  EXPECT_EQ(WaitFor(kStart), kStart);
  // The screen can be back before the guard has finished its work, so the journal is read only
  // after the guard's end.
  ASSERT_TRUE(WaitForProcessGone(guard));
  EXPECT_EQ(Journal().Value("pending"), "none");
  EXPECT_NE(Journal().Value("outcome").find("not confirmed in time: back to 1024x768 32 b"), std::string::npos)
      << Journal().text;
}

// With --json the guarded set answers in one document on standard output, as set does,
// whether it switched or failed before the switch; the way back is told on stderr only.
TEST_F(SafeSwitchOnXorg, JsonIsOneDocumentOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool ok;
    std::string err;  // the start of standard error
  };
  // 600 seconds is far longer than the test takes, so a mode that comes back is the work of
  // revert, not of the timer. The other cases fail before a switch: an unknown mode and an unknown
  // output with status 1, a wrong number of seconds with 2.
  const Case cases[] = {
      {{"set", "--confirm", "600", "--json", "800x600 32 b"}, 0, true,
       "korvane-mode: back to 1024x768 32 b in 600 s unless 'korvane-mode confirm' runs\n"},
      {{"set", "--json", "--confirm", "600", "1280x1024 32 b"}, 1, false, "korvane-mode: Mode inconnu"},
      {{"set", "--confirm", "600", "--json", "--output", "HDMI-9", "640x480 32 b"}, 1, false,
       "korvane-mode: no output 'HDMI-9'; the outputs are: "},
      {{"set", "--confirm", "0", "--json", "640x480 32 b"}, 2, false, "korvane-mode: '--confirm' takes whole seconds"},
  };
  nlohmann::json documents = nlohmann::json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun r = Mode(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind with position 0 can match only at the start, so this tests a prefix. The rest of the
    // message may vary, such as the list of outputs.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // With exceptions turned off, text that is no JSON gives a discarded value, and the next line
    // can report it with the output.
    const nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    EXPECT_EQ(document.at("ok"), c.ok) << r.out;
    if (c.ok) {
      EXPECT_EQ(document.at("mode").at("text"), "800x600 32 b");
      EXPECT_EQ(Screen(), k800);
      // Undoes the one case that switches: the next case starts from kStart again and no guard is
      // left waiting.
      ASSERT_EQ(Mode({"revert"}).status, 0);
    }
    EXPECT_EQ(Screen(), kStart);
    documents.push_back(document);
  }
  ExpectSchemaHolds(documents);
}

// run --json, wherever it stands among run's options: standard output stays PROGRAM's;
// the document is standard error's last line, once the mode is back.
TEST_F(SafeSwitchOnXorg, RunWithJsonEndsStandardErrorWithItsDocument) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    nlohmann::json document;  // what it holds, at least
  };
  const nlohmann::json back = {{"ok", true}, {"status", 0}, {"back_to", "1024x768 32 b"}};
  const Case cases[] = {
      {{"--json", "--mode", "640x480 32 b", "--", "sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n",
       {{"ok", true}, {"status", 3}, {"back_to", "1024x768 32 b"}}},
      {{"--json", "--mode", "800x600 32 b", "--", "sh", "-c", "kill -9 $$"}, 137, "",
       {{"ok", true}, {"status", 137}, {"back_to", "1024x768 32 b"}}},
      {{"--json", "--mode", "1280x1024 32 b", "--", "sh", "-c", "echo ran"}, 1, "", {{"ok", false}}},
      {{"--json", "--output", "HDMI-9", "--", "sh", "-c", "echo ran"}, 1, "", {{"ok", false}}},
      {{"--mode", "640x480 32 b", "--json", "--", "echo", "ran"}, 0, "ran\n", back},
      {{"--output", "DUMMY0", "--mode", "800x600 32 b", "--json", "--", "echo", "ran"}, 0, "ran\n", back},
      {{"--custom", "800x600@53", "--json", "--output", "DUMMY0", "--", "echo", "ran"}, 0, "ran\n", back},
      {{"--mode", "640x480 32 b", "--json", "echo", "ran"}, 0, "ran\n", back},
      {{"--mode", "1280x1024 32 b", "--json", "--", "echo", "ran"}, 1, "", {{"ok", false}}},
  };
  nlohmann::json documents = nlohmann::json::array();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = Mode(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    ASSERT_FALSE(r.err.empty());
    ASSERT_EQ(r.err.back(), '\n');
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    const nlohmann::json document =
        nlohmann::json::parse(r.err.substr(last == std::string::npos ? 0 : last + 1), nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.err;
    for (const auto& [key, value] : c.document.items()) EXPECT_EQ(document.at(key), value) << r.err;
    if (c.status == 3) {
      EXPECT_EQ(r.err.rfind("err\n", 0), 0u) << r.err;
    }
    EXPECT_EQ(Screen(), kStart);
    documents.push_back(document);
  }
  ExpectSchemaHolds(documents);
  // A --json of PROGRAM's own is PROGRAM's: no document.
  const ProgramRun r = Mode({"run", "--mode", "640x480 32 b", "--", "echo", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "--json\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(SafeSwitchOnXorg, TheGuardIsDetachedAndHoldsNoConnectionToTheServer) {
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  const long long guard = Journal().GuardPid();
  const std::string proc = "/proc/" + std::to_string(guard);
  // Its own session, not ours, and no terminal (field 7, tty_nr, is 0).
  EXPECT_NE(getsid(static_cast<pid_t>(guard)), getsid(0));
  EXPECT_NE(getsid(static_cast<pid_t>(guard)), guard) << "a session leader could gain a terminal";
  std::istringstream stat(testsupport::ReadFileText(proc + "/stat").substr(
      testsupport::ReadFileText(proc + "/stat").rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 7; ++i) stat >> field;
  EXPECT_EQ(field, "0");
  // Standard streams on /dev/null, and nothing else open while it waits: no socket to the
  // X server.
  ASSERT_TRUE(testsupport::WaitForGuardAsleep(guard));
  std::vector<std::string> open;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd"))
    open.push_back(fd.path().filename().string() + " " + std::filesystem::read_symlink(fd.path()).string());
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  EXPECT_EQ(Mode({"revert"}).status, 0);
}

TEST_F(SafeSwitchOnXorg, ConfirmKeepsTheModeAndEndsTheGuard) {
  // A deadline far past the wait below: only a guard that confirm woke ends in time.
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  const long long guard = Journal().GuardPid();
  const ProgramRun confirm = Mode({"confirm"});
  EXPECT_EQ(confirm.status, 0) << confirm.err;
  EXPECT_EQ(confirm.out, "");
  // Once the guard is gone, nothing can bring the old mode back.
  const bool gone = WaitForProcessGone(guard);
  if (!gone) kill(static_cast<pid_t>(guard), SIGKILL);  // the journal names it no more
  ASSERT_TRUE(gone) << "the guard waits on after confirm";
  EXPECT_EQ(Screen(), k800);
  EXPECT_EQ(Journal().Value("pending"), "none");
  EXPECT_NE(Journal().Value("outcome").find("confirmed"), std::string::npos);
  // Nothing waits any more.
  const ProgramRun again = Mode({"confirm"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "korvane-mode: no switch waits for confirmation\n");
}

TEST_F(SafeSwitchOnXorg, RevertGoesBackAtOnce) {
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "640x480 32 b"}).status, 0);
  const long long guard = Journal().GuardPid();
  const ProgramRun revert = Mode({"revert"});
  EXPECT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(revert.out, "1024x768 32 b\n");
  // No wait is needed: revert must have switched by the time it returns.
  EXPECT_EQ(Screen(), kStart);
  ASSERT_TRUE(WaitForProcessGone(guard));
  EXPECT_NE(Journal().Value("outcome").find("revert: back to 1024x768 32 b"), std::string::npos);
}

TEST_F(SafeSwitchOnXorg, TheSessionThatStartedItKilledStillReverts) {
  // A shell leading its own session and process group, as a terminal's shell does; it
  // stays after the switch, like a user's shell.
  const std::string out = folder_.Path() + "/session.out";
  // setsid keeps the process id when the process it starts from leads no group, and exec keeps it
  // again for sleep. The id returned here is then also the id of the session and its process
  // group, which kill(-session) relies on.
  const pid_t session = testsupport::SpawnBackground(
      {"setsid", "sh", "-c", std::string("'") + KORVANE_MODE_PATH + "' set --confirm 3 '800x600 32 b'; exec sleep 600"},
      OutputTo(out));
  ASSERT_GT(session, 0);
  ASSERT_EQ(WaitFor(k800), k800) << testsupport::ReadFileText(out);
  const long long guard = Journal().GuardPid();
  ASSERT_GT(guard, 0);
  // The negative id reaches the whole group, as when a terminal's session is killed. The guard has
  // to survive it by being in a session of its own.
  ASSERT_EQ(kill(-session, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(session, &status, 0), session);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WaitFor(kStart), kStart);
  ASSERT_TRUE(WaitForProcessGone(guard));
  EXPECT_NE(Journal().Value("outcome").find("not confirmed in time"), std::string::npos) << Journal().text;
}

TEST_F(SafeSwitchOnXorg, RestoreAfterTheGuardItselfWasKilled) {
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  const long long guard = Journal().GuardPid();
  // SIGKILL cannot be caught, so the guard has no chance to switch back or to write to the
  // journal. With 3600 seconds to go, the timer plays no part either.
  ASSERT_EQ(kill(static_cast<pid_t>(guard), SIGKILL), 0);
  ASSERT_TRUE(WaitForProcessGone(guard));
  EXPECT_EQ(Screen(), k800);
  EXPECT_EQ(Journal().Value("pending"), "confirm");
  const ProgramRun restore = Mode({"restore"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, "1024x768 32 b\n");
  EXPECT_EQ(Screen(), kStart);
  EXPECT_EQ(Journal().Value("pending"), "none");
  // The entry is gone: a second restore has nothing to do.
  const ProgramRun again = Mode({"restore"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "korvane-mode: the journal holds no mode to restore\n");
}

TEST_F(SafeSwitchOnXorg, ASecondGuardedSwitchTakesTheFirstOver) {
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  const long long first = Journal().GuardPid();
  const ProgramRun second = Mode({"set", "--confirm", "2", "640x480 32 b"});
  ASSERT_EQ(second.status, 0) << second.err;
  // The way back is to the mode before the first switch, not to the unconfirmed one.
  EXPECT_EQ(second.err, "korvane-mode: back to 1024x768 32 b in 2 s unless 'korvane-mode confirm' runs\n");
  const long long guard = Journal().GuardPid();
  EXPECT_NE(guard, first);
  // The first guard had an hour left, so its end shows that the second switch stopped it. Left
  // alive, it could later switch back a mode the user had confirmed.
  ASSERT_TRUE(WaitForProcessGone(first));
  EXPECT_EQ(WaitFor(kStart), kStart);
  ASSERT_TRUE(WaitForProcessGone(guard));
  EXPECT_NE(Journal().Value("outcome").find("not confirmed in time: back to 1024x768 32 b"), std::string::npos)
      << Journal().text;
}

TEST_F(SafeSwitchOnXorg, AFailedSwitchLeavesNothingWaiting) {
  const ProgramRun set = Mode({"set", "--confirm", "2", "1280x1024 32 b"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(Journal().Value("pending"), "none");
  EXPECT_EQ(Screen(), kStart);
  // Revert has nothing to undo after a switch that failed, and says so with status 1.
  EXPECT_EQ(Mode({"revert"}).status, 1);
}

// err is a part of the message, not the whole of it.
struct ConfirmUsage {
  std::vector<std::string> args;
  const char* err;
};

TEST_F(SafeSwitchOnXorg, ConfirmTakesWholeSecondsAndAModeText) {
  // 0 and 86401 lie just outside the range of 1 to 86400; "2.5" and "-1" are no whole positive
  // numbers. In the entry with "2" alone, the seconds are present but the mode text is missing.
  const ConfirmUsage cases[] = {
      {{"set", "--confirm"}, "'--confirm' needs a number of seconds"},
      {{"set", "--confirm", "0", "800x600 32 b"}, "not '0'"},
      {{"set", "--confirm", "2.5", "800x600 32 b"}, "not '2.5'"},
      {{"set", "--confirm", "-1", "800x600 32 b"}, "not '-1'"},
      {{"set", "--confirm", "86401", "800x600 32 b"}, "from 1 to 86400"},
      {{"set", "--confirm", "2"}, "'set' needs a mode text"},
      {{"confirm", "now"}, "too many arguments for 'confirm'"},
      {{"run"}, "'run' needs a program to run"},
      {{"run", "--mode"}, "'--mode' needs a value"},
      {{"run", "--speed", "2", "--", "true"}, "unknown option '--speed' for 'run'"},
  };
  for (const ConfirmUsage& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const ProgramRun r = Mode(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(Screen(), kStart);
  // Wrong arguments are refused before a journal is created.
  EXPECT_FALSE(std::filesystem::exists(JournalPath()));
}

struct RunCase {
  const char* name;
  // Placed between "run" and "--"; an empty list leaves the screen as it is until the program
  // switches.
  std::vector<std::string> options;
  std::string script;  // for sh -c; KM is korvane-mode
  int status;
  std::string out;
};

TEST_F(SafeSwitchOnXorg, RunPutsTheModeBackHoweverTheProgramEnds) {
  // 127 is the shell's status for a command that is not found. "switches again" goes from 1024x768
  // to 800x600 by run and to 640x480 by the program: the way back must lead to the mode before
  // run, not to the one run had set.
  const RunCase cases[] = {
      {"exits 3", {"--mode", "640x480 32 b"}, "$KM current; exit 3", 3, "640x480 32 b\n"},
      {"kills itself", {"--mode", "640x480 32 b"}, "$KM current; kill -9 $$", 137, "640x480 32 b\n"},
      {"switches by itself", {}, "$KM set '800x600 32 b'; exit 0", 0, "800x600 32 b\n"},
      {"switches again", {"--mode", "800x600 32 b"}, "$KM set '640x480 32 b'; exit 5", 5, "640x480 32 b\n"},
      {"cannot be found", {"--mode", "640x480 32 b"}, "", 127, ""},
  };
  // Set in the test's own environment, from which it passes through korvane-mode to the shell that
  // expands $KM.
  const testsupport::ScopedEnvironmentVariable km("KM", KORVANE_MODE_PATH);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("--");
    if (c.script.empty())
      args.push_back(folder_.Path() + "/no-such-program");
    else
      args.insert(args.end(), {"sh", "-c", c.script});
    const ProgramRun r = Mode(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The program's own output, on the same standard output.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Screen(), kStart);
    EXPECT_EQ(Journal().Value("pending"), "none") << Journal().text;
    EXPECT_NE(Journal().Value("outcome").find("run ended: back to 1024x768 32 b"), std::string::npos)
        << Journal().text;
  }
}

// While the program runs, korvane-mode waits with no connection to the server open: an
// idle connection of hours is none to trust, and the way back opens a new one.
TEST_F(SafeSwitchOnXorg, RunHoldsNoConnectionWhileItsProgramRuns) {
  // $PPID is the parent of the shell, the korvane-mode that waits for it, so the output lists what
  // that process holds open.
  const ProgramRun r = Mode({"run", "--mode", "640x480 32 b", "--", "sh", "-c", "readlink /proc/$PPID/fd/*"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Shows that the listing worked; without it, an empty output would also pass the check for
  // sockets below.
  EXPECT_NE(r.out.find("/dev/null"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("socket:"), std::string::npos) << r.out;
  EXPECT_EQ(Screen(), kStart);
}

// Kills a process group as it goes: a failed case leaves none of its programs running.
struct GroupKiller {
  pid_t group;
  ~GroupKiller() {
    if (group > 0) kill(-group, SIGKILL);
  }
};

// Every signal that would end korvane-mode by default goes on to the program, sent to
// korvane-mode alone or to its whole group (as a terminal's Ctrl-C and Ctrl-\ are).
TEST_F(SafeSwitchOnXorg, RunPassesATerminationOnAndStillPutsTheModeBack) {
  struct Case {
    int signal;
    bool toGroup;
  };
  const Case cases[] = {
      {SIGTERM, false}, {SIGINT, false},    {SIGHUP, false},   {SIGQUIT, false},    {SIGUSR1, false},
      {SIGUSR2, false}, {SIGALRM, false},   {SIGPIPE, false},  {SIGVTALRM, false},  {SIGPROF, false},
      {SIGIO, false},   {SIGPWR, false},    {SIGSTKFLT, false}, {SIGRTMIN, false},  {SIGRTMAX, false},
      {SIGINT, true},   {SIGQUIT, true},    {SIGHUP, true},    {SIGUSR1, true},
  };
  // No core file of the program a SIGQUIT ends.
  struct NoCoreFiles {
    rlimit saved{};
    NoCoreFiles() {
      getrlimit(RLIMIT_CORE, &saved);
      const rlimit none{0, saved.rlim_max};
      setrlimit(RLIMIT_CORE, &none);
    }
    ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &saved); }
  } noCoreFiles;
  const std::string out = folder_.Path() + "/run.out";
  testsupport::SpawnOptions options = OutputTo(out);
  options.signals = testsupport::StartingSignals{};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.toGroup ? " to the group" : ""));
    const pid_t run = testsupport::SpawnBackground(
        {"setsid", KORVANE_MODE_PATH, "run", "--mode", "640x480 32 b", "--", "sleep", "600"}, options);
    ASSERT_GT(run, 0);
    const GroupKiller leftovers{run};
    ASSERT_EQ(WaitFor(k640), k640) << testsupport::ReadFileText(out);
    ASSERT_EQ(kill(c.toGroup ? -run : run, c.signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status)) << testsupport::ReadFileText(out);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_EQ(Screen(), kStart);
    EXPECT_NE(Journal().Value("outcome").find("run ended: back to 1024x768 32 b"), std::string::npos)
        << Journal().text;
  }
}

// The program starts with the signal dispositions and mask korvane-mode was given, as env
// and nice hand them on, not with the SIGPIPE the X11 connection ignores.
TEST_F(SafeSwitchOnXorg, RunStartsItsProgramWithTheSignalsItWasGiven) {
  struct Case {
    const char* name;
    testsupport::StartingSignals signals;
  };
  const Case cases[] = {
      {"none ignored or blocked", {}},
      {"as nohup starts it", {{SIGHUP, SIGPIPE}, {}}},
      {"as a shell starts a job in the background", {{SIGINT, SIGQUIT}, {}}},
      {"stop signals blocked", {{}, {SIGTERM, SIGUSR1, SIGALRM, SIGRTMIN}}},
      {"ignored and blocked", {{SIGUSR2, SIGTERM}, {SIGINT, SIGPIPE}}},
      // The system reaps a child itself under an ignored SIGCHLD: its status must still come.
      {"children not waited for", {{SIGCHLD}, {}}},
  };
  const auto mask = [](const std::vector<int>& signals) {
    unsigned long long bits = 0;
    for (int signal : signals) bits |= 1ULL << (signal - 1);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits);
    return std::string(text);
  };
  // glibc keeps the signals below SIGRTMIN (32 and 33) for itself: no program can set
  // them, so what a starter such as make left ignored there is no one's to check.
  const auto settable = [](const std::string& lines) {
    unsigned long long libc = 0;
    for (int signal = 32; signal < SIGRTMIN; ++signal) libc |= 1ULL << (signal - 1);
    std::string kept;
    std::size_t at = 0;
    while (at < lines.size()) {
      const std::size_t end = lines.find('\n', at);
      std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? lines.size() : end + 1;
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", std::stoull(line.substr(tab + 1), nullptr, 16) & ~libc);
        line = line.substr(0, tab + 1) + text;
      }
      kept += line + "\n";
    }
    return kept;
  };
  const std::string out = folder_.Path() + "/run.out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SpawnOptions options = OutputTo(out);
    options.signals = c.signals;
    const pid_t run = testsupport::SpawnBackground(
        {KORVANE_MODE_PATH, "run", "--mode", "640x480 32 b", "--", "grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"},
        options);
    ASSERT_GT(run, 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << testsupport::ReadFileText(out);
    EXPECT_EQ(settable(testsupport::ReadFileText(out)),
              "SigBlk:\t" + mask(c.signals.blocked) + "\nSigIgn:\t" + mask(c.signals.ignored) + "\n");
    EXPECT_EQ(Screen(), kStart);
  }
}

// `run -- yes | head -1`: once the reader has gone, the program ends by SIGPIPE as it would
// alone, and the mode comes back.
TEST_F(SafeSwitchOnXorg, RunEndsWithItsProgramWhenTheReaderGoes) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  testsupport::SpawnOptions options;
  options.outputFd = pipeEnds[1];
  options.signals = testsupport::StartingSignals{};
  const pid_t run =
      testsupport::SpawnBackground({KORVANE_MODE_PATH, "run", "--mode", "640x480 32 b", "--", "yes"}, options);
  close(pipeEnds[1]);
  ASSERT_GT(run, 0);
  std::string line;
  for (char c; line.find('\n') == std::string::npos && read(pipeEnds[0], &c, 1) == 1;) line += c;
  EXPECT_EQ(line, "y\n");
  EXPECT_EQ(Screen(), k640);
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
  EXPECT_EQ(Screen(), kStart);
}

TEST_F(SafeSwitchOnXorg, RestoreAfterTheRunItselfWasKilled) {
  const std::string out = folder_.Path() + "/run.out";
  // With no shell in between, the id belongs to korvane-mode itself, so the kill below hits the
  // process that would have restored the mode.
  const pid_t session = testsupport::SpawnBackground(
      {"setsid", KORVANE_MODE_PATH, "run", "--mode", "800x600 32 b", "--", "sleep", "600"}, OutputTo(out));
  ASSERT_GT(session, 0);
  ASSERT_EQ(WaitFor(k800), k800) << testsupport::ReadFileText(out);
  // While the run lives it restores by itself, and restore says so.
  const ProgramRun early = Mode({"restore"});
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find("still runs; the mode comes back when it ends"), std::string::npos) << early.err;
  // So is a guarded switch, which would take the run's way back from it.
  EXPECT_EQ(Mode({"set", "--confirm", "5", "640x480 32 b"}).status, 1);
  ASSERT_EQ(kill(-session, SIGKILL), 0);
  int status = 0;
  // Reaps the killed process, so that restore does not meet it as a zombie still listed under its
  // id.
  ASSERT_EQ(waitpid(session, &status, 0), session);
  EXPECT_EQ(Screen(), k800);
  const ProgramRun restore = Mode({"restore"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, "1024x768 32 b\n");
  EXPECT_EQ(Screen(), kStart);
}

// bytes is the whole file, and err is a part of the message expected for it.
struct BadJournal {
  const char* name;
  std::string bytes;
  std::string err;
};

// Whatever is wrong with the journal, no command switches or runs anything.
TEST_F(SafeSwitchOnXorg, ABadJournalStopsEveryCommandBeforeItSwitches) {
  // Names the server in use, so the truncated and damaged journals are refused for their own fault
  // and not for a foreign display.
  const std::string here = "display x11 " + server_->DisplayName() + "\n";
  const std::string waiting = "pending confirm\nmode 640 480 32 43000 p\noutput DUMMY0\ndeadline 1\nguard 1 1\n";
  const BadJournal journals[] = {
      {"empty", "", "is empty"},
      {"foreign", "#!/bin/sh\nxrandr -s 640x480\n", "is not a korvane-mode journal"},
      {"truncated", "KORVANE-MODE JOURNAL\nversion 1\n" + here + "pending confirm\nmode 640 48", "is truncated"},
      {"damaged", "KORVANE-MODE JOURNAL\nversion 1\n" + here + "pending confirm\nmode 640 480 32 fast p\n" +
                      "output DUMMY0\ndeadline 1\nguard 1 1\nend\n", "is damaged at line 5"},
      {"newer", "KORVANE-MODE JOURNAL\nversion 7\n", "has version 7"},
      {"another display", "KORVANE-MODE JOURNAL\nversion 1\ndisplay x11 :999\n" + waiting + "end\n",
       "holds a switch of display 'x11 :999', not of 'x11 " + server_->DisplayName() + "'"},
  };
  // Created by touch if run starts its program in spite of the journal.
  const std::string ran = folder_.Path() + "/ran";
  const std::vector<std::vector<std::string>> commands = {
      {"set", "--confirm", "5", "800x600 32 b"}, {"run", "--mode", "800x600 32 b", "--", "touch", ran},
      {"run", "--", "touch", ran}, {"confirm"}, {"revert"}, {"restore"}};
  // The journal is planted before any command has run, so the test makes the folder itself, open
  // to its owner alone.
  std::filesystem::create_directories(folder_.Path() + "/korvane");
  std::filesystem::permissions(folder_.Path() + "/korvane", std::filesystem::perms::owner_all);
  for (const BadJournal& j : journals) {
    SCOPED_TRACE(j.name);
    // Written once per journal, not per command: the check at the end of the inner loop proves
    // that the next command meets the same bytes.
    std::ofstream(JournalPath(), std::ios::binary | std::ios::trunc) << j.bytes;
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0] + " " + (command.size() > 1 ? command[1] : ""));
      const ProgramRun r = Mode(command);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(j.err), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was switched"), std::string::npos) << r.err;
      EXPECT_EQ(Screen(), kStart);
      EXPECT_FALSE(std::filesystem::exists(ran));
      // The journal is left as it was, for a person to look at.
      EXPECT_EQ(testsupport::ReadFileText(JournalPath()), j.bytes);
    }
  }
}

// A journal that cannot be read (a FIFO, a folder, no permission) is no "no journal":
// every command stops at once, before it switches or runs anything.
TEST_F(SafeSwitchOnXorg, AJournalThatCannotBeReadStopsEveryCommandBeforeItSwitches) {
  enum class Thing { Fifo, Folder, Unreadable };
  const struct {
    const char* name;
    Thing thing;
    const char* err;
  } journals[] = {
      {"a FIFO", Thing::Fifo, ": it is not a regular file"},
      {"a folder", Thing::Folder, ": it is not a regular file"},
      {"unreadable", Thing::Unreadable, ": Permission denied"},
  };
  const std::string ran = folder_.Path() + "/ran";
  const std::vector<std::vector<std::string>> commands = {
      {"set", "--confirm", "5", "800x600 32 b"}, {"run", "--mode", "800x600 32 b", "--", "touch", ran},
      {"confirm"}, {"revert"}, {"restore"}, {"restore", "--forget"}};
  std::filesystem::create_directories(folder_.Path() + "/korvane");
  std::filesystem::permissions(folder_.Path() + "/korvane", std::filesystem::perms::owner_all);
  for (const auto& j : journals) {
    SCOPED_TRACE(j.name);
    std::filesystem::remove_all(JournalPath());
    if (j.thing == Thing::Fifo) {
      ASSERT_EQ(mkfifo(JournalPath().c_str(), 0600), 0);
    } else if (j.thing == Thing::Folder) {
      std::filesystem::create_directory(JournalPath());
    } else {
      if (geteuid() == 0) continue;  // root reads it all the same
      std::ofstream(JournalPath()) << "KORVANE-MODE JOURNAL\n";
      std::filesystem::permissions(JournalPath(), std::filesystem::perms::none);
    }
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0] + " " + (command.size() > 1 ? command[1] : ""));
      const ProgramRun r = Mode(command);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cannot read " + JournalPath() + j.err), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(command.size() == 2 ? "nothing was dropped" : "nothing was switched"), std::string::npos)
          << r.err;
      EXPECT_EQ(Screen(), kStart);
      EXPECT_FALSE(std::filesystem::exists(ran));
    }
  }
}

// The way back of a display that is gone cannot be taken, and it refuses every guarded
// command on the others: restore --forget drops it without opening any display.
TEST_F(SafeSwitchOnXorg, RestoreForgetDropsAWayBackNothingCanTake) {
  std::filesystem::create_directories(folder_.Path() + "/korvane");
  std::filesystem::permissions(folder_.Path() + "/korvane", std::filesystem::perms::owner_all);
  std::ofstream(JournalPath()) << "KORVANE-MODE JOURNAL\nversion 1\ndisplay x11 :999\npending confirm\n"
                                  "mode 640 480 32 43000 p\noutput DUMMY0\ndeadline 1\nguard 1 1\nend\n";
  const ProgramRun refused = Mode({"set", "--confirm", "5", "800x600 32 b"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("holds a switch of display 'x11 :999', not of 'x11 " + server_->DisplayName() +
                             "'; nothing was switched ('korvane-mode restore --forget' drops it)\n"),
            std::string::npos)
      << refused.err;

  // No display at all: forget needs none.
  const testsupport::ScopedEnvironmentVariable x11("KORVANE_PLATFORM", "x11");
  const ProgramRun forget = testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "restore", "--forget"}, std::nullopt);
  EXPECT_EQ(forget.status, 0) << forget.err;
  EXPECT_EQ(forget.out, "");
  EXPECT_EQ(forget.err,
            "korvane-mode: dropped the way back to 640x480 32 b on output 'DUMMY0' of display 'x11 :999', waiting "
            "for confirmation; nothing was switched\n");
  EXPECT_EQ(Journal().Value("pending"), "none") << Journal().text;
  EXPECT_NE(Journal().Value("outcome").find(" restore --forget: dropped the way back to 640x480 32 b"),
            std::string::npos)
      << Journal().text;
  EXPECT_EQ(Screen(), kStart);

  const ProgramRun again = Mode({"restore", "--forget"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "korvane-mode: the journal holds no mode to restore\n");
  EXPECT_EQ(Mode({"restore", "--forget", "now"}).status, 2);
  // The way is open again.
  const ProgramRun set = Mode({"set", "--confirm", "3600", "800x600 32 b"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Mode({"revert"}).status, 0);
  EXPECT_EQ(Screen(), kStart);
}

// Forgetting a switch that waits for confirmation ends its guard: the mode stays.
TEST_F(SafeSwitchOnXorg, RestoreForgetOfAWaitingSwitchEndsItsGuard) {
  ASSERT_EQ(Mode({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  const long long guard = Journal().GuardPid();
  const ProgramRun forget = Mode({"restore", "--forget"});
  EXPECT_EQ(forget.status, 0) << forget.err;
  EXPECT_EQ(forget.err, "korvane-mode: dropped the way back to 1024x768 32 b on output 'DUMMY0' of display 'x11 " +
                            server_->DisplayName() + "', waiting for confirmation; nothing was switched\n");
  const bool gone = WaitForProcessGone(guard);
  if (!gone) kill(static_cast<pid_t>(guard), SIGKILL);
  ASSERT_TRUE(gone) << "the guard waits on after restore --forget";
  EXPECT_EQ(Screen(), k800);
}

}  // namespace
