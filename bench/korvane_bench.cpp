// korvane and korvane-mode against the tools a user would otherwise use, as one table of
// ratios: whole runs and listings against xrandr (wall time and the replies waited for),
// the same through a relay that holds every server reply (a distant display), the title
// picture's first-paint decode against libjpeg's own loop, start-up against a C++ hello
// world, peak memory, and each compositor the tests can start here against its own tool:
// headless sway against wlr-randr, headless KWin against kscreen-doctor, headless Mutter
// against gdbus. Each row measures its two sides in one sitting, alternating, and takes
// the medians. A system that cannot start here, or whose tool is not installed, gives no
// rows and one line saying why.
//
//   make bench      (or: korvane-bench KORVANE KORVANE_MODE [RUNS [HOLD_MS]])
//
// It starts a dummy Xorg and the compositors of its own (as root, like the tests);
// nothing else on the machine is touched.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

// After <cstdio>: libjpeg's header needs FILE and size_t.
#include <jpeglib.h>

#include "child_process.h"
#include "classlib/Jpeg.h"
#include "x_relay.h"
#include "xorg_server.h"
#ifdef KORVANE_HAVE_GNOME
#include "headless_mutter.h"
#endif
#ifdef KORVANE_HAVE_WAYLAND
#include "kwin_session.h"
#include "sway_session.h"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::XRelay;
using testsupport::XServer;

struct Sample {
  double seconds = 0;
  long peakKB = 0;
  bool ok = false;
};

// The variables that name a display: a run sees only the one its row gives it.
bool NamesADisplay(const char* entry) {
  for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "DBUS_SESSION_BUS_ADDRESS="})
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  return false;
}

// Runs a command with this environment but its displays, plus set ("NAME=value"), its
// output thrown away; wall time and peak resident memory.
Sample RunWith(const std::vector<std::string>& argv, const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!NamesADisplay(*e)) env.emplace_back(*e);
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Sample sample;
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return sample;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return sample;
  sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sample.peakKB = usage.ru_maxrss;
  sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return sample;
}

Sample RunOnDisplay(const std::vector<std::string>& argv, const std::string& display) {
  return RunWith(argv, {"DISPLAY=" + display});
}

// A command run in the same environment, what it writes kept.
testsupport::ProgramRun RunKept(const std::vector<std::string>& argv, const std::vector<std::string>& set) {
  std::vector<std::string> command = {"env"};
  for (char** e = environ; *e; ++e)
    if (NamesADisplay(*e)) command.push_back("--unset=" + std::string(*e).substr(0, std::string(*e).find('=')));
  command.insert(command.end(), set.begin(), set.end());
  command.insert(command.end(), argv.begin(), argv.end());
  return testsupport::RunProgram(command);
}

// What a command writes, in the same environment; empty when it fails.
std::string Output(const std::vector<std::string>& argv, const std::vector<std::string>& set) {
  const testsupport::ProgramRun run = RunKept(argv, set);
  return run.status == 0 ? run.out : std::string();
}

// Why a command that failed a timed run fails: it runs once more, its words kept
// ("`wlr-randr --output ...` exits 1: failed to apply configuration").
std::string WhyItFails(const std::vector<std::string>& argv, const std::vector<std::string>& set) {
  std::string named;
  for (const std::string& word : argv) named += (named.empty() ? "" : " ") + word;
  const testsupport::ProgramRun run = RunKept(argv, set);
  if (run.status == 0) return "`" + named + "` failed once and not again";
  // Its first line: Qt's warnings come before the one that says why it stops.
  const std::string& text = run.err.empty() ? run.out : run.err;
  const std::size_t start = std::min(text.find_first_not_of("\n"), text.size());
  const std::string said = text.substr(start, text.find('\n', start) - start);
  return "`" + named + "` " + (run.status < 0 ? "did not start or was killed" : "exits " + std::to_string(run.status)) +
         (said.empty() ? "" : ": " + said);
}

// Whether PATH has the program.
bool Installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    if (access((folders.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  std::string what;
  double ours = 0;
  double theirs = 0;
  std::string unit;
  double target = 0;  // the ratio to stay at or under; 0: none
};

void Print(const std::vector<Row>& rows) {
  std::printf("%-50s %11s %11s %7s %7s\n", "row", "korvane", "reference", "ratio", "target");
  for (const Row& r : rows) {
    const double ratio = r.theirs > 0 ? r.ours / r.theirs : 0;
    char ours[32], theirs[32], target[16] = "";
    std::snprintf(ours, sizeof ours, "%.4g %s", r.ours, r.unit.c_str());
    std::snprintf(theirs, sizeof theirs, "%.4g %s", r.theirs, r.unit.c_str());
    if (r.target > 0) std::snprintf(target, sizeof target, "%s%.2f", ratio <= r.target ? "<=" : "MISS ", r.target);
    std::printf("%-50s %11s %11s %7.2f %7s\n", r.what.c_str(), ours, theirs, ratio, target);
  }
}

// ---------------------------------------------------------------------------------------
// Whole runs and listings

struct Commands {
  std::vector<std::vector<std::string>> ours;
  std::vector<std::vector<std::string>> theirs;
  std::vector<std::string> reset;  // puts the server back in the start mode, untimed
};

// Runs a list of commands one after the other (as `a && b`); false when one fails, and
// then failed is that command.
Sample RunAll(const std::vector<std::vector<std::string>>& commands, const std::vector<std::string>& set,
              const std::vector<std::string>** failed = nullptr) {
  Sample total;
  total.ok = true;
  for (const auto& command : commands) {
    const Sample s = RunWith(command, set);
    total.seconds += s.seconds;
    total.peakKB = std::max(total.peakKB, s.peakKB);
    total.ok = total.ok && s.ok;
    if (!s.ok) {
      if (failed != nullptr) *failed = &command;
      break;
    }
  }
  return total;
}

// Medians of the two sides' wall times, alternating runs, each side's commands run with
// set and the reset with resetSet; false when a run failed, and then why (WhyItFails).
bool AlternateWith(const Commands& c, const std::vector<std::string>& set, const std::vector<std::string>& resetSet,
                   int runs, double& ours, double& theirs, std::string* why = nullptr) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < 2; ++side) {
      if (!c.reset.empty() && !RunWith(c.reset, resetSet).ok) {
        if (why != nullptr) *why = WhyItFails(c.reset, resetSet);
        return false;
      }
      const std::vector<std::string>* failed = nullptr;
      const Sample s = RunAll(side == 0 ? c.ours : c.theirs, set, &failed);
      if (!s.ok) {
        if (why != nullptr && failed != nullptr) *why = WhyItFails(*failed, set);
        return false;
      }
      (side == 0 ? a : b).push_back(s.seconds);
    }
  }
  ours = Median(a);
  theirs = Median(b);
  return true;
}

bool Alternate(const Commands& c, const std::string& display, const std::string& serverDisplay, int runs,
               double& ours, double& theirs) {
  return AlternateWith(c, {"DISPLAY=" + display}, {"DISPLAY=" + serverDisplay}, runs, ours, theirs);
}

// Replies the server sent for one go of each side and the waits for them, counted by a relay.
bool CountReplies(const Commands& c, const std::string& serverDisplay, double& ours, double& theirs,
                  double& ourWaits, double& theirWaits) {
  for (int side = 0; side < 2; ++side) {
    if (!c.reset.empty() && !RunOnDisplay(c.reset, serverDisplay).ok) return false;
    std::string why;
    const auto relay = XRelay::Forward(serverDisplay, XRelay::kNoCut, &why);
    if (!relay) {
      std::fprintf(stderr, "korvane-bench: %s\n", why.c_str());
      return false;
    }
    if (!RunAll(side == 0 ? c.ours : c.theirs, {"DISPLAY=" + relay->DisplayName()}).ok) return false;
    (side == 0 ? ours : theirs) = static_cast<double>(relay->Replies());
    (side == 0 ? ourWaits : theirWaits) = static_cast<double>(relay->RoundTrips());
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Decode

std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// libjpeg's own decode loop (its example's) with the settings of the in-process decode.
bool LibjpegDecode(const std::vector<std::uint8_t>& file, bool eightBit, std::vector<std::uint8_t>& pixels) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_block_smoothing = TRUE;
  if (eightBit) {
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 236;
    cinfo.two_pass_quantize = TRUE;
    cinfo.dither_mode = JDITHER_FS;
  }
  jpeg_start_decompress(&cinfo);
  const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
  pixels.resize(rowBytes * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + cinfo.output_scanline * rowBytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Medians of per-decode times, the two decoders taking turns.
void AlternateDecodes(const std::vector<std::uint8_t>& file, bool eightBit, int rounds, double& ours,
                      double& theirs) {
  const auto format = eightBit ? vcl::TJPEGPixelFormat::jf8Bit : vcl::TJPEGPixelFormat::jf24Bit;
  std::vector<double> a, b;
  std::vector<std::uint8_t> pixels;
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    const vcl::TJPEGBitmap bitmap = vcl::DecodeJPEG(file.data(), file.size(), format);
    a.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    sink += bitmap.Pixels[bitmap.Pixels.size() / 2];
    start = Clock::now();
    LibjpegDecode(file, eightBit, pixels);
    b.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    sink += pixels[pixels.size() / 2];
  }
  if (sink == 1) std::fputs("", stdout);  // keeps the decodes from being dropped
  ours = Median(a);
  theirs = Median(b);
}

// ---------------------------------------------------------------------------------------
// Start-up and the compositors

// The rows of one system, or, when it gives none here, why.
struct Section {
  std::vector<Row> rows;
  std::string leftOut;
};

Section LeftOut(std::string why) {
  Section section;
  section.leftOut = std::move(why);
  return section;
}

// The whole start-up and end of the tool that reads nothing, against a program that
// only prints (what a C++ program costs before it does anything).
Section StartUp(const std::string& korvaneMode, int runs) {
  double ours = 0, theirs = 0;
  if (!AlternateWith({{{korvaneMode, "--version"}}, {{KORVANE_BENCH_HELLO}}, {}}, {}, {}, runs, ours, theirs))
    return LeftOut("start-up: a run failed");
  Section section;
  section.rows.push_back({"korvane-mode --version vs C++ hello world", ours * 1000, theirs * 1000, "ms", 1.3});
  return section;
}

#ifdef KORVANE_HAVE_WAYLAND
// sway's own headless output, read and switched through the wlroots output management by
// both sides: root reaches nobody's socket by its path.
Section Sway(const std::string& korvaneMode, int runs) {
  if (!Installed("wlr-randr")) return LeftOut("headless sway: wlr-randr is not installed (Debian package wlr-randr)");
  std::string why;
  const auto sway = testsupport::SwaySession::Start(why);
  if (!sway) return LeftOut("headless sway: " + why);
  const std::vector<std::string> set = {"WAYLAND_DISPLAY=" + sway->SocketPath()};
  Section section;
  double ours = 0, theirs = 0;
  if (!AlternateWith({{{korvaneMode, "list"}}, {{"wlr-randr"}}, {}}, set, set, runs, ours, theirs, &why))
    return LeftOut("headless sway: a listing failed: " + why);
  section.rows.push_back({"sway: korvane-mode list vs wlr-randr", ours * 1000, theirs * 1000, "ms", 1.0});
  // sway 1.7 describes its headless head as disabled, and wlr-randr hands every head back
  // as it read it: a mode alone would ask for the head off, which sway refuses. --on asks
  // for what korvane-mode asks for, the head on in that mode.
  const Commands custom{
      {{korvaneMode, "set", "--custom", "800x600@60"}, {korvaneMode, "set", "--custom", "1024x768@60"}},
      {{"wlr-randr", "--output", "HEADLESS-1", "--on", "--custom-mode", "800x600@60Hz"},
       {"wlr-randr", "--output", "HEADLESS-1", "--on", "--custom-mode", "1024x768@60Hz"}},
      {}};
  if (!AlternateWith(custom, set, set, runs, ours, theirs, &why)) {
    section.leftOut = "headless sway: a custom-mode switch failed: " + why;
    return section;
  }
  section.rows.push_back({"sway: set --custom pair vs wlr-randr pair", ours * 1000, theirs * 1000, "ms", 1.0});
  return section;
}

// KWin's virtual output through KDE's output management; kscreen-doctor with its backend
// in its own process, as no session bus is at hand for root.
Section Kwin(const std::string& korvaneMode, int runs) {
  if (!Installed("kscreen-doctor"))
    return LeftOut("headless KWin: kscreen-doctor is not installed (Debian package kscreen)");
  std::string why;
  const auto kwin = testsupport::KwinSession::Start(why);
  if (!kwin) return LeftOut("headless KWin: " + why);
  const std::vector<std::string> set = {"WAYLAND_DISPLAY=" + kwin->SocketPath(), "KSCREEN_BACKEND=KWayland",
                                        "KSCREEN_BACKEND_INPROCESS=1", "QT_QPA_PLATFORM=wayland"};
  double ours = 0, theirs = 0;
  if (!AlternateWith({{{korvaneMode, "list"}}, {{"kscreen-doctor", "-o"}}, {}}, set, set, runs, ours, theirs, &why))
    return LeftOut("headless KWin: a listing failed: " + why +
                   (why.find("platform plugin \"wayland\"") != std::string::npos
                        ? " (Qt's Wayland platform: Debian package qtwayland5)"
                        : ""));
  Section section;
  section.rows.push_back({"KWin: korvane-mode list vs kscreen-doctor -o", ours * 1000, theirs * 1000, "ms", 1.0});
  return section;
}
#endif

#ifdef KORVANE_HAVE_GNOME
// gdbus calls of Mutter's DisplayConfig, as a script would make them.
std::vector<std::string> DisplayConfigCall(const char* method, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                                   "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                                   std::string("org.gnome.Mutter.DisplayConfig.") + method};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The first group of pattern in text, or empty.
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch found;
  return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : std::string();
}

// The mode text 'list' gives for this size ("800x600 24 b"), or empty.
std::string ListedText(const std::string& listing, const std::string& size) {
  return Find("\n" + listing, "\n(" + size + " [^\t]*)\t");
}

// Headless Mutter's one virtual monitor: a listing against one GetCurrentState.
Section HeadlessMutterRows(const std::string& korvaneMode, int runs) {
  if (!Installed("gdbus")) return LeftOut("headless Mutter: gdbus is not installed (Debian package libglib2.0-bin)");
  std::string why;
  const auto mutter = testsupport::HeadlessMutter::Start("1024x768", &why);
  if (!mutter) return LeftOut("headless Mutter: " + why);
  const std::vector<std::string> set = {"DBUS_SESSION_BUS_ADDRESS=" + mutter->BusAddress()};
  // Mutter answers its first calls slowly while it starts: one of each, untimed.
  Output({korvaneMode, "list"}, set);
  Output(DisplayConfigCall("GetCurrentState"), set);
  double ours = 0, theirs = 0;
  if (!AlternateWith({{{korvaneMode, "list"}}, {DisplayConfigCall("GetCurrentState")}, {}}, set, set, runs, ours,
                     theirs))
    return LeftOut("headless Mutter: a listing failed");
  Section section;
  section.rows.push_back({"Mutter: korvane-mode list vs gdbus GetCurrentState", ours * 1000, theirs * 1000, "ms", 1.0});
  return section;
}

// Mutter as the compositor of the dummy Xorg, whose modes it offers (the headless one has
// a single mode, and a switch to the mode shown asks nothing of the system): a set pair
// against a pair of ApplyMonitorsConfig. Each apply needs the state's serial: gdbus is
// given it untimed, which favours it.
Section MutterOnXorgRows(const std::string& korvaneMode, const std::string& display, int runs) {
  if (!Installed("gdbus")) return LeftOut("Mutter on Xorg: gdbus is not installed (Debian package libglib2.0-bin)");
  std::string why;
  const auto mutter = testsupport::HeadlessMutter::StartOnX11(display, &why);
  if (!mutter) return LeftOut("Mutter on Xorg: " + why);
  const std::vector<std::string> set = {"DBUS_SESSION_BUS_ADDRESS=" + mutter->BusAddress()};
  const std::string listing = Output({korvaneMode, "list"}, set);
  const std::string state = Output(DisplayConfigCall("GetCurrentState"), set);
  const std::string small = ListedText(listing, "800x600"), large = ListedText(listing, "1024x768");
  const std::string connector = Find(state, R"(\[\(\('([^']+)',)");
  const std::string smallId = Find(state, "'(800x600@[^']*)'"), largeId = Find(state, "'(1024x768@[^']*)'");
  if (small.empty() || large.empty() || connector.empty() || smallId.empty() || largeId.empty())
    return LeftOut("Mutter on Xorg: it does not offer 800x600 and 1024x768");
  const auto apply = [&](const std::string& modeId) {
    const std::string serial = Find(Output(DisplayConfigCall("GetCurrentState"), set), R"(^\(uint32 (\d+),)");
    return RunWith(DisplayConfigCall("ApplyMonitorsConfig",
                                     {serial, "1", "[(0, 0, 1.0, 0, true, [('" + connector + "', '" + modeId +
                                                       "', @a{sv} {})])]",
                                      "@a{sv} {}"}),
                   set);
  };
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    const Sample pair = RunAll({{korvaneMode, "set", small}, {korvaneMode, "set", large}}, set);
    const Sample first = apply(smallId);
    const Sample second = first.ok ? apply(largeId) : first;
    if (!pair.ok || !second.ok) return LeftOut(std::string("Mutter on Xorg: ") + (pair.ok ? "gdbus" : "korvane-mode") +
                                               " failed to switch");
    a.push_back(pair.seconds);
    b.push_back(first.seconds + second.seconds);
  }
  Section section;
  section.rows.push_back({"Mutter on Xorg: set pair vs gdbus apply pair", Median(a) * 1000, Median(b) * 1000, "ms",
                          1.0});
  return section;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: korvane-bench KORVANE KORVANE_MODE [RUNS [HOLD_MS]]\n");
    return 2;
  }
  const std::string korvane = argv[1];
  const std::string korvaneMode = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
  // How long the relay holds each server reply: a distant display's latency.
  const int holdMs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
  const std::string held = "replies held " + std::to_string(holdMs) + " ms";

  std::string why;
  const auto server = XServer::StartDummy({{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}}, 24, &why);
  if (!server) {
    std::fprintf(stderr, "korvane-bench: cannot start a dummy Xorg: %s\n", why.c_str());
    return 1;
  }
  const std::string display = server->DisplayName();
  const Commands wholeRun{{{korvane}},
                          {{"xrandr", "-s", "800x600"}, {"xrandr", "-s", "640x480"}},
                          {"xrandr", "-s", "1024x768"}};
  const Commands listing{{{korvaneMode, "list"}}, {{"xrandr", "--current"}}, {}};

  std::vector<Row> rows;
  auto fail = [](const char* what) {
    std::fprintf(stderr, "korvane-bench: %s failed\n", what);
    return 1;
  };
  Row row;
  // Local display.
  if (!Alternate(wholeRun, display, display, runs, row.ours, row.theirs)) return fail("whole run");
  rows.push_back({"whole run vs xrandr -s 800x600 && -s 640x480", row.ours * 1000, row.theirs * 1000, "ms", 0.75});
  double ourWaits = 0, theirWaits = 0;
  if (!CountReplies(wholeRun, display, row.ours, row.theirs, ourWaits, theirWaits)) return fail("whole run replies");
  rows.push_back({"  replies", row.ours, row.theirs, "", 0});
  rows.push_back({"  waits for the server", ourWaits, theirWaits, "", 0});
  if (!Alternate(listing, display, display, runs, row.ours, row.theirs)) return fail("listing");
  rows.push_back({"korvane-mode list vs xrandr --current", row.ours * 1000, row.theirs * 1000, "ms", 0.75});
  if (!CountReplies(listing, display, row.ours, row.theirs, ourWaits, theirWaits)) return fail("listing replies");
  rows.push_back({"  replies", row.ours, row.theirs, "", 0});
  rows.push_back({"  waits for the server", ourWaits, theirWaits, "", 0});

  // A distant display: every server reply held holdMs.
  const auto distant = XRelay::Distant(display, std::chrono::milliseconds(holdMs), &why);
  if (!distant) {
    std::fprintf(stderr, "korvane-bench: %s\n", why.c_str());
    return 1;
  }
  const int distantRuns = std::max(3, runs / 2);
  if (!Alternate(wholeRun, distant->DisplayName(), display, distantRuns, row.ours, row.theirs))
    return fail("distant whole run");
  rows.push_back({"whole run, " + held, row.ours * 1000, row.theirs * 1000, "ms", 1.0});
  if (!Alternate(listing, distant->DisplayName(), display, distantRuns, row.ours, row.theirs))
    return fail("distant listing");
  rows.push_back({"listing, " + held, row.ours * 1000, row.theirs * 1000, "ms", 0.75});

  // Decode of the title picture.
  const std::vector<std::uint8_t> title = ReadFile(KORVANE_TITLE_JPG);
  if (title.empty()) return fail("reading the title picture");
  for (const bool eightBit : {false, true}) {
    AlternateDecodes(title, eightBit, 20, row.ours, row.theirs);  // warm-up
    AlternateDecodes(title, eightBit, 200, row.ours, row.theirs);
    rows.push_back({eightBit ? "decode, 8-bit vs libjpeg loop" : "decode, 24-bit vs libjpeg loop", row.ours * 1e6,
                    row.theirs * 1e6, "us", 1.05});
  }

  // Peak resident memory, as /usr/bin/time reports it: a child's own figure from wait4
  // would include this process's pages, which it held until its exec.
  auto peakKB = [&display](std::vector<std::string> command) -> long {
    char path[] = "/tmp/korvane-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", path});
    const Sample s = RunOnDisplay(command, display);
    std::ifstream in(path);
    long kb = -1;
    in >> kb;
    std::remove(path);
    return s.ok ? kb : -1;
  };
  if (!RunOnDisplay(wholeRun.reset, display).ok) return fail("reset");
  const long ours = peakKB({korvane});
  if (!RunOnDisplay(wholeRun.reset, display).ok) return fail("reset");
  const long theirs = peakKB({"xrandr", "-s", "800x600"});
  if (ours <= 0 || theirs <= 0) return fail("peak memory (/usr/bin/time, Debian package time)");
  rows.push_back({"peak RSS, whole run vs one xrandr -s", static_cast<double>(ours), static_cast<double>(theirs),
                  "kB", 2.0});
  const long ourListing = peakKB({korvaneMode, "list"});
  const long theirListing = peakKB({"xrandr", "--current"});
  if (ourListing <= 0 || theirListing <= 0) return fail("peak memory of the listings");
  rows.push_back({"peak RSS, korvane-mode list vs xrandr --current", static_cast<double>(ourListing),
                  static_cast<double>(theirListing), "kB", 1.5});

  // Without a display, then each compositor on its own, the X server left alone.
  std::vector<std::string> leftOut;
  const auto add = [&](Section section) {
    rows.insert(rows.end(), section.rows.begin(), section.rows.end());
    if (!section.leftOut.empty()) leftOut.push_back(section.leftOut);
  };
  add(StartUp(korvaneMode, runs));
#ifdef KORVANE_HAVE_WAYLAND
  add(Sway(korvaneMode, runs));
  add(Kwin(korvaneMode, runs));
#endif
#ifdef KORVANE_HAVE_GNOME
  add(HeadlessMutterRows(korvaneMode, runs));
  add(MutterOnXorgRows(korvaneMode, display, runs));  // last: Mutter takes the X server over
#endif

  std::printf("dummy Xorg 1024x768 -> 800x600 -> 640x480, medians of %d alternating runs (%d via relay)\n", runs,
              distantRuns);
  Print(rows);
  for (const std::string& line : leftOut) std::printf("left out: %s\n", line.c_str());
  return 0;
}
