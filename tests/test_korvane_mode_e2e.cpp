// The korvane-mode program end to end against a real Xorg server (dummy driver), whose
// state is read back by a separate client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xorg_server.h"

extern char** environ;

namespace {

using testsupport::ModeSpec;
using testsupport::QueryModeList;
using testsupport::QueryScreenMode;
using testsupport::ScreenMode;
using testsupport::XServer;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program with these arguments and DISPLAY set to display (unset when nullopt).
Result RunProgram(const std::vector<std::string>& args, const std::optional<std::string>& display) {
  char dir[] = "/tmp/korvane-mode-e2e-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string outPath = std::string(dir) + "/out";
  const std::string errPath = std::string(dir) + "/err";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  if (display) env.push_back("DISPLAY=" + *display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvStrings = {KORVANE_MODE_PATH};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Result result;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return result;
}

class KorvaneModeOnXorgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
    if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  }
  Result Run(const std::vector<std::string>& args) { return RunProgram(args, server_->DisplayName()); }
  ScreenMode Screen() const { return QueryScreenMode(server_->DisplayName()); }

  std::unique_ptr<XServer> server_;
};

TEST_F(KorvaneModeOnXorgTest, ListShowsTheServersModesAndMarksTheCurrentOne) {
  const std::vector<ModeSpec> modes = QueryModeList(server_->DisplayName());
  ASSERT_EQ(modes.size(), 3u) << server_->LogTail();
  std::string expected;
  for (const ModeSpec& m : modes) {
    expected += std::to_string(m.width) + "x" + std::to_string(m.height) + " 32 b\t" +
                std::to_string(m.refresh);
    if (m.width == 1024) expected += "\t*";
    expected += "\n";
  }
  const Result r = Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(KorvaneModeOnXorgTest, SetSwitchesTheServerAndCurrentFollows) {
  Result r = Run({"current"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1024x768 32 b\n");

  r = Run({"set", "800 x 600  32 bits"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800x600 32 b\n");
  EXPECT_EQ(Screen(), (ScreenMode{800, 600, 53, 32}));

  r = Run({"current"});
  EXPECT_EQ(r.out, "800x600 32 b\n");
}

TEST_F(KorvaneModeOnXorgTest, SetOfAModeOrDepthTheServerLacksFailsAsUnknown) {
  for (const char* text : {"1280x1024 32 b", "800x600 16 b"}) {
    SCOPED_TRACE(text);
    const Result r = Run({"set", text});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvane-mode: Mode inconnu (code -2)\n");
  }
  EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
}

TEST_F(KorvaneModeOnXorgTest, SetOfAMalformedTextReportsTheParseFailureInUtf8) {
  const Result r = Run({"set", "800x600"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "korvane-mode: '' is not a valid integer valueAttention : Le format chaine du mode doit "
            "\xC3\xAAtre 'HRes x VRes n Bits'. Les espaces entre les r\xC3\xA9solutions ne sont pas "
            "obligatoires. Par contre, il en faut un entre VRes et le nombre de bits. (code 0)\n");
  EXPECT_EQ(Screen(), (ScreenMode{1024, 768, 47, 32}));
}

TEST(KorvaneModeWithoutDisplayTest, ParseHelpAndVersionNeedNoDisplay) {
  Result r = RunProgram({"parse", "$320x0x258 +32 b"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800 600 32\n");
  r = RunProgram({"parse", "800x600 abc b"}, std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "800 600 -\n");
  EXPECT_EQ(r.err.rfind("korvane-mode: 'a' is not a valid integer valueAttention", 0), 0u) << r.err;
  r = RunProgram({"--version"}, std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("korvane-mode ", 0), 0u);
  r = RunProgram({"--help"}, std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: korvane-mode"), std::string::npos);
}

TEST(KorvaneModeWithoutDisplayTest, CommandsNeedingADisplaySaySoAndExitWithOne) {
  Result r = RunProgram({"list"}, std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "korvane-mode: DISPLAY is not set\n");

  // A display number with no server behind it.
  int number = 900;
  struct stat info;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0 ||
         stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) == 0)
    ++number;
  const std::string display = ":" + std::to_string(number);
  r = RunProgram({"set", "800x600 32 b"}, display);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "korvane-mode: cannot open X display '" + display + "'\n");
}

TEST(KorvaneModeWithoutDisplayTest, UsageErrorExitsWithTwo) {
  const Result r = RunProgram({"frobnicate"}, std::nullopt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "korvane-mode: unknown command 'frobnicate' (try 'korvane-mode --help')\n");
}

}  // namespace
