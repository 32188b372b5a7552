/*
 * Launches Mutter in a session with its own bus and hands it out only after its DisplayConfig name
 * has an owner there. Start and OnXServer differ just in the command line they pass to Launch.
 * Launch makes the session, runs the command, then joins the session's bus as a separate client to
 * wait for the name. A failure of any of these steps gives null, with the reason in why if the
 * caller passed a pointer.
 */
#include "headless_mutter.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsupport {
namespace {

// Used twice: as the session's startLimit, and for a deadline that WaitForDisplayConfig counts
// afresh after the session has started.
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

// Monotonic, so a change of the wall clock cannot move the deadline. 2 s and 500000000 ns give
// 2500000.
std::uint64_t NowMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The signal also comes when a name loses its owner, with an empty new owner, so only a non-empty
// one sets the flag. The flag is a local of WaitForDisplayConfig, which closes the bus before it
// returns.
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
  // Each step runs only while r is not negative, so the first error skips the rest and is the one
  // reported at the end.
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  // Makes sd_bus_start say Hello to the bus daemon, which a connection needs before it may call or
  // receive anything there.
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
    // A positive result means a message was handled and more may be queued, so process again
    // before sleeping; a negative one ends the loop through its condition.
    if (r != 0) continue;
    const std::uint64_t now = NowMicroseconds();
    // Checked before the subtraction below, which is unsigned and would wrap to a huge wait once
    // the deadline has passed.
    if (now >= deadline) {
      r = -ETIMEDOUT;
      break;
    }
    r = sd_bus_wait(bus, deadline - now);
  }
  sd_bus_flush_close_unref(bus);
  // Without an owner the loop ends only on a negative r, so -r is an errno value, ETIMEDOUT when
  // the deadline passed.
  if (!owned) why = std::string("Mutter never owned org.gnome.Mutter.DisplayConfig: ") + std::strerror(-r);
  return owned;
}

}  // namespace

std::unique_ptr<HeadlessMutter> HeadlessMutter::Start(const std::string& virtualMonitor, std::string* why) {
  return Launch("mutter --headless --wayland --no-x11 --virtual-monitor " + virtualMonitor, why);
}

std::unique_ptr<HeadlessMutter> HeadlessMutter::OnXServer(const std::string& display, std::string* why) {
  return Launch("mutter --x11 --replace --sm-disable --display=" + display, why);
}

std::unique_ptr<HeadlessMutter> HeadlessMutter::Launch(const std::string& command, std::string* why) {
  std::string whyNot;
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return nullptr;
  };
  UserSession::Options options;
  options.name = "Mutter";
  options.programs = {"mutter"};
  options.packages = "mutter";
  options.ownBus = true;
  options.busConfig = kBusConfig;
  options.startLimit = kStartTimeout;
  std::unique_ptr<HeadlessMutter> mutter(new HeadlessMutter);
  mutter->session_ = UserSession::Make(std::move(options), whyNot);
  if (!mutter->session_ || !mutter->session_->Start(command, whyNot)) return fail(whyNot);
  std::string waited;
  // The output is read while the session still exists: returning null destroys mutter and the
  // session with it.
  if (!WaitForDisplayConfig(mutter->BusAddress(), waited)) return fail(waited + "; its output: " + mutter->Output());
  return mutter;
}

std::string HeadlessMutter::Output() const { return session_->Output(); }

HeadlessMutter::~HeadlessMutter() = default;

}  // namespace testsupport
