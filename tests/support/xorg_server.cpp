/*
 * Runs a private Xorg (dummy driver) or Xvfb server as a child process and asks displays about
 * their modes, size, depth and dpi. The start functions make a temporary directory, build an
 * argument list and hand the half-built XServer to Launch, which spawns the child and waits on a
 * pipe for the display number. The XServer owns both process and directory: Stop ends and reaps
 * the child, and the destructor calls it before deleting the files. The query functions need only
 * a display name; they parse what xrandr or xdpyinfo prints and return zeros or an empty list when
 * the expected lines are missing.
 */
#include "xorg_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "test_files.h"

namespace testsupport {
namespace {

// The first descriptor after stdin, stdout and stderr. Launch names it in -displayfd and has the
// pipe's write end passed under the same number, so the two must agree.
constexpr int kDisplayFd = 3;
// Launch's error text spells out these 60 seconds, so change both together.
constexpr auto kStartTimeout = std::chrono::seconds(60);
// How long Stop waits for the server to exit after its signal before it sends SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(5);
// Xorg keeps at most this many HorizSync and VertRefresh ranges.
constexpr std::size_t kMaxMonitorRanges = 8;
// Kept a little above the driver's limit, so that rounding in MakeTiming cannot fall below it.
constexpr double kMinClockKHz = 12000;

// Timings of one generated mode, VESA-like blanking around the visible area.
struct Timing {
  // Left empty by MakeTiming; DummyXorgConfig fills it in, because only there are repeated modes
  // known.
  std::string name;
  // Positions counted from the start of the line, not lengths, each larger than the one before, as
  // a Modeline wants them. The vertical four follow the same rule in lines.
  int hDisplay, hSyncStart, hSyncEnd, hTotal;
  int vDisplay, vSyncStart, vSyncEnd, vTotal;
  long clockKHz;
  // Computed from the rounded clock rather than the requested refresh, so the monitor ranges fit
  // the Modeline as it is written out.
  double HSyncKHz() const { return static_cast<double>(clockKHz) / hTotal; }
  double RefreshHz() const { return clockKHz * 1000.0 / (static_cast<double>(hTotal) * vTotal); }
};

// Rounds to the nearest multiple of 8 but never below 8, so a sync pulse or porch cannot vanish:
// 20 gives 24, 3 gives 8.
int RoundTo8(double value) { return std::max(8, static_cast<int>(std::lround(value / 8)) * 8); }

// Blanking of about 30% horizontally and 5% vertically, the clock chosen for the refresh.
Timing MakeTiming(const ModeSpec& mode) {
  // For 1920x1080 at 60 Hz: sync runs from 1968 to 2160 in lines of 2496 pixels, and from 1081 to
  // 1084 in frames of 1134 lines. 60 * 2496 * 1134 / 1000 gives a clock of 169828 kHz.
  Timing t;
  t.hDisplay = mode.width;
  t.hSyncStart = t.hDisplay + RoundTo8(mode.width * 0.025);
  t.hSyncEnd = t.hSyncStart + RoundTo8(mode.width * 0.1);
  // In narrow modes the 8-pixel minimums can outgrow the 30%, so the total is kept at least 8 past
  // the sync end.
  t.hTotal = std::max(RoundTo8(mode.width * 1.3), t.hSyncEnd + 8);
  t.vDisplay = mode.height;
  t.vSyncStart = t.vDisplay + 1;
  t.vSyncEnd = t.vSyncStart + 3;
  // The same guard for low modes: 40 lines would give 42, but sync ends at 44, so the total
  // becomes 45.
  t.vTotal = std::max(static_cast<int>(std::lround(mode.height * 1.05)), t.vSyncEnd + 1);
  // The dummy driver refuses dot clocks below about 11 MHz: small modes get longer lines.
  const double minHTotal = kMinClockKHz * 1000.0 / (static_cast<double>(mode.refresh) * t.vTotal);
  // At 320x200 and 60 Hz the frame has 210 lines, so 12 MHz needs 952.4 pixels a line. The 416
  // computed above grows to 960, the next multiple of 8, and the clock comes to 12096 kHz. The
  // refresh is kept; only the blanking grows.
  if (t.hTotal < minHTotal) t.hTotal = static_cast<int>(std::ceil(minHTotal / 8)) * 8;
  t.clockKHz = std::lround(static_cast<double>(mode.refresh) * t.hTotal * t.vTotal / 1000.0);
  return t;
}

// Narrow windows around each value, merged where they overlap or where Xorg's range
// count would be exceeded (the closest neighbours merge first).
std::string Ranges(std::vector<double> values, double halfWidth) {
  // Sorting lets each value be compared with the last range alone.
  std::sort(values.begin(), values.end());
  std::vector<std::pair<double, double>> ranges;
  for (double v : values) {
    // With a half width of 0.05, 60 and 60.08 overlap (60.03 is below 60.05) and become
    // 59.950-60.130.
    if (!ranges.empty() && v - halfWidth <= ranges.back().second) {
      ranges.back().second = v + halfWidth;
    } else {
      ranges.emplace_back(v - halfWidth, v + halfWidth);
    }
  }
  // Each pass joins the two neighbours with the smallest gap and so removes one range. The joined
  // range also admits the frequencies between them. More than eight ranges exist here, so closest
  // + 1 is a valid index.
  while (ranges.size() > kMaxMonitorRanges) {
    std::size_t closest = 0;
    for (std::size_t i = 1; i + 1 < ranges.size(); ++i) {
      if (ranges[i + 1].first - ranges[i].second < ranges[closest + 1].first - ranges[closest].second) closest = i;
    }
    ranges[closest].second = ranges[closest + 1].second;
    ranges.erase(ranges.begin() + static_cast<long>(closest) + 1);
  }
  std::string text;
  char buffer[64];
  for (const auto& [lo, hi] : ranges) {
    std::snprintf(buffer, sizeof buffer, "%s%.3f-%.3f", text.empty() ? "" : ", ", lo, hi);
    text += buffer;
  }
  return text;
}

// One output and its modes as `xrandr --verbose` prints them.
struct XrandrMode {
  // The size and refresh come from the h: and v: lines after the mode's own line, so they stay 0
  // until those are read.
  int width = 0;
  int height = 0;
  double refresh = 0;
  bool current = false;
  bool preferred = false;
};
// The size here is the output's area on the screen, set only when it is active. On a rotated
// output it is swapped against the mode's own size.
struct XrandrOutput {
  std::string name;
  bool connected = false;
  bool primary = false;
  bool active = false;
  int width = 0;
  int height = 0;
  std::vector<XrandrMode> modes;
};
// A width of 0 means that no Screen line was found; OutputMode takes that as no answer.
struct XrandrScreen {
  int width = 0;
  int height = 0;
  std::vector<XrandrOutput> outputs;
};

// Reads the text line by line and attaches each line to the latest output or mode, so the order of
// xrandr's lines matters. Text without a match leaves an empty screen of size 0.
XrandrScreen RunXrandr(const std::string& displayName) {
  XrandrScreen screen;
  std::istringstream in(RunProgram({"xrandr", "-d", displayName, "--verbose"}).out);
  static const std::regex screenLine(R"(^Screen \d+: .*current (\d+) x (\d+),)");
  static const std::regex outputLine(R"(^(\S+) (connected|disconnected|unknown connection)( primary)?( (\d+)x(\d+)[+-]\d+[+-]\d+)?)");
  static const std::regex modeLine(R"(^  \S+ \(0x[0-9a-fA-F]+\) +[0-9.]+MHz(.*)$)");
  static const std::regex hLine(R"(^\s+h: width\s+(\d+))");
  static const std::regex vLine(R"(^\s+v: height\s+(\d+).*clock\s+([0-9.]+)Hz)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, screenLine)) {
      screen.width = std::stoi(m[1]);
      screen.height = std::stoi(m[2]);
    } else if (std::regex_search(line, m, outputLine)) {
      XrandrOutput output;
      output.name = m[1];
      // An "unknown connection" counts as not connected.
      output.connected = m[2] == "connected";
      output.primary = m[3].matched;
      output.active = m[4].matched;
      // The size groups match only together with the whole geometry; without it they are empty,
      // and std::stoi would throw.
      if (output.active) {
        output.width = std::stoi(m[5]);
        output.height = std::stoi(m[6]);
      }
      screen.outputs.push_back(output);
    } else if (!screen.outputs.empty() && std::regex_search(line, m, modeLine)) {
      // A mode is added before its size is known; the next h: and v: lines complete it through
      // modes.back().
      XrandrMode mode;
      mode.current = m[1].str().find("*current") != std::string::npos;
      mode.preferred = m[1].str().find("+preferred") != std::string::npos;
      screen.outputs.back().modes.push_back(mode);
    } else if (!screen.outputs.empty() && !screen.outputs.back().modes.empty() &&
               std::regex_search(line, m, hLine)) {
      screen.outputs.back().modes.back().width = std::stoi(m[1]);
    } else if (!screen.outputs.empty() && !screen.outputs.back().modes.empty() &&
               std::regex_search(line, m, vLine)) {
      screen.outputs.back().modes.back().height = std::stoi(m[1]);
      screen.outputs.back().modes.back().refresh = std::stod(m[2]);
    }
  }
  return screen;
}

// The primary output, else the first connected output that shows something, else null.
const XrandrOutput* DisplayOutput(const XrandrScreen& screen) {
  // A primary output wins even when it shows nothing. The pointer refers into screen.outputs, so
  // the caller must keep the screen alive while using it.
  for (const auto& output : screen.outputs) {
    if (output.primary) return &output;
  }
  for (const auto& output : screen.outputs) {
    if (output.connected && output.active) return &output;
  }
  return nullptr;
}

// Bits per pixel of the root window's depth, from xdpyinfo's pixmap formats.
int RootBitsPerPixel(const std::string& displayName) {
  // Needs two steps because depth and storage size differ: a root depth of 24 usually leads to the
  // line "depth 24, bits_per_pixel 32", which gives 32. Returns 0 when either line is missing.
  const std::string info = RunProgram({"xdpyinfo", "-display", displayName}).out;
  std::smatch m;
  static const std::regex rootDepth(R"(depth of root window:\s+(\d+) planes)");
  if (!std::regex_search(info, m, rootDepth)) return 0;
  const std::regex format("depth " + m[1].str() + R"(, bits_per_pixel (\d+))");
  if (!std::regex_search(info, m, format)) return 0;
  return std::stoi(m[1]);
}

void SetWhy(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// A fresh private directory for one server's files.
std::string MakeTempDir() {
  // mkdtemp replaces the X's in this array, so it must be writable. An empty result means failure,
  // and callers then read errno.
  char pattern[] = "/tmp/korvane-xserver-XXXXXX";
  return mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
}

}  // namespace

std::string DummyXorgConfig(const std::vector<ModeSpec>& modes, int depth, long videoRamKB) {
  std::vector<Timing> timings;
  std::map<std::string, int> nameUses;
  // The two maxima are taken separately, so the memory covers a rectangle that may belong to no
  // single mode. For 7680x4320 the default below is 129600 KB plus a quarter, 162000 KB; smaller
  // sizes get at least 64000.
  int maxWidth = 0;
  int maxHeight = 0;
  for (const ModeSpec& mode : modes) {
    Timing t = MakeTiming(mode);
    t.name = std::to_string(mode.width) + "x" + std::to_string(mode.height) + "_" + std::to_string(mode.refresh);
    // The Screen section picks modes by name, so repeats need names of their own: a second
    // 1920x1080_60 becomes 1920x1080_60_2.
    if (int uses = ++nameUses[t.name]; uses > 1) t.name += "_" + std::to_string(uses);
    timings.push_back(t);
    maxWidth = std::max(maxWidth, mode.width);
    maxHeight = std::max(maxHeight, mode.height);
  }
  std::vector<double> hsyncs;
  std::vector<double> refreshes;
  for (const Timing& t : timings) {
    hsyncs.push_back(t.HSyncKHz());
    refreshes.push_back(t.RefreshHz());
  }
  // The framebuffer must hold the largest mode at 4 bytes per pixel, with room to spare.
  if (videoRamKB <= 0)
    videoRamKB = std::max<long>(64000, static_cast<long>(maxWidth) * maxHeight * 4 / 1024 * 5 / 4);

  std::ostringstream config;
  config << "Section \"ServerFlags\"\n"
            "  Option \"AutoAddDevices\" \"false\"\n"
            "  Option \"AutoEnableDevices\" \"false\"\n"
            "  Option \"AutoAddGPU\" \"false\"\n"
            "  Option \"AutoBindGPU\" \"false\"\n"
            "  Option \"DontVTSwitch\" \"true\"\n"
            "EndSection\n"
            "Section \"Device\"\n"
            "  Identifier \"dev\"\n"
            "  Driver \"dummy\"\n"
            "  VideoRam "
         << videoRamKB
         << "\n"
            "EndSection\n"
            "Section \"Monitor\"\n"
            "  Identifier \"mon\"\n"
            "  HorizSync "
         << Ranges(hsyncs, 0.05) << "\n  VertRefresh " << Ranges(refreshes, 0.05) << "\n";
  char line[256];
  for (const Timing& t : timings) {
    // A Modeline takes its clock in MHz, so 169828 kHz is written as 169.828.
    std::snprintf(line, sizeof line, "  Modeline \"%s\" %.3f %d %d %d %d %d %d %d %d\n", t.name.c_str(),
                  t.clockKHz / 1000.0, t.hDisplay, t.hSyncStart, t.hSyncEnd, t.hTotal, t.vDisplay,
                  t.vSyncStart, t.vSyncEnd, t.vTotal);
    config << line;
  }
  config << "EndSection\n"
            "Section \"Screen\"\n"
            "  Identifier \"scr\"\n"
            "  Device \"dev\"\n"
            "  Monitor \"mon\"\n"
            "  DefaultDepth "
         << depth << "\n  SubSection \"Display\"\n    Depth " << depth << "\n    Modes";
  // Keeps the caller's order; Xorg starts in the first listed mode that it accepts.
  for (const Timing& t : timings) config << " \"" << t.name << "\"";
  config << "\n  EndSubSection\nEndSection\n";
  return config.str();
}

std::unique_ptr<XServer> XServer::StartDummy(const std::vector<ModeSpec>& modes, int depth, std::string* why,
                                             int dpi, long videoRamKB) {
  if (modes.empty()) {
    SetWhy(why, "no modes given for the dummy Xorg server");
    return nullptr;
  }
  // From here on, any early return destroys the XServer, and its destructor removes the temporary
  // directory.
  std::unique_ptr<XServer> server(new XServer);
  server->tempDir_ = MakeTempDir();
  if (server->tempDir_.empty()) {
    SetWhy(why, std::string("cannot create a temporary directory: ") + std::strerror(errno));
    return nullptr;
  }
  const std::string configPath = server->tempDir_ + "/xorg.conf";
  server->logPath_ = server->tempDir_ + "/Xorg.log";
  {
    // The inner scope closes the stream, so the whole configuration is on disk before Xorg starts
    // and reads it.
    std::ofstream config(configPath);
    config << DummyXorgConfig(modes, depth, videoRamKB);
    if (!config) {
      SetWhy(why, "cannot write " + configPath);
      return nullptr;
    }
  }
  // -sharevts/-novtswitch: never take over a virtual terminal of the machine running the tests.
  std::vector<std::string> argv = {"Xorg", "-noreset", "-nolisten", "tcp", "-sharevts", "-novtswitch",
                                   "-config", configPath, "-logfile", server->logPath_};
  // Zero or a negative dpi leaves the choice to the server.
  if (dpi > 0) {
    argv.push_back("-dpi");
    argv.push_back(std::to_string(dpi));
  }
  return Launch(std::move(server), std::move(argv), why);
}

std::unique_ptr<XServer> XServer::StartXvfb(int width, int height, int depth, std::string* why) {
  return StartXvfbWith(width, height, depth, {}, why);
}

std::unique_ptr<XServer> XServer::StartXvfbWith(int width, int height, int depth,
                                                const std::vector<std::string>& extraArgs, std::string* why) {
  std::unique_ptr<XServer> server(new XServer);
  server->tempDir_ = MakeTempDir();
  if (server->tempDir_.empty()) {
    SetWhy(why, std::string("cannot create a temporary directory: ") + std::strerror(errno));
    return nullptr;
  }
  // The same path to which Launch sends the child's output, so LogTail works for Xvfb too. Launch
  // compares the two paths to avoid printing that text twice.
  server->logPath_ = server->tempDir_ + "/server.out";
  std::vector<std::string> argv = {"Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x" +
                                       std::to_string(depth)};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  return Launch(std::move(server), std::move(argv), why);
}

// Takes ownership of the server and returns it only once it has reported a display; on failure it
// is destroyed here along with its directory.
std::unique_ptr<XServer> XServer::Launch(std::unique_ptr<XServer> server, std::vector<std::string> argv,
                                         std::string* why) {
  argv.push_back("-displayfd");
  argv.push_back(std::to_string(kDisplayFd));
  const std::string outputPath = server->tempDir_ + "/server.out";

  int fds[2];
  // Close-on-exec keeps the pipe from leaking into other programs this process starts; a stray
  // copy of the write end would hide the server's exit from the read below.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SetWhy(why, std::string("pipe: ") + std::strerror(errno));
    return nullptr;
  }
  SpawnOptions options;
  options.outputPath = outputPath;
  options.passFd = fds[1];
  options.passAs = kDisplayFd;
  const pid_t pid = SpawnBackground(argv, options, why);
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  // The parent must drop its own write end: otherwise read would see no end of file when the
  // server dies early, and the wait would last the full timeout.
  close(fds[1]);
  // Recorded before the wait, so that the failure path below can stop the child.
  server->pid_ = pid;

  // The server writes its display number and a newline once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  bool done = false;
  while (!done) {
    // Recomputed on each pass, so interrupted calls and partial reads do not extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the write end was closed without a full line, as when the server exits
    // during start-up.
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
    // The number may arrive in pieces, "4" and then "12\n"; without the newline, 4 could pass for
    // the whole display number.
    done = number.find('\n') != std::string::npos;
  }
  close(fds[0]);
  number.erase(std::remove_if(number.begin(), number.end(), [](char c) { return c < '0' || c > '9'; }),
               number.end());
  if (!done || number.empty()) {
    // Output and log are read before the return, because destroying the server deletes the
    // directory that holds them.
    const std::string output = ReadFileText(outputPath);
    const std::string log = server->LogTail(1500);
    server->Stop(SIGTERM);
    std::string text = argv[0] + " did not report a display within 60 s";
    if (!output.empty()) text += "; its output: " + output.substr(output.size() > 1500 ? output.size() - 1500 : 0);
    if (!log.empty() && server->logPath_ != outputPath) text += "; its log ends: " + log;
    SetWhy(why, text);
    return nullptr;
  }
  server->displayName_ = ":" + number;
  return server;
}

std::string XServer::LogTail(std::size_t maxBytes) const {
  const std::string log = ReadFileText(logPath_);
  return log.size() > maxBytes ? log.substr(log.size() - maxBytes) : log;
}

void XServer::Stop(int signal) {
  // Makes a second call harmless: pid_ is 0 once the child is reaped, so no signal can reach an
  // unrelated process that got the same number later.
  if (pid_ <= 0) return;
  kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  pid_t done = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs; its pid (reaped) or -1 (error)
  // ends the loop.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool killed = signal == SIGKILL || done == 0;
  if (done == 0) {
    // SIGKILL cannot be caught, so this wait may block; it also reaps the child, which would
    // otherwise stay a zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // A server that did not shut down leaves its lock and socket behind; take them away if ours.
  if (killed && !displayName_.empty()) {
    const std::string number = displayName_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    // The lock file holds the owner's pid as padded text, and atol skips the leading spaces. If
    // another server has taken the number, the pids differ and its files stay.
    if (std::atol(ReadFileText(lock).c_str()) == pid_) {
      std::remove(("/tmp/.X11-unix/X" + number).c_str());
      std::remove(lock.c_str());
    }
  }
  pid_ = 0;
}

void XServer::Kill() { Stop(SIGKILL); }

XServer::~XServer() {
  // The server must be gone before its directory is, since it keeps its log there.
  Stop(SIGTERM);
  if (!tempDir_.empty()) {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
  }
}

namespace {

// What an output shows: its size, the refresh of its current mode, the root's bits per pixel.
ScreenMode OutputMode(const XrandrScreen& screen, const XrandrOutput* output, const std::string& displayName) {
  ScreenMode result{0, 0, 0, 0};
  if (screen.width == 0) return result;
  result.width = screen.width;
  result.height = screen.height;
  // Without an active output, the size stays that of the whole screen and the refresh stays 0.
  if (output != nullptr && output->active) {
    result.width = output->width;
    result.height = output->height;
    for (const XrandrMode& mode : output->modes) {
      // Rounded to whole hertz, so 59.94 is reported as 60.
      if (mode.current) result.refresh = static_cast<int>(std::lround(mode.refresh));
    }
  }
  result.bitsPerPixel = RootBitsPerPixel(displayName);
  return result;
}

}  // namespace

ScreenMode QueryScreenMode(const std::string& displayName) {
  const XrandrScreen screen = RunXrandr(displayName);
  return OutputMode(screen, DisplayOutput(screen), displayName);
}

ScreenMode QueryOutputMode(const std::string& displayName, const std::string& outputName) {
  const XrandrScreen screen = RunXrandr(displayName);
  for (const XrandrOutput& output : screen.outputs) {
    if (output.name == outputName) {
      // An output that is off gives all zeros here; OutputMode would have fallen back to the size
      // of the whole screen.
      if (!output.active) return ScreenMode{0, 0, 0, 0};
      return OutputMode(screen, &output, displayName);
    }
  }
  return ScreenMode{0, 0, 0, 0};
}

ScreenSize QueryScreenSize(const std::string& displayName) {
  const XrandrScreen screen = RunXrandr(displayName);
  return {screen.width, screen.height};
}

std::vector<ModeSpec> QueryModeList(const std::string& displayName) {
  std::vector<ModeSpec> list;
  const XrandrScreen screen = RunXrandr(displayName);
  if (const XrandrOutput* output = DisplayOutput(screen)) {
    for (const XrandrMode& mode : output->modes) {
      // Keeps xrandr's order. Rounding can make two entries equal, for example 59.94 and 60 Hz at
      // the same size.
      list.push_back({mode.width, mode.height, static_cast<int>(std::lround(mode.refresh))});
    }
  }
  return list;
}

std::vector<ModeSpec> QueryPreferredModes(const std::string& displayName) {
  std::vector<ModeSpec> list;
  const XrandrScreen screen = RunXrandr(displayName);
  if (const XrandrOutput* output = DisplayOutput(screen)) {
    for (const XrandrMode& mode : output->modes) {
      // An output may mark several modes as preferred, or none, so this is a list and can be
      // empty.
      if (mode.preferred) list.push_back({mode.width, mode.height, static_cast<int>(std::lround(mode.refresh))});
    }
  }
  return list;
}

int QueryScreenDpi(const std::string& displayName) {
  const std::string info = RunProgram({"xdpyinfo", "-display", displayName}).out;
  static const std::regex resolution(R"(resolution:\s+(\d+)x\d+ dots per inch)");
  std::smatch m;
  // Takes the horizontal figure only: "96x96 dots per inch" gives 96. Zero means that the line was
  // not found.
  return std::regex_search(info, m, resolution) ? std::stoi(m[1]) : 0;
}

std::ostream& operator<<(std::ostream& out, const ModeSpec& mode) {
  return out << mode.width << "x" << mode.height << "@" << mode.refresh;
}

std::ostream& operator<<(std::ostream& out, const ScreenSize& size) {
  return out << size.width << " x " << size.height;
}

std::ostream& operator<<(std::ostream& out, const ScreenMode& mode) {
  // Prints, for example, 1920x1080@60 32 bpp.
  return out << mode.width << "x" << mode.height << "@" << mode.refresh << " " << mode.bitsPerPixel << " bpp";
}

}  // namespace testsupport
