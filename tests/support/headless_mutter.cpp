/*
 * Brings up a real Mutter as user nobody inside dbus-run-session and returns it only once its
 * display name has an owner on that private bus. Start prepares a folder and bus configuration,
 * spawns the chain of processes, reads Mutter's pid and the bus address from a pipe, then has
 * WaitForDisplayConfig connect to that address and wait. The two process ids kept in the object
 * are what Stop signals and reaps, so a Start that fails halfway also ends what it had started
 * when its unique_ptr goes.
 */
#include "headless_mutter.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "child_process.h"
#include "session_bus.h"

namespace testsupport {
namespace {

// The script in Start closes this descriptor by the literal number 3, so the two must change
// together.
constexpr int kAddressFd = 3;
constexpr std::chrono::seconds kStartTimeout{90};

// The session bus's own rules, but open to every user: the tests run as another user than
// Mutter.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Microseconds on the monotonic clock, the unit sd_bus_wait takes: 2 s and 5,000,000 ns give
// 2,005,000.
std::uint64_t NowMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// An empty new owner means the name was given up, so only a non-empty one sets the flag, and
// nothing here clears it again.
int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 &&
      std::strcmp(name, "org.gnome.Mutter.DisplayConfig") == 0 && *newOwner != '\0')
    *static_cast<bool*>(userdata) = true;
  return 0;
}

// Waits, on the bus, until someone owns DisplayConfig's name; false when the bus goes or
// the deadline passes first.
bool WaitForDisplayConfig(const std::string& address, std::string& why) {
  sd_bus* bus = nullptr;
  // Each step runs only while r is not negative, so the first failure skips the rest and its errno
  // reaches the message at the end.
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  bool owned = false;
  if (r >= 0)
    r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameOwnerChanged", &OnOwnerChanged, &owned);
  if (r >= 0) {
    // Asked after the match is in place, so that an owner that came meanwhile is seen.
    sd_bus_message* reply = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           nullptr, &reply, "s", "org.gnome.Mutter.DisplayConfig");
    int has = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    owned = owned || has != 0;
  }
  const std::uint64_t deadline = NowMicroseconds() + std::chrono::microseconds(kStartTimeout).count();
  while (r >= 0 && !owned) {
    r = sd_bus_process(bus, nullptr);
    // A positive result means a message was handled, perhaps by OnOwnerChanged, so the loop tests
    // owned again before it waits; a negative one ends the loop.
    if (r != 0) continue;
    const std::uint64_t now = NowMicroseconds();
    if (now >= deadline) {
      r = -ETIMEDOUT;
      break;
    }
    // The check above leaves now below the deadline, so this unsigned difference cannot wrap. A
    // wait that ends early just goes round again.
    r = sd_bus_wait(bus, deadline - now);
  }
  sd_bus_flush_close_unref(bus);
  if (!owned) why = std::string("Mutter never owned org.gnome.Mutter.DisplayConfig: ") + std::strerror(-r);
  return owned;
}

}  // namespace

std::unique_ptr<HeadlessMutter> HeadlessMutter::Start(const std::string& virtualMonitor, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return nullptr;
  };
  if (geteuid() != 0) return fail("Mutter runs here as nobody, which takes root to start");
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) return fail("no user nobody or group nogroup");

  std::unique_ptr<HeadlessMutter> mutter(new HeadlessMutter);
  const std::string folder = mutter->folder_.Path();
  const std::string runtime = folder + "/runtime";
  const std::string config = folder + "/session.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // bus reads it.
  std::ofstream(config) << kBusConfig;
  // nobody must pass through the folder and read the configuration, hence 0755 and 0644; the
  // runtime folder is nobody's own and closed to other users.
  if (chmod(folder.c_str(), 0755) != 0 || chmod(config.c_str(), 0644) != 0 || mkdir(runtime.c_str(), 0700) != 0 ||
      chown(runtime.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0)
    return fail("cannot make Mutter's runtime folder: " + std::string(std::strerror(errno)));

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  SpawnOptions options;
  options.outputPath = folder + "/output";
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime};
  options.passFd = fds[1];
  options.passAs = kAddressFd;
  // The shell tells its pid, which Mutter keeps, and the bus's address, then becomes Mutter.
  const std::string script = "printf '%s %s\\n' \"$$\" \"$DBUS_SESSION_BUS_ADDRESS\" >&" + std::to_string(kAddressFd) +
                             "; exec 3>&-; exec mutter --headless --wayland --no-x11 " + "--virtual-monitor " +
                             virtualMonitor;
  // setpriv drops root first, so the bus, the shell and Mutter all run as nobody. dbus-run-session
  // puts the bus address in the shell's environment, where the script picks it up.
  mutter->child_ = SpawnBackground({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--pdeathsig",
                                    "TERM", "dbus-run-session", "--config-file=" + config, "--", "sh", "-c", script},
                                   options, why);
  // With our copy of the write end closed, the read below can meet end of file if the children die
  // before writing a line.
  close(fds[1]);
  if (mutter->child_ < 0) {
    mutter->child_ = 0;
    close(fds[0]);
    return nullptr;
  }
  const std::optional<std::string> line = ReadLineFrom(fds[0], kStartTimeout);
  close(fds[0]);
  std::istringstream words(line.value_or(""));
  // A line such as "4242 unix:path=/tmp/dbus-x" gives pid 4242 and the address. With no line both
  // members keep their empty values, which the next check turns into a failure.
  words >> mutter->mutter_ >> mutter->address_;
  if (mutter->mutter_ <= 0 || mutter->address_.empty())
    return fail("dbus-run-session started no Mutter; its output: " + mutter->Output());
  std::string waited;
  if (!WaitForDisplayConfig(mutter->address_, waited)) return fail(waited + "; its output: " + mutter->Output());
  return mutter;
}

std::string HeadlessMutter::Output() const {
  const std::string text = ReadFileText(folder_.Path() + "/output");
  // Keeps the tail, where the last messages are: of 5000 bytes, those from 3000 on.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

void HeadlessMutter::Stop() {
  // Mutter ends on TERM; dbus-run-session then ends its bus and itself.
  if (mutter_ > 0) kill(mutter_, SIGTERM);
  if (child_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // waitpid gives 0 while the child still runs; its id once reaped, or -1 on an error, ends the
    // loop.
    while (waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        // Mutter is not our direct child, so killing child_ alone would not reach it. The blocking
        // waitpid after that leaves no zombie.
        if (mutter_ > 0) kill(mutter_, SIGKILL);
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
        break;
      }
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  mutter_ = child_ = 0;
}

HeadlessMutter::~HeadlessMutter() { Stop(); }

}  // namespace testsupport
