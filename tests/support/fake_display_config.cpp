/*
 * Answers GetCurrentState and ApplyMonitorsConfig on a D-Bus connection that only the serving
 * thread uses while it runs. sd-bus hands each message to OnMessage, which passes it to a handler
 * that takes mutex_, follows the scripted answer and reads or changes the monitor list. An apply
 * request is parsed, recorded, run through the script, checked for its serial and its layout, and
 * only then stored. The test's thread reaches the same state through small locked methods, and
 * wakes the serving thread with two eventfds: one to stop it, one to have MonitorsChanged sent.
 */
#include "fake_display_config.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace testsupport {
namespace {

constexpr const char* kName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// Null when no mode has this id. The pointer leads into monitor.modes, so it holds only while that
// vector is unchanged.
const FakeMonitorMode* FindMode(const FakeMonitor& monitor, const std::string& id) {
  for (const FakeMonitorMode& mode : monitor.modes)
    if (mode.id == id) return &mode;
  return nullptr;
}

int ReplyError(sd_bus_message* m, const std::string& name, const std::string& message) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_error_set(&error, name.c_str(), message.c_str());
  const int r = sd_bus_reply_method_error(m, &error);
  sd_bus_error_free(&error);
  return r;
}

// Reads the body in wire order, leaving each container before the next read. A negative result
// means the body did not match, and applied may then be partly filled.
int ReadApplied(sd_bus_message* m, FakeApplied& applied) {
  int r = sd_bus_message_read(m, "uu", &applied.serial, &applied.method);
  if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssa{sv}))")) < 0) return r;
  // Entering gives a positive value for an element, 0 at the array's end and a negative one on
  // error. The loop ends on both of the latter, so r is looked at again below.
  while ((r = sd_bus_message_enter_container(m, 'r', "iiduba(ssa{sv})")) > 0) {
    FakeApplied::Logical logical;
    // sd-bus stores a D-Bus boolean as an int, so the address of a bool must not be passed.
    int primary = 0;
    if ((r = sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale, &logical.transform, &primary)) < 0)
      return r;
    logical.primary = primary != 0;
    if ((r = sd_bus_message_enter_container(m, 'a', "(ssa{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "ssa{sv}")) > 0) {
      const char *connector = nullptr, *mode = nullptr;
      if ((r = sd_bus_message_read(m, "ss", &connector, &mode)) < 0) return r;
      if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
      // Both pointers lead into the message; the strings made here outlive it.
      logical.monitors.emplace_back(connector, mode);
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    applied.logicalMonitors.push_back(std::move(logical));
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_skip(m, "a{sv}");
}

}  // namespace

// Each step runs only while r is not negative, so the first failure skips the rest. The half-built
// object is then destroyed, which works because no thread has started and unset descriptors are
// -1.
std::unique_ptr<FakeDisplayConfig> FakeDisplayConfig::Start(const std::string& address,
                                                            std::vector<FakeMonitor> monitors, std::string* why) {
  std::unique_ptr<FakeDisplayConfig> fake(new FakeDisplayConfig);
  fake->monitors_ = std::move(monitors);
  int r = sd_bus_new(&fake->bus_);
  if (r >= 0) r = sd_bus_set_address(fake->bus_, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(fake->bus_, 1);
  if (r >= 0) r = sd_bus_start(fake->bus_);
  // The object is in place before the name is requested, so a client that finds the name owned
  // finds the methods too.
  if (r >= 0) r = sd_bus_add_object(fake->bus_, &fake->slot_, kPath, &FakeDisplayConfig::OnMessage, fake.get());
  // Without flags the request fails when another connection owns the name, instead of waiting in a
  // queue for it.
  if (r >= 0) r = sd_bus_request_name(fake->bus_, kName, 0);
  if (r >= 0) r = fake->stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (r >= 0) r = fake->signalFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (r < 0) {
    if (why) *why = std::string("the fake DisplayConfig cannot take its name: ") + std::strerror(-r);
    return nullptr;
  }
  // Started last, since bus_ is used without a lock: from here on it is left to Serve until the
  // destructor has joined the thread.
  fake->thread_ = std::thread([f = fake.get()] { f->Serve(); });
  return fake;
}

// The thread ends before anything it uses is closed. Serve looks at stopFd_ only between messages,
// so a reading that sleeps through a Slow delay is waited out first.
FakeDisplayConfig::~FakeDisplayConfig() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
  if (signalFd_ >= 0) close(signalFd_);
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

void FakeDisplayConfig::Serve() {
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return;  // the bus is gone
    // More messages may already be in sd-bus's own buffers, where polling the socket would not
    // show them, so poll comes only once nothing is left to process.
    if (r > 0) continue;
    pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {stopFd_, POLLIN, 0},
                     {signalFd_, POLLIN, 0}};
    // After EINTR the revents are still the zeros set above, so the loop just goes round again.
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      std::uint64_t count = 0;
      (void)!read(signalFd_, &count, sizeof count);
      // The bus is this thread's alone: the signal goes from here, and out before the
      // test goes on.
      sd_bus_emit_signal(bus_, kPath, kName, "MonitorsChanged", "");
      sd_bus_flush(bus_);
      std::lock_guard lock(mutex_);
      signalPending_ = false;
      signalled_.notify_all();
    }
  }
}

// Runs on the serving thread, inside sd_bus_process. A positive result claims the message; 0
// leaves it to sd-bus.
int FakeDisplayConfig::OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* fake = static_cast<FakeDisplayConfig*>(userdata);
  if (sd_bus_message_is_method_call(m, kName, "GetCurrentState")) return fake->GetCurrentState(m);
  if (sd_bus_message_is_method_call(m, kName, "ApplyMonitorsConfig")) return fake->ApplyMonitorsConfig(m);
  return 0;  // sd-bus answers that there is no such method
}

// Builds the whole reply under one lock, so that the serial belongs to the monitors listed with
// it. A failed step leaves r negative and skips the later ones; returned to sd-bus, it becomes an
// error reply.
int FakeDisplayConfig::GetCurrentState(sd_bus_message* m) {
  double delay = 0;
  {
    // The lock is let go before the sleep, so the test's own calls do not block meanwhile. The
    // script is read again afterwards, and an answer set during the sleep decides the reply.
    std::lock_guard lock(mutex_);
    if (readAnswer_.kind == FakeMethodAnswer::Kind::Slow) delay = readAnswer_.delaySeconds;
  }
  // A slow service is the scenario itself: the client's bound is what is under test.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  std::lock_guard lock(mutex_);
  // Silent and failing answers count as readings too.
  ++readings_;
  switch (readAnswer_.kind) {
    case FakeMethodAnswer::Kind::Silent:
      leftUnanswered_ = true;
      // Claims the message, so that sd-bus sends no reply of its own.
      return 1;
    case FakeMethodAnswer::Kind::Error:
      return ReplyError(m, readAnswer_.errorName, readAnswer_.message);
    default:
      break;
  }
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", serial_);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "((ssss)a(siiddada{sv})a{sv})");
  for (const FakeMonitor& monitor : monitors_) {
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "(ssss)a(siiddada{sv})a{sv}");
    if (r >= 0)
      r = sd_bus_message_append(reply, "(ssss)", monitor.connector.c_str(), monitor.vendor.c_str(),
                                monitor.product.c_str(), monitor.serial.c_str());
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(siiddada{sv})");
    for (const FakeMonitorMode& mode : monitor.modes) {
      // The values are variadic and must match the signature in type and count: after refresh come
      // the preferred scale, 2 supported scales (1.0 and 2.0) and 3 properties. Booleans travel as
      // int.
      if (r >= 0)
        r = sd_bus_message_append(reply, "(siiddada{sv})", mode.id.c_str(), mode.width, mode.height, mode.refresh, 1.0,
                                  2, 1.0, 2.0, 3, "is-current", "b", static_cast<int>(mode.id == monitor.current),
                                  "is-preferred", "b", static_cast<int>(mode.preferred), "is-interlaced", "b",
                                  static_cast<int>(mode.interlaced));
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_append(reply, "a{sv}", 1, "display-name", "s", monitor.product.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(iiduba(ssss)a{sv})");
  for (const FakeMonitor& monitor : monitors_) {
    // A monitor that is off has no logical monitor, and a mirror is listed under its source. With
    // HDMI-1 mirroring DP-1, one logical monitor comes out and holds both.
    if (monitor.current.empty() || !monitor.mirrorOf.empty()) continue;
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiduba(ssss)a{sv}");
    if (r >= 0)
      r = sd_bus_message_append(reply, "iidub", monitor.x, monitor.y, monitor.scale, monitor.transform,
                                static_cast<int>(monitor.primary));
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ssss)");
    for (const FakeMonitor& shown : monitors_)
      if (r >= 0 && !shown.current.empty() && (&shown == &monitor || shown.mirrorOf == monitor.connector))
        r = sd_bus_message_append(reply, "(ssss)", shown.connector.c_str(), shown.vendor.c_str(),
                                  shown.product.c_str(), shown.serial.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_append(reply, "a{sv}", 0);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  // The property map is appended even when empty, as the reply's signature includes it.
  if (r >= 0 && layoutMode_ != 0)
    r = sd_bus_message_append(reply, "a{sv}", 2, "layout-mode", "u", layoutMode_, "supports-changing-layout-mode", "b",
                              0);
  else if (r >= 0)
    r = sd_bus_message_append(reply, "a{sv}", 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

// Returns the first refusal found; the caller holds mutex_. errorName is set even when the
// configuration passes, so only the returned text tells the result. A configuration without
// logical monitors fails on the missing primary.
std::string FakeDisplayConfig::Check(const FakeApplied& config, std::string& errorName) const {
  errorName = kInvalidArgs;
  if (config.method > 2) return "Invalid method";
  struct Area {
    int x, y, width, height;
  };
  std::vector<Area> areas;
  int primaries = 0;
  for (const FakeApplied::Logical& logical : config.logicalMonitors) {
    if (logical.monitors.empty()) return "Logical monitor is empty";
    primaries += logical.primary ? 1 : 0;
    const FakeMonitorMode* first = nullptr;
    for (const auto& [connector, id] : logical.monitors) {
      const auto monitor = std::find_if(monitors_.begin(), monitors_.end(),
                                        [&](const FakeMonitor& m) { return m.connector == connector; });
      if (monitor == monitors_.end()) return "Invalid connector '" + connector + "' specified";
      const FakeMonitorMode* mode = FindMode(*monitor, id);
      if (mode == nullptr) return "Invalid mode '" + id + "' specified";
      // Monitors in one logical monitor need modes of equal size, while the refresh may differ.
      // Comparing each with the one before is enough.
      if (first != nullptr && (first->width != mode->width || first->height != mode->height))
        return "Monitor modes in logical monitor not equal";
      first = mode;
    }
    if (logical.scale != 1 && logical.scale != 2) {
      char why[96];
      std::snprintf(why, sizeof why, "Scale %g not valid for resolution %dx%d", logical.scale, first->width,
                    first->height);
      return why;
    }
    int width = first->width;
    int height = first->height;
    // Odd transforms are quarter turns: 1920x1080 takes up 1080x1920. In layout mode 1 the scale
    // then divides that, giving 540x960 at scale 2.
    if (logical.transform % 2 == 1) std::swap(width, height);
    if (layoutMode_ == 1) {
      width = static_cast<int>(width / logical.scale);
      height = static_cast<int>(height / logical.scale);
    }
    areas.push_back({logical.x, logical.y, width, height});
  }
  if (primaries != 1) return "Config is missing primary logical";
  for (std::size_t i = 0; i < areas.size(); ++i) {
    // A single area has no neighbour to touch.
    bool touches = areas.size() == 1;
    for (std::size_t j = 0; j < areas.size(); ++j) {
      if (i == j) continue;
      const Area& a = areas[i];
      const Area& b = areas[j];
      // Strict comparisons keep a shared edge from being an overlap. With 1920x1080 at 0,0 and
      // 1280x1024 at 1920,0, y overlaps but x does not, as 1920 < 1920 is false; the edges meet at
      // 1920, so they touch. At x 1919 they would overlap, at 1921 they would not be adjacent.
      const bool xOverlap = a.x < b.x + b.width && b.x < a.x + a.width;
      const bool yOverlap = a.y < b.y + b.height && b.y < a.y + a.height;
      if (xOverlap && yOverlap) return "Logical monitors overlap";
      // Areas that meet only at a corner overlap in neither direction, and so do not touch.
      if ((xOverlap && (a.y == b.y + b.height || b.y == a.y + a.height)) ||
          (yOverlap && (a.x == b.x + b.width || b.x == a.x + a.width)))
        touches = true;
    }
    if (!touches) return "Logical monitors not adjacent";
  }
  return {};
}

int FakeDisplayConfig::ApplyMonitorsConfig(sd_bus_message* m) {
  std::lock_guard lock(mutex_);
  FakeApplied config;
  if (ReadApplied(m, config) < 0) return ReplyError(m, kInvalidArgs, "malformed configuration");
  // Recorded before the script and the checks, so refused and unanswered requests are listed as
  // well, with applied still false.
  applied_.push_back(config);
  switch (applyAnswer_.kind) {
    case FakeMethodAnswer::Kind::Silent:
      leftUnanswered_ = true;
      return 1;
    case FakeMethodAnswer::Kind::Error:
      return ReplyError(m, applyAnswer_.errorName, applyAnswer_.message);
    case FakeMethodAnswer::Kind::StaleOnce:
      // The request's own serial is now out of date: sent with 1, it meets 2 and is refused below.
      // The script is back to Succeed by then, so a retry with the new serial can pass.
      ++serial_;
      applyAnswer_ = {};
      break;
    case FakeMethodAnswer::Kind::Succeed:
    case FakeMethodAnswer::Kind::Slow:
    case FakeMethodAnswer::Kind::ShowsOther:
      break;
  }
  // Mutter's own refusals, in its order.
  if (config.serial != serial_)
    return ReplyError(m, kAccessDenied, "The requested configuration is based on stale information");
  std::string errorName;
  if (const std::string why = Check(config, errorName); !why.empty()) return ReplyError(m, errorName, why);
  // Method 0 only has the configuration checked: the reply is the same, but the monitors and the
  // serial stay as they are.
  if (config.method != 0) {
    // All monitors are switched off first, so one that the configuration leaves out ends up off.
    for (FakeMonitor& monitor : monitors_) {
      monitor.current.clear();
      monitor.primary = false;
      monitor.mirrorOf.clear();
    }
    for (const FakeApplied::Logical& logical : config.logicalMonitors)
      for (const auto& [connector, id] : logical.monitors)
        for (FakeMonitor& monitor : monitors_)
          if (monitor.connector == connector) {
            // The reply still reports success, so a client notices the other mode only by reading
            // the state again.
            monitor.current = applyAnswer_.kind == FakeMethodAnswer::Kind::ShowsOther ? applyAnswer_.shownInstead : id;
            monitor.x = logical.x;
            monitor.y = logical.y;
            monitor.primary = logical.primary;
            monitor.scale = logical.scale;
            monitor.transform = logical.transform;
            // The first monitor named is the source and the others point to it; GetCurrentState
            // groups them by this.
            if (connector != logical.monitors.front().first) monitor.mirrorOf = logical.monitors.front().first;
          }
    ++serial_;
    // Still this request's entry, as mutex_ has been held since it was added.
    applied_.back().applied = true;
  }
  return sd_bus_reply_method_return(m, "");
}

void FakeDisplayConfig::AnswerGetCurrentState(FakeMethodAnswer answer) {
  std::lock_guard lock(mutex_);
  readAnswer_ = std::move(answer);
}

void FakeDisplayConfig::SetLayoutMode(std::uint32_t mode) {
  std::lock_guard lock(mutex_);
  layoutMode_ = mode;
}

// No MonitorsChanged is sent. A client that kept the old serial has its next apply refused as
// stale.
void FakeDisplayConfig::Plug(FakeMonitor monitor) {
  std::lock_guard lock(mutex_);
  monitors_.push_back(std::move(monitor));
  ++serial_;
}

// Must not be called on the serving thread, which would wait for itself. With an unknown connector
// no monitor changes, but the signal is still sent.
void FakeDisplayConfig::OtherClientShows(const std::string& connector, const std::string& modeId) {
  // The wait has to release the mutex, because Serve takes it to clear signalPending_. Setting the
  // flag under the lock before the write keeps Serve from clearing it too early.
  std::unique_lock lock(mutex_);
  for (FakeMonitor& monitor : monitors_)
    if (monitor.connector == connector) monitor.current = modeId;
  signalPending_ = true;
  const std::uint64_t one = 1;
  (void)!write(signalFd_, &one, sizeof one);
  signalled_.wait(lock, [this] { return !signalPending_; });
}

// Stays in force until replaced, except StaleOnce, which the first apply request uses up.
void FakeDisplayConfig::AnswerApply(FakeMethodAnswer answer) {
  std::lock_guard lock(mutex_);
  applyAnswer_ = std::move(answer);
}

// Returns a copy made under the lock, so the result does not change while the test looks at it.
std::vector<FakeMonitor> FakeDisplayConfig::Monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::uint32_t FakeDisplayConfig::Serial() const {
  std::lock_guard lock(mutex_);
  return serial_;
}

std::vector<FakeApplied> FakeDisplayConfig::Applied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

int FakeDisplayConfig::Readings() const {
  std::lock_guard lock(mutex_);
  return readings_;
}

bool FakeDisplayConfig::LeftUnanswered() const {
  std::lock_guard lock(mutex_);
  return leftUnanswered_;
}

// HDMI-1 starts at x 1920, the width of DP-1 at scale 1, so the pair is adjacent as Check demands.
// Each monitor starts in its preferred mode.
std::vector<FakeMonitor> TwoMonitors() {
  FakeMonitor left{"DP-1",
                   "GSM",
                   "LG ULTRAFINE",
                   "0x0101",
                   {{"1920x1080@60.000", 1920, 1080, 60.0, true},
                    {"1920x1080@59.940", 1920, 1080, 59.94},
                    {"1280x1024@60.020", 1280, 1024, 60.02},
                    {"800x600@60.317", 800, 600, 60.317},
                    {"640x480@59.940", 640, 480, 59.94}},
                   "1920x1080@60.000",
                   0,
                   0,
                   true};
  FakeMonitor right{"HDMI-1",
                    "DEL",
                    "DELL U2412M",
                    "",
                    {{"1280x1024@60.020", 1280, 1024, 60.02, true}, {"1024x768@75.029", 1024, 768, 75.029}},
                    "1280x1024@60.020",
                    1920,
                    0,
                    false};
  return {left, right};
}

// The bus comes first because the service needs its address. Members are destroyed in reverse
// order, so the service leaves the bus before the bus goes.
std::unique_ptr<FakeGnomeSession> FakeGnomeSession::Start(std::vector<FakeMonitor> monitors, std::string* why) {
  auto session = std::make_unique<FakeGnomeSession>();
  session->bus = PrivateSessionBus::Start(why);
  if (!session->bus) return nullptr;
  session->service = FakeDisplayConfig::Start(session->bus->Address(), std::move(monitors), why);
  if (!session->service) return nullptr;
  return session;
}

}  // namespace testsupport
