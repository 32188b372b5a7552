// The platform, chosen once from the short list: x11 when the display named by DISPLAY
// opens, none otherwise; its display and its windows come from that one choice.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "child_process.h"
#include "platform/console.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"
#include "shared_xvfb.h"
#include "test_files.h"

namespace {

using platform::CurrentPlatform;

// The candidates tried before x11 where the build has them, with their reasons: the tests
// run without a session bus (tests/CMakeLists.txt) and outside any Wayland session.
#ifdef KORVANE_HAVE_WAYLAND
#endif
const std::vector<std::string> kBeforeX11 = {
#ifdef KORVANE_HAVE_GNOME
    "gnome: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)",
#endif
#ifdef KORVANE_HAVE_WAYLAND
    "wayland: WAYLAND_DISPLAY is not set",
#endif
};
const std::vector<std::string> kBuilt = {
#ifdef KORVANE_HAVE_GNOME
    "gnome",
#endif
#ifdef KORVANE_HAVE_WAYLAND
    "wayland", "kde",  // kde by name only: it gives no line unasked
#endif
    "x11", "none"};

// The earlier candidates' lines, then text.
std::string AfterEarlierCandidates(const std::string& text) {
  // Each earlier line gets a newline and text gets none, because the report being compared has no
  // newline after its last candidate. Without earlier candidates, text comes back unchanged.
  std::string lines;
  for (const std::string& line : kBeforeX11) lines += line + "\n";
  return lines + text;
}

// The separator goes in front of every name but the first, so a build with just the two fixed
// entries gives "x11, none".
std::string Known() {
  std::string known;
  for (const std::string& name : kBuilt) known += (known.empty() ? "" : ", ") + name;
  return known;
}

// The defaulted comparison covers all three members, so one EXPECT_EQ checks size and depth
// together.
struct Caps {
  int width, height, bitsPerPixel;
  bool operator==(const Caps&) const = default;
};

// The screen as the display-mode component reads it.
Caps ScreenCaps() {
  const platform::HWND desktop = platform::GetDesktopWindow();
  const platform::HDC dc = platform::GetDC(desktop);
  const Caps caps{platform::GetDeviceCaps(dc, platform::HORZRES), platform::GetDeviceCaps(dc, platform::VERTRES),
                  platform::GetDeviceCaps(dc, platform::BITSPIXEL)};
  // The release needs the same window the context was obtained for. caps holds plain ints, so it
  // stays usable afterwards.
  platform::ReleaseDC(desktop, dc);
  return caps;
}

class PlatformChoiceTest : public testsupport::SharedXvfbTest {
 protected:
  void SetUp() override {
    SharedXvfbTest::SetUp();
    // Copied into a string because a later setenv or unsetenv may invalidate the pointer from
    // getenv. The optional stays empty when DISPLAY was unset, which TearDown must tell apart from
    // an empty value.
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
  }
  void TearDown() override {
    // DISPLAY goes back before the platform is dropped, so whatever uses a platform next chooses
    // with the original value.
    if (savedDisplay_)
      setenv("DISPLAY", savedDisplay_->c_str(), 1);
    else
      unsetenv("DISPLAY");
    platform::SetPlatform(nullptr);
  }
  // DISPLAY set to display (unset when null), and the next use chooses again.
  static void UseDisplay(const char* display) {
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    // Without this reset the earlier choice would stay in place and the new DISPLAY would have no
    // effect.
    platform::SetPlatform(nullptr);
  }

  std::optional<std::string> savedDisplay_;
};

TEST_F(PlatformChoiceTest, WithoutADisplayNoneReadsNothingAndRefusesEverything) {
  const struct {
    const char* display;
    std::string windowsError;
  } cases[] = {
      {nullptr, "X11: cannot open display (DISPLAY is not set)"},
      {":9921", "X11: cannot open display \":9921\""},  // no server there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "DISPLAY unset");
    UseDisplay(c.display);
    EXPECT_EQ(CurrentPlatform().Name(), std::string("none"));
    EXPECT_EQ(ScreenCaps(), (Caps{0, 0, 0}));
    platform::DEVMODEA mode{};
    // By the Win32 convention the caller states the record's size before the call. The 0 expected
    // below means that even mode index 0 does not exist.
    mode.dmSize = sizeof mode;
    EXPECT_EQ(platform::EnumDisplaySettingsA(nullptr, 0, &mode), 0);
    mode.dmPelsWidth = 1024;
    mode.dmPelsHeight = 768;
    mode.dmBitsPerPel = 24;
    EXPECT_EQ(platform::ChangeDisplaySettingsA(&mode, 0), platform::DISP_CHANGE_FAILED);
    std::string error;
    EXPECT_EQ(CurrentPlatform().OpenWindows(&error), nullptr);
    EXPECT_EQ(error, c.windowsError);
  }
}

TEST_F(PlatformChoiceTest, WithADisplayX11AnswersForTheScreenAndItsWindowsAlike) {
  UseDisplay(Server().DisplayName().c_str());
  EXPECT_EQ(CurrentPlatform().Name(), std::string("x11"));
  std::string error;
  const auto windows = CurrentPlatform().OpenWindows(&error);
  ASSERT_NE(windows, nullptr) << error;
  // The same screen is read by two routes, the window services and the device context, which must
  // agree with each other before both are held to the server's 1024 x 768 at 32 bits.
  const platform::ScreenFacts facts = windows->Screen();
  EXPECT_EQ(ScreenCaps(), (Caps{facts.width, facts.height, facts.bitsPerPixel}));
  EXPECT_EQ(ScreenCaps(), (Caps{1024, 768, 32}));
}

TEST_F(PlatformChoiceTest, TheChoiceHoldsUntilAPlatformIsSetAgain) {
  UseDisplay(Server().DisplayName().c_str());
  // The address is kept, not the name, so a newly made platform of the same kind would not pass
  // for the one first chosen.
  platform::Platform* chosen = &CurrentPlatform();
  // Called directly, since UseDisplay would also reset the platform and so hide whether the choice
  // is held.
  unsetenv("DISPLAY");
  EXPECT_EQ(&CurrentPlatform(), chosen);
  EXPECT_EQ(ScreenCaps(), (Caps{1024, 768, 32}));
  std::string error;
  EXPECT_NE(CurrentPlatform().OpenWindows(&error), nullptr) << error;

  // DISPLAY is still unset here, so the reset alone turns x11 into none.
  platform::SetPlatform(nullptr);
  EXPECT_EQ(CurrentPlatform().Name(), std::string("none"));
  EXPECT_EQ(ScreenCaps(), (Caps{0, 0, 0}));
}

TEST(PlatformTable, ListsTheBackendsBuiltInTheOrderTheyAreTriedWithNoneLast) {
  std::vector<std::string> names;
  for (const platform::PlatformEntry& entry : platform::PlatformTable()) names.push_back(entry.name);
  EXPECT_EQ(names, kBuilt);  // the scripted double is not in it
}

// The text from the first begin on to the first end after it; empty when either is missing.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const std::size_t from = text.find(begin);
  const std::size_t to = from == std::string::npos ? from : text.find(end, from + begin.size());
  return to == std::string::npos ? std::string() : text.substr(from, to - from);
}

// True when text has name as a word of its own ("x11", not "libx11" or "x11_").
bool NamesWord(const std::string& text, const std::string& name) {
  auto partOfWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
    if ((at == 0 || !partOfWord(text[at - 1])) &&
        (at + name.size() == text.size() || !partOfWord(text[at + name.size()])))
      return true;
  return false;
}

// The help, the manual and the README say what KORVANE_PLATFORM takes: each names every
// entry of the table (and win32, which only the Windows build has), so that an entry
// added there is documented everywhere.
TEST(PlatformTable, TheHelpTheManualAndTheReadmeNameEveryEntryKorvanePlatformTakes) {
  const std::string help = testsupport::RunProgram({KORVANE_MODE_PATH, "--help"}).out;
  const std::string manual = testsupport::ReadFileText(KORVANE_SOURCE_DIR "/packaging/korvane-mode.1.in");
  const std::string readme = testsupport::ReadFileText(KORVANE_SOURCE_DIR "/README.md");
  const struct {
    const char* where;
    std::string text;
  } documents[] = {
      {"--help", Between(help, "  KORVANE_PLATFORM ", "\n  KORVANE_")},
      {"korvane-mode.1", Between(manual, ".B KORVANE_PLATFORM\nuse this platform only", ".TP")},
      {"README.md", Between(readme, "`KORVANE_PLATFORM=NAME` uses that one alone", ")")},
  };
  std::vector<std::string> names = {"win32"};
  for (const platform::PlatformEntry& entry : platform::PlatformTable()) names.push_back(entry.name);
  for (const auto& document : documents) {
    SCOPED_TRACE(document.where);
    ASSERT_FALSE(document.text.empty()) << "no KORVANE_PLATFORM paragraph";
    for (const std::string& name : names) EXPECT_TRUE(NamesWord(document.text, name)) << name << " not in: " << document.text;
  }
}

TEST_F(PlatformChoiceTest, KorvanePlatformForcesOneEntryOrNamesTheKnownOnes) {
  struct Case {
    const char* forced;
    const char* chosen;
    std::string windowsError;  // "" when the chosen platform has windows
  };
  // DISPLAY names a working server in every case, so ending at none comes from the forced name and
  // not from a display that fails to open.
  const Case cases[] = {
      {"x11", "x11", ""},
      {"none", "none", "no display"},
      {"bogus", "none", "KORVANE_PLATFORM names no platform of this build: 'bogus' (known: " + Known() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    // Set before UseDisplay resets the choice, because the next CurrentPlatform() call is the one
    // that must see it.
    const testsupport::ScopedEnvironmentVariable forced("KORVANE_PLATFORM", c.forced);
    UseDisplay(Server().DisplayName().c_str());
    EXPECT_EQ(CurrentPlatform().Name(), std::string(c.chosen));
    std::string error;
    const auto windows = CurrentPlatform().OpenWindows(&error);
    EXPECT_EQ(windows == nullptr, !c.windowsError.empty());
    EXPECT_EQ(error, c.windowsError);
    // A tool that needs a display gets none only when it asks for it by name.
    std::string whyNot;
    std::vector<std::string> others;
    const auto system = platform::OpenSystemPlatform(whyNot, &others);
    // Forcing "none" yields a platform here, while an unknown name yields null, although
    // CurrentPlatform() answers with none in both cases.
    EXPECT_EQ(system == nullptr, std::string(c.forced) == "bogus");
    if (system) EXPECT_EQ(system->Name(), std::string(c.chosen));
  }
  platform::SetPlatform(nullptr);
}

TEST_F(PlatformChoiceTest, WithoutADisplayEveryCandidateSaysWhy) {
  UseDisplay(nullptr);
  std::string whyNot;
  std::vector<std::string> others;
  // Unlike CurrentPlatform(), this call does not fall back to none by itself: with no candidate
  // open it returns null and leaves the reasons in whyNot.
  EXPECT_EQ(platform::OpenSystemPlatform(whyNot, &others), nullptr);
  EXPECT_EQ(whyNot, AfterEarlierCandidates("x11: DISPLAY is not set"));
  UseDisplay(Server().DisplayName().c_str());
  const auto x11 = platform::OpenSystemPlatform(whyNot, &others);
  ASSERT_NE(x11, nullptr) << whyNot;
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // RandR minor version and anything after it open.
  EXPECT_EQ(x11->Display().Description().rfind("x11 on " + Server().DisplayName() + ", RandR 1.", 0), 0u)
      << x11->Display().Description();
  std::vector<std::string> expected = kBeforeX11;
  expected.push_back("none: not tried: x11 opened first");
  EXPECT_EQ(others, expected);
}

// An X display that takes the connection and never answers: a listening socket nobody
// accepts on, under a display number of its own.
class SilentXDisplay {
 public:
  SilentXDisplay() {
    for (int number = 700 + getpid() % 200; number < 1000 && fd_ < 0; ++number) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0) {
        fd_ = fd;
        path_ = path;
        name_ = ":" + std::to_string(number);
      } else {
        close(fd);
      }
    }
  }
  ~SilentXDisplay() {
    if (fd_ < 0) return;
    close(fd_);
    unlink(path_.c_str());
  }
  // ":N", or empty when no socket could be made.
  const std::string& Name() const { return name_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string name_;
};

// A display that is there and never answers ends the choice as timed out, and
// korvane-mode says so with status 4 (a script retries that), not 3 (no display).
TEST_F(PlatformChoiceTest, ADisplayThatTakesTheConnectionAndNeverAnswersIsATimeout) {
  const SilentXDisplay silent;
  ASSERT_FALSE(silent.Name().empty()) << "no socket for a silent X display";
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.5");
  UseDisplay(silent.Name().c_str());
  std::string whyNot;
  platform::SwitchKind failure = platform::SwitchKind::Done;
  EXPECT_EQ(platform::OpenSystemPlatform(whyNot, nullptr, &failure), nullptr);
  EXPECT_EQ(failure, platform::SwitchKind::TimedOut);
  EXPECT_EQ(whyNot, AfterEarlierCandidates("x11: display \"" + silent.Name() + "\" did not answer within 0.5 s"));
  const testsupport::ProgramRun r = testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "current"}, silent.Name());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "");
  // No display at all is still 3.
  EXPECT_EQ(testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "current"}, std::nullopt).status, 3);
}

// The libraries a run of korvane-mode maps, as the dynamic loader tells them (LD_DEBUG):
// the file names it opened, needed or loaded at run time.
std::vector<std::string> LibrariesMapped(const std::vector<std::string>& environment,
                                         const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"env", "-i", "LD_DEBUG=files"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(KORVANE_MODE_PATH);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const testsupport::ProgramRun run = testsupport::RunProgram(argv);
  std::vector<std::string> files;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    std::string file = line.substr(at + 5, line.find(' ', at) - at - 5);
    file = file.substr(file.rfind('/') + 1);
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  }
  return files;
}

struct MappedCase {
  const char* what;
  std::vector<std::string> environment;  // all of it: no display unless named here
  std::vector<std::string> arguments;
  std::vector<std::string> system;  // the backend whose libraries it may map, or none
};

// Each backend's module and the libraries it brings.
const std::vector<std::pair<std::string, std::vector<std::string>>> kBackendLibraries = {
#ifdef KORVANE_HAVE_X11
    {"x11", {"korvane-x11.so", "libX11.so.6", "libxcb.so.1", "libXrandr.so.2"}},
#endif
#ifdef KORVANE_HAVE_GNOME
    {"gnome", {"korvane-gnome.so", "libsystemd.so.0"}},
#endif
#ifdef KORVANE_HAVE_WAYLAND
    {"wayland", {"korvane-wayland.so", "libwayland-client.so.0"}},
#endif
};

// A command pays only for the system it uses: with no display nothing of any backend is
// mapped (nor the component's JPEG decoder), and a system the environment names brings
// its own backend's libraries and no other's, whether or not it answers.
TEST(PlatformTable, KorvaneModeMapsOnlyTheLibrariesOfTheSystemItTries) {
#ifndef KORVANE_BACKEND_MODULES
  GTEST_SKIP() << "this build links every backend into korvane-mode (the sanitizers' builds)";
#endif
  const std::vector<MappedCase> cases = {
      {"--version", {}, {"--version"}, {}},
      {"--help", {}, {"--help"}, {}},
      {"info without a display", {}, {"info"}, {}},
#ifdef KORVANE_HAVE_X11
      {"info on an X display nobody serves", {"DISPLAY=:99999"}, {"info"}, {"x11"}},
#endif
#ifdef KORVANE_HAVE_GNOME
      {"info on a session bus nobody serves", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/korvane-bus"},
       {"info"}, {"gnome"}},
#endif
#ifdef KORVANE_HAVE_WAYLAND
      {"info on a compositor nobody serves", {"WAYLAND_DISPLAY=/nonexistent/korvane-wayland"}, {"info"},
       {"wayland"}},
#endif
  };
  for (const MappedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> mapped = LibrariesMapped(c.environment, c.arguments);
    ASSERT_FALSE(mapped.empty()) << "the loader told nothing";
    const auto has = [&](const std::string& file) {
      return std::find(mapped.begin(), mapped.end(), file) != mapped.end();
    };
    EXPECT_FALSE(has("libjpeg.so.62"));
    for (const auto& [system, libraries] : kBackendLibraries)
      for (const std::string& library : libraries)
        EXPECT_EQ(has(library), std::find(c.system.begin(), c.system.end(), system) != c.system.end())
            << library << " of " << system;
  }
}

TEST(InstalledPlatform, ATestDoubleInstalledByNameAnswersInsteadOfTheSystem) {
  // 800 x 600 at 16 bits differs from the shared server's 1024 x 768 at 32, so these answers
  // cannot have come from that server.
  auto display = testsupport::ScriptedScreen(800, 600, 16, {platform::MakeDevMode(800, 600, 16)});
  platform::SetPlatform(platform::ScriptedPlatform(display));
  EXPECT_EQ(CurrentPlatform().Name(), std::string("scripted"));
  EXPECT_EQ(ScreenCaps(), (Caps{800, 600, 16}));
  platform::DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  ASSERT_EQ(platform::EnumDisplaySettingsA(nullptr, 0, &mode), 1);
  EXPECT_EQ(mode.dmPelsWidth, 800u);
  std::string error;
  EXPECT_EQ(CurrentPlatform().OpenWindows(&error), nullptr);
  EXPECT_EQ(error, "scripted: no window services");
  // This test has no fixture to clean up after it, so it must remove the double itself or later
  // tests would find it installed.
  platform::SetPlatform(nullptr);
}

// While it lives, standard input, output and error are the file fd opens (their own put
// back after).
class StandardStreamsOn {
 public:
  explicit StandardStreamsOn(int fd) {
    std::fflush(stdout);
    for (int i = 0; i < 3; ++i) {
      saved_[i] = dup(i);
      dup2(fd, i);
    }
  }
  ~StandardStreamsOn() {
    for (int i = 0; i < 3; ++i) {
      dup2(saved_[i], i);
      close(saved_[i]);
    }
  }
  StandardStreamsOn(const StandardStreamsOn&) = delete;
  StandardStreamsOn& operator=(const StandardStreamsOn&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

// The width: COLUMNS where it is a number, else the terminal's own (a real pseudo-terminal
// set to 57 columns), else 80; UTF-8 as the locale's character set says.
TEST(Console, TheWidthIsColumnsElseTheTerminalsElse80AndUtf8IsTheLocales) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  winsize size{};
  size.ws_col = 57;
  size.ws_row = 20;
  ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
  const int nothing = open("/dev/null", O_RDWR);
  ASSERT_GE(nothing, 0);
  // COLUMNS as the test found it, once it is done.
  const char* found = std::getenv("COLUMNS");
  const std::optional<std::string> columnsBefore = found ? std::optional<std::string>(found) : std::nullopt;
  int onTerminal = 0, onTerminalBadColumns = 0, onTerminalColumns = 0, elsewhere = 0;
  {
    const StandardStreamsOn streams(terminal);
    unsetenv("COLUMNS");
    onTerminal = platform::ConsoleColumns();
    {
      const testsupport::ScopedEnvironmentVariable columns("COLUMNS", "wide");
      onTerminalBadColumns = platform::ConsoleColumns();
    }
    const testsupport::ScopedEnvironmentVariable columns("COLUMNS", "132");
    onTerminalColumns = platform::ConsoleColumns();
  }
  {
    const StandardStreamsOn streams(nothing);
    unsetenv("COLUMNS");
    elsewhere = platform::ConsoleColumns();
  }
  if (columnsBefore) setenv("COLUMNS", columnsBefore->c_str(), 1);
  close(nothing);
  close(terminal);
  close(master);
  EXPECT_EQ(onTerminal, 57);
  EXPECT_EQ(onTerminalBadColumns, 57);
  EXPECT_EQ(onTerminalColumns, 132);
  EXPECT_EQ(elsewhere, 80);

  {
    const testsupport::ScopedEnvironmentVariable locale("LC_ALL", "C.UTF-8");
    EXPECT_TRUE(platform::ConsoleTakesUtf8());
  }
  const testsupport::ScopedEnvironmentVariable locale("LC_ALL", "C");
  EXPECT_FALSE(platform::ConsoleTakesUtf8());
}

}  // namespace
