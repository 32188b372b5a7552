// The installed tree, as `cmake --install` lays it out in a fresh prefix: the programs,
// manual pages, desktop entry, icon and bash completion, checked with the tools a desktop
// and a Debian system use on them; and the display-mode component built into a program
// out of tree from that prefix, with CMake and with pkg-config, run on a dummy Xorg.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "icon_text.h"
#include "test_files.h"
#include "xorg_server.h"

namespace {

using testsupport::ProgramRun;
using testsupport::RunProgram;
using testsupport::TemporaryFolder;
using testsupport::XServer;

// Installs the build tree into a temporary prefix, once for each suite that uses it, and then
// examines the result through the programs that would consume it: man, lexgrog,
// desktop-file-validate, libpng, bash, CMake and pkg-config. The installation's outcome is kept in
// static members and asserted before each test body, so a failed install stops a test before it
// looks at files. The derived fixture adds a build step that compiles a small project against the
// prefix in one of two ways and hands back the program's path. Tests that need a display start a
// dummy X server and are skipped where it cannot start. Most checks compare whole outputs, so
// extra text fails as well as missing text.
const std::string kExample = KORVANE_SOURCE_DIR "/examples/list-and-switch";

// getline drops the line ends, and a final one adds no empty entry: "a\n\nb\n" gives "a", "" and
// "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Describe(const ProgramRun& run) {
  return "status " + std::to_string(run.status) + "\n--- out:\n" + run.out + "\n--- err:\n" + run.err;
}

// The state is static because gtest makes a new fixture object for each test, while the installed
// tree has to outlive them. Tests treat the prefix as read-only and put what they build beside it,
// under Work().
class InstalledTree : public ::testing::Test {
 protected:
  // Only stores the outcome of the install. SetUp judges it, so that each test reports the
  // installer's own output when it failed.
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder();
    // The prefix is a subfolder that does not exist yet: the install has to create it, and build
    // folders placed next to it cannot be mistaken for installed files.
    prefix_ = folder_->Path() + "/prefix";
    install_ = RunProgram({KORVANE_CMAKE, "--install", KORVANE_BUILD_DIR, "--prefix", prefix_});
  }
  // The derived fixture is a suite of its own, so this pair runs again for it and folder_ is
  // assigned anew.
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // A fatal failure in SetUp keeps gtest from running the test body.
  void SetUp() override { ASSERT_EQ(install_.status, 0) << Describe(install_); }

  static std::string Installed(const std::string& relative) { return prefix_ + "/" + relative; }
  static const std::string& Work() { return folder_->Path(); }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline std::string prefix_;
  static inline ProgramRun install_;
};

TEST_F(InstalledTree, LaysOutTheProgramsAndTheirDesktopFiles) {
  struct Entry {
    std::string path;
    bool executable;
  } entries[] = {
      {"bin/korvane", true},
      {"bin/korvane-mode", true},
      {"share/man/man1/korvane.1", false},
      {"share/man/man1/korvane-mode.1", false},
      {"share/applications/korvane.desktop", false},
      {"share/icons/hicolor/32x32/apps/korvane.png", false},
      {"share/bash-completion/completions/korvane-mode", false},
      {"lib/systemd/user/korvane-watch.service", false},
      {"include/korvane/Resolutions.h", false},
      {std::string(KORVANE_INSTALL_LIBDIR) + "/libkorvane-resolutions.a", false},
      {std::string(KORVANE_INSTALL_LIBDIR) + "/cmake/korvane/korvaneConfig.cmake", false},
      {std::string(KORVANE_INSTALL_LIBDIR) + "/pkgconfig/korvane-resolutions.pc", false},
  };
  // The paths are relative to the prefix. The library folder comes from the build's configuration
  // because its name differs between systems.
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    struct stat info{};
    // Fatal, because after a failed stat the zeroed info would only add two misleading failures.
    ASSERT_EQ(stat(Installed(e.path).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Compared both ways: a program without its execute bit fails, and so does a data file that
    // has one.
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, e.executable);
  }
}

TEST_F(InstalledTree, ManualPagesRenderWithoutWarningAndNameTheProgram) {
  struct Page {
    std::string file;
    std::string whatis;  // the line apropos and whatis show
  } pages[] = {
      {"korvane.1", "korvane - switch the X display to 640x480 at 32 bits per pixel"},
      {"korvane-mode.1", "korvane-mode - list, show, switch and read X display modes"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    const std::string path = Installed("share/man/man1/" + page.file);
    // A fixed width and locale keep the rendering independent of the terminal and the user's
    // settings; -l takes the argument as a file instead of searching the manual path. With
    // --warnings the formatter's complaints go to the error stream while the status can stay 0,
    // which is why that stream must be empty too.
    const ProgramRun man = RunProgram({"env", "MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "--warnings", "-l", path});
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    // Headings start in the first column and stand alone, so the line ends on both sides keep the
    // same word in running text from counting.
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"})
      EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    // lexgrog parses the NAME section the way the manual's index is built; a page it cannot parse
    // would be missing from whatis and apropos.
    const ProgramRun lexgrog = RunProgram({"lexgrog", path});
    EXPECT_EQ(lexgrog.status, 0) << lexgrog.err;
    EXPECT_EQ(lexgrog.out, path + ": \"" + page.whatis + "\"\n");
  }
}

TEST_F(InstalledTree, KorvaneModesPageDocumentsEveryCommandOfItsHelp) {
  const ProgramRun help = RunProgram({Installed("bin/korvane-mode"), "--help"});
  ASSERT_EQ(help.status, 0);
  const ProgramRun man =
      RunProgram({"env", "MANWIDTH=200", "LC_ALL=C.UTF-8", "man", "-l", Installed("share/man/man1/korvane-mode.1")});
  std::vector<std::string> commands;
  // A command's line is indented by exactly two spaces; deeper lines continue a description. In "
  // list  shows" the next space is at 6, so substr(2, 4) gives "list". With no space after the
  // word the count is huge and substr stops at the end of the line.
  for (const std::string& line : Lines(help.out))
    if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ') commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  // Without a lower bound, a changed help layout would yield no commands and the loop below would
  // pass without checking anything.
  EXPECT_GE(commands.size(), 6u) << help.out;
  // man indents body text by seven columns, so the command has to open a line there; a mention
  // inside a sentence is not enough.
  for (const std::string& command : commands)
    EXPECT_NE(man.out.find("\n       " + command), std::string::npos) << command << " is not described";
}

TEST_F(InstalledTree, DesktopEntryIsValidAndNamesTheInstalledProgramAndIcon) {
  const std::string entry = Installed("share/applications/korvane.desktop");
  const ProgramRun validate = RunProgram({"desktop-file-validate", entry});
  EXPECT_EQ(validate.status, 0);
  // The validator can print warnings and hints and still exit with 0, so silence is asked for
  // separately.
  EXPECT_EQ(validate.out + validate.err, "");

  std::string exec, icon;
  for (const std::string& line : Lines(testsupport::ReadFileText(entry))) {
    // "Exec=" and "Icon=" are both five characters long. The rest of the line is taken whole, so
    // Exec must be a bare program name: with an argument after it, the path looked up below would
    // not exist.
    if (line.starts_with("Exec=")) exec = line.substr(5);
    if (line.starts_with("Icon=")) icon = line.substr(5);
  }
  struct stat info{};
  EXPECT_EQ(stat(Installed("bin/" + exec).c_str(), &info), 0) << "Exec=" << exec;
  EXPECT_EQ(stat(Installed("share/icons/hicolor/32x32/apps/" + icon + ".png").c_str(), &info), 0) << "Icon=" << icon;
}

TEST_F(InstalledTree, IconIsTheWindowIconsPicture) {
  const std::vector<std::uint8_t> file = testsupport::ReadFileBytes(Installed("share/icons/hicolor/32x32/apps/korvane.png"));
  // libpng's simplified interface wants the structure zeroed and its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  image.format = PNG_FORMAT_BGRA;  // one 0xAARRGGBB word per pixel on this little-endian machine
  // Four bytes per pixel make one word each, so 32 x 32 pixels need 1024 words. The row stride of
  // 0 passed below means rows without padding, which this size relies on.
  std::vector<std::uint32_t> pixels(image.width * image.height);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  const icontext::Icon window = icontext::Parse(testsupport::ReadFileText(KORVANE_SOURCE_DIR "/resources/mainicon.txt"));
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 32u);
  EXPECT_EQ(pixels, window.argb);
}

// What bash offers after the words typed so far, in byte order.
std::vector<std::string> Complete(const std::string& script, const std::vector<std::string>& words,
                                  const std::optional<std::string>& display) {
  // The function is the one the script registers for korvane-mode.
  static const char kDriver[] =
      "source \"$1\" || exit 9; shift\n"
      "function=$(complete -p korvane-mode | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
      "[ -n \"$function\" ] || exit 8\n"
      "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
      "\"$function\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
  // After -c and its text bash takes the next word as $0, hence the second "bash"; the script then
  // is $1. The driver shifts it away, leaving the typed words as "$@" with the last one under the
  // cursor. For korvane-mode and "s", COMP_CWORD is 1 and the function receives korvane-mode, "s"
  // and korvane-mode: command, current word, previous word.
  std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", kDriver, "bash", script};
  argv.insert(argv.end(), words.begin(), words.end());
  const ProgramRun run = testsupport::RunProgramOnDisplay(argv, display);
  // Status 9 means the script could not be sourced, 8 that it registered no function for
  // korvane-mode.
  EXPECT_EQ(run.status, 0) << Describe(run);
  std::vector<std::string> offers = Lines(run.out);
  // With an empty COMPREPLY, printf still prints its format once, which gives one blank line.
  // Dropping blanks turns that into an empty list.
  std::erase(offers, "");
  return offers;
}

TEST_F(InstalledTree, BashCompletesTheCommands) {
  struct Case {
    // The last word is the one being completed; an empty one stands for a cursor after a space.
    // Spaces inside a word carry their backslash, since bash keeps words in COMP_WORDS as they
    // were typed.
    std::vector<std::string> words;
    // In byte order, as the driver sorts them: '-' comes before the letters, so options precede
    // commands.
    std::vector<std::string> offers;
  } cases[] = {
      {{"korvane-mode", ""},
       {"--help", "--version", "apply", "confirm", "current", "forget", "info", "list", "outputs", "parse", "profiles",
        "restore", "revert", "run", "save", "set", "watch"}},
      {{"korvane-mode", "s"}, {"save", "set"}},
      {{"korvane-mode", "apply", "-"}, {"--confirm", "--json", "--test"}},
      {{"korvane-mode", "watch", "-"}, {"--settle"}},
      {{"korvane-mode", "--"}, {"--help", "--version"}},
      {{"korvane-mode", "c"}, {"confirm", "current"}},
      {{"korvane-mode", "i"}, {"info"}},
      {{"korvane-mode", "r"}, {"restore", "revert", "run"}},
      {{"korvane-mode", "list", ""}, {}},
      {{"korvane-mode", "parse", ""}, {}},
      {{"korvane-mode", "o"}, {"outputs"}},
      {{"korvane-mode", "list", "--"}, {"--json", "--output"}},
      {{"korvane-mode", "set", "--m"}, {"--mirror", "--mode"}},
      {{"korvane-mode", "outputs", "-"}, {"--json", "--picture"}},
      {{"korvane-mode", "parse", "--"}, {}},
      {{"korvane-mode", "confirm", ""}, {}},
      {{"korvane-mode", "restore", "-"}, {"--forget"}},
      {{"korvane-mode", "set", "-"},
       {"--above", "--below", "--confirm", "--custom", "--force", "--json", "--left-of", "--mirror", "--mode", "--off",
        "--on", "--output", "--pos", "--primary", "--refresh", "--right-of", "--scale", "--test", "--transform"}},
      {{"korvane-mode", "set", "--transform", "f"}, {"flipped", "flipped-180", "flipped-270", "flipped-90"}},
      {{"korvane-mode", "set", "--pos", ""}, {}},
      {{"korvane-mode", "set", "--confirm", ""}, {}},
      {{"korvane-mode", "run", ""}, {"--", "--custom", "--json", "--mode", "--output"}},
      {{"korvane-mode", "run", "--", "xrand"}, {"xrandr"}},
      {{"korvane-mode", "run", "--mode", "800x600\\ 32\\ b", "--", "xrandr", "/no-such-folder/"}, {}},
  };
  const std::string script = Installed("share/bash-completion/completions/korvane-mode");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // No display is given here, so these offers must come without asking an X server for its
    // modes.
    EXPECT_EQ(Complete(script, c.words, std::nullopt), c.offers);
  }
}

TEST_F(InstalledTree, BashCompletesSetWithTheDisplaysModes) {
  std::string why;
  // The rates are chosen so that one digit can tell them apart: of 47, 53 and 43 only one begins
  // with 5, which the refresh case at the end uses.
  const auto server = XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
  // A machine without a usable dummy server skips the test; that says nothing about the
  // completion.
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  // The command word is the full path, and the driver passes it to the completion function as its
  // first argument, though the function is looked up under the plain name korvane-mode.
  const std::string tool = Installed("bin/korvane-mode");
  struct Case {
    std::string typed;
    // The spaces of a mode text are escaped so that an accepted offer stays one word. Sorting is
    // by bytes, so 1024x768 comes before 640x480.
    std::vector<std::string> offers;
  } cases[] = {
      {"", {"1024x768\\ 32\\ b", "640x480\\ 32\\ b", "800x600\\ 32\\ b"}},
      {"8", {"800x600\\ 32\\ b"}},
      {"800x600\\ 3", {"800x600\\ 32\\ b"}},
      {"1280", {}},
  };
  const std::string script = Installed("share/bash-completion/completions/korvane-mode");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The same offers are expected in three places: right after set, after an option of set that
    // takes a value, and as the value of run's --mode. In the second, 15 must be taken for the
    // value of --confirm and not for the mode.
    EXPECT_EQ(Complete(script, {tool, "set", c.typed}, server->DisplayName()), c.offers);
    EXPECT_EQ(Complete(script, {tool, "set", "--confirm", "15", c.typed}, server->DisplayName()), c.offers);
    EXPECT_EQ(Complete(script, {tool, "run", "--mode", c.typed}, server->DisplayName()), c.offers);
  }
  // Options before the mode text leave it to complete; after it, nothing more is one.
  EXPECT_EQ(Complete(script, {tool, "set", "--json", "8"}, server->DisplayName()),
            std::vector<std::string>{"800x600\\ 32\\ b"});
  EXPECT_EQ(Complete(script, {tool, "set", "800x600 32 b", ""}, server->DisplayName()), std::vector<std::string>{});
  // Each output a layout names takes its own.
  EXPECT_EQ(Complete(script, {tool, "set", "800x600 32 b", "--output", "DUMMY0", "--pos", "0,0", "6"},
                     server->DisplayName()),
            std::vector<std::string>{"640x480\\ 32\\ b"});
  // Here --mode has already given DUMMY0 its mode, so a further mode would be one too many.
  EXPECT_EQ(Complete(script, {tool, "set", "--output", "DUMMY0", "--mode", "800x600 32 b", ""}, server->DisplayName()),
            std::vector<std::string>{});
  // Output names come from `outputs`, refresh rates from `list`.
  EXPECT_EQ(Complete(script, {tool, "list", "--output", "DUMMY1"}, server->DisplayName()),
            (std::vector<std::string>{"DUMMY1", "DUMMY10", "DUMMY11", "DUMMY12", "DUMMY13", "DUMMY14", "DUMMY15"}));
  EXPECT_EQ(Complete(script, {tool, "set", "800x600 32 b", "--refresh", "5"}, server->DisplayName()),
            std::vector<std::string>{"53.00"});
}

// A program built out of tree against the installed prefix, with CMake or with pkg-config.
struct ConsumerBuild {
  const char* name;        // "cmake" or "pkgconfig"
  std::string targetMode;  // what the example is asked to switch to
  // What the server must report afterwards, as width, height, refresh rate and depth. The mode
  // text names no rate, so this also shows which one was set.
  testsupport::ScreenMode expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the type's namespace;
// otherwise a parameter would be printed as raw bytes.
void PrintTo(const ConsumerBuild& build, std::ostream* out) { *out << build.name; }

// Takes WithParamInterface rather than TestWithParam, since the latter derives from Test as well
// and the fixture would then have two Test bases.
class InstalledComponent : public InstalledTree, public ::testing::WithParamInterface<ConsumerBuild> {
 protected:
  // Builds the program of a project folder (CMakeLists.txt and main.cpp) the way the
  // parameter names; pkgConfigLinkFirst goes before what pkg-config gives. Returns the
  // program's path, or "" after reporting why not.
  std::string Build(const std::string& project, const std::string& program, const std::string& pkgConfigLinkFirst) {
    const std::string how = GetParam().name;
    // The way of building is part of the folder's name, so the two parameters never share a build
    // folder.
    const std::string out = Work() + "/" + program + "-" + how;
    // Given to both compiling and linking, because objects built with a sanitizer need its runtime
    // in the final program.
    const std::string flags = KORVANE_SANITIZE_FLAGS;
    std::vector<std::vector<std::string>> steps;
    if (how == "cmake") {
      steps = {{KORVANE_CMAKE, "-S", project, "-B", out, "-DCMAKE_PREFIX_PATH=" + prefix_,
                "-DCMAKE_CXX_COMPILER=" KORVANE_CXX_COMPILER, "-DCMAKE_CXX_FLAGS=" + flags,
                "-DCMAKE_EXE_LINKER_FLAGS=" + flags},
               {KORVANE_CMAKE, "--build", out}};
    } else {
      // The words after the sh text become $0 to $4: compiler, flags, output, source and leading
      // link options. $1 and $4 are unquoted on purpose: the shell splits them into separate
      // options and drops them when empty, while the paths stay quoted. The libraries come after
      // main.cpp because a linker takes from an archive only what earlier inputs still need;
      // --static adds the private dependencies of the archives.
      steps = {{"mkdir", "-p", out},
               {"env", "PKG_CONFIG_PATH=" + Installed(KORVANE_INSTALL_LIBDIR "/pkgconfig"), "sh", "-c",
                "exec \"$0\" -std=c++20 $1 -o \"$2\" \"$3\" $4 $(pkg-config --cflags --static --libs korvane-resolutions)",
                KORVANE_CXX_COMPILER, flags, out + "/" + program, project + "/main.cpp", pkgConfigLinkFirst}};
    }
    // Stops at the first failing step. ADD_FAILURE is used because gtest's fatal assertions cannot
    // return a value; callers must therefore check for "".
    for (const auto& step : steps) {
      const ProgramRun run = RunProgram(step);
      if (run.status != 0) {
        ADD_FAILURE() << ::testing::PrintToString(step) << "\n" << Describe(run);
        return "";
      }
    }
    if (how == "cmake") {
      // Found in the fresh prefix, not in some other installation.
      const std::string cache = testsupport::ReadFileText(out + "/CMakeCache.txt");
      // find_package records the package's folder in this cache entry; the closing line end keeps
      // a longer path from matching.
      EXPECT_NE(cache.find("korvane_DIR:PATH=" + Installed(KORVANE_INSTALL_LIBDIR "/cmake/korvane") + "\n"),
                std::string::npos);
    }
    return out + "/" + program;
  }
};

// The example uses a few objects of the archives; another program may use any of them.
TEST_P(InstalledComponent, EveryObjectOfTheArchivesFindsTheLibrariesItNeeds) {
  const std::string project = Work() + "/whole-archive";
  std::filesystem::create_directories(project);
  // An empty main needs nothing from the archives, so whatever is linked in comes from
  // --whole-archive alone. The unnamed stream is destroyed at the end of the statement, which
  // closes the file before the build reads it.
  std::ofstream(project + "/main.cpp") << "int main() { return 0; }\n";
  std::ofstream(project + "/CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.20)\n"
         "project(whole_archive LANGUAGES CXX)\n"
         "find_package(korvane CONFIG REQUIRED)\n"
         "add_executable(whole-archive main.cpp)\n"
         "target_link_libraries(whole-archive PRIVATE korvane::resolutions)\n"
         "target_link_options(whole-archive PRIVATE LINKER:--whole-archive $<TARGET_FILE:korvane::resolutions>\n"
         "  $<TARGET_FILE:korvane::classlib> $<TARGET_FILE:korvane::platform> LINKER:--no-whole-archive)\n";
  // The archives are taken whole first, and the normal pkg-config libraries follow to resolve what
  // their objects need. --no-whole-archive has to come in between, or those libraries would be
  // taken whole too.
  const std::string archives = "-Wl,--whole-archive -L" + Installed(KORVANE_INSTALL_LIBDIR) +
                               " -lkorvane-resolutions -lkorvane-classlib -lkorvane-platform -Wl,--no-whole-archive";
  const std::string program = Build(project, "whole-archive", archives);
  ASSERT_NE(program, "");
  // Running it also makes the loader find the shared libraries the program was linked with.
  const ProgramRun run = RunProgram({program});
  EXPECT_EQ(run.status, 0) << Describe(run);
}

TEST_P(InstalledComponent, ExampleBuildsListsTheModesAndSwitchesOne) {
  const ConsumerBuild& build = GetParam();
  // Built before the server is started, so a broken build fails even on machines where the rest is
  // skipped.
  const std::string program = Build(kExample, "list-and-switch", "");
  ASSERT_NE(program, "");

  std::string why;
  const auto server = XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  std::string modes;
  // The expected listing follows the server's own list and order, so the example must print each
  // mode it has, in that order.
  for (const testsupport::ModeSpec& m : testsupport::QueryModeList(server->DisplayName()))
    modes += std::to_string(m.width) + "x" + std::to_string(m.height) + " 32 b\n";

  const ProgramRun run = testsupport::RunProgramOnDisplay({program, build.targetMode}, server->DisplayName());
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(run.out, modes + "current: 1024x768 32 b\nswitched to: " + build.targetMode + "\n");
  // Asked of the server after the example has ended: the switch must outlast the program and have
  // the expected rate.
  EXPECT_EQ(testsupport::QueryScreenMode(server->DisplayName()), build.expected) << server->LogTail();
}

// Each way switches to a different mode, and neither is the 1024x768 the server starts in, so a
// switch that did nothing would show. The names end up in the test names, where gtest accepts only
// letters, digits and underscores; hence "pkgconfig".
INSTANTIATE_TEST_SUITE_P(BothWays, InstalledComponent,
                         ::testing::Values(ConsumerBuild{"cmake", "800x600 32 b", {800, 600, 53, 32}},
                                           ConsumerBuild{"pkgconfig", "640x480 32 b", {640, 480, 43, 32}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Readme, ShowsTheExampleTheseTestsBuild) {
  const std::string readme = testsupport::ReadFileText(KORVANE_SOURCE_DIR "/README.md");
  for (const char* file : {"main.cpp", "CMakeLists.txt"}) {
    SCOPED_TRACE(file);
    const std::string text = testsupport::ReadFileText(kExample + "/" + file);
    // An empty text would reduce the search below to an empty code block, which proves nothing
    // about the example.
    ASSERT_NE(text, "");
    // The file must begin at a line start and be followed directly by the closing fence, so a
    // README that shows only part of it, or more, does not match.
    EXPECT_NE(readme.find("\n" + text + "```\n"), std::string::npos) << "README.md does not show it as it is";
  }
}

}  // namespace
