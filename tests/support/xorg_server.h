// Real X servers for tests: Xorg with the dummy video driver and an exact mode list, or
// Xvfb, each on a free display number of its own, stopped when the object goes away.
// Queries from a separate client (xrandr, xdpyinfo) say what a server shows.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One display mode; the refresh in Hz must be unusual (43, 47, 53, ...) so that none of the
// dummy driver's built-in modes shares it.
struct ModeSpec {
  int width;
  int height;
  int refresh;
  bool operator==(const ModeSpec&) const = default;
};

class XServer {
 public:
  // Xorg with the dummy video driver listing exactly these modes, starting in the first one.
  // The server lists that mode first and the others by size, then refresh, both descending
  // (ask QueryModeList for the order). Past 8 distinct refreshes or line rates the monitor
  // ranges are merged, which works as long as the refreshes stay away from 56-120 Hz.
  // depth 24 (32 bits per pixel) or 8 (PseudoColor). Returns nullptr and sets *why when it
  // cannot start. dpi 0 keeps the server's default. videoRamKB 0 gives the driver room for
  // every mode; a smaller value makes the server refuse screens that do not fit.
  static std::unique_ptr<XServer> StartDummy(const std::vector<ModeSpec>& modes, int depth = 24,
                                             std::string* why = nullptr, int dpi = 0, long videoRamKB = 0);
  // Xvfb with one screen WxHxDepth.
  static std::unique_ptr<XServer> StartXvfb(int width, int height, int depth, std::string* why = nullptr);
  // Xvfb with one screen WxHxDepth and extra arguments, e.g. {"-extension", "RANDR"}.
  static std::unique_ptr<XServer> StartXvfbWith(int width, int height, int depth,
                                                const std::vector<std::string>& extraArgs,
                                                std::string* why = nullptr);

  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // Stops the server (SIGTERM, then SIGKILL after 5 s), waits for it, removes its temp files.
  ~XServer();

  // The display name clients connect to, e.g. ":7".
  const std::string& DisplayName() const { return displayName_; }
  // The server's process id (0 once it is gone).
  pid_t Pid() const { return pid_; }
  // The server's log file (Xorg) or captured output (Xvfb), for failure messages.
  std::string LogTail(std::size_t maxBytes = 4000) const;
  // Kills the server at once, as a crash would, and waits for it.
  void Kill();

 private:
  XServer() = default;
  // Runs argv (the display fd argument comes last) and waits for the display number.
  static std::unique_ptr<XServer> Launch(std::unique_ptr<XServer> server, std::vector<std::string> argv,
                                         std::string* why);
  void Stop(int signal);

  pid_t pid_ = 0;
  std::string displayName_;
  std::string tempDir_;
  std::string logPath_;
};

// The Xorg configuration StartDummy writes for these modes at this depth.
std::string DummyXorgConfig(const std::vector<ModeSpec>& modes, int depth, long videoRamKB = 0);

struct ScreenMode {
  int width;
  int height;
  int refresh;
  int bitsPerPixel;
  bool operator==(const ScreenMode&) const = default;
};
// Asks the server, from a separate client connection, what its primary output shows now
// (without a primary, the first connected output that shows something). All zero when
// the server cannot be asked.
ScreenMode QueryScreenMode(const std::string& displayName);
// The same for the output of that name (DUMMY0, DUMMY1, ...); all zero when it shows nothing.
ScreenMode QueryOutputMode(const std::string& displayName, const std::string& outputName);

// The size of the screen (the root window, which holds every output's picture).
struct ScreenSize {
  int width;
  int height;
  bool operator==(const ScreenSize&) const = default;
};
// Asks the server, from a separate client connection, for its screen size; 0 x 0 when unknown.
ScreenSize QueryScreenSize(const std::string& displayName);
// The primary output's mode list as the server gives it (width, height, refresh Hz), in order.
std::vector<ModeSpec> QueryModeList(const std::string& displayName);
// Those of them the server marks as preferred by the monitor, in the same order.
std::vector<ModeSpec> QueryPreferredModes(const std::string& displayName);
// The screen's horizontal resolution in dots per inch as xdpyinfo reports it; 0 when unknown.
int QueryScreenDpi(const std::string& displayName);

// Readable forms for test failure messages.
std::ostream& operator<<(std::ostream& out, const ModeSpec& mode);
std::ostream& operator<<(std::ostream& out, const ScreenMode& mode);
std::ostream& operator<<(std::ostream& out, const ScreenSize& size);

}  // namespace testsupport
