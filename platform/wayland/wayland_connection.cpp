/*
 * Opens a connection to the Wayland compositor and runs its event traffic so that waiting for an
 * answer ends at a deadline. WaitFor repeats Turn, one cycle of flush, poll, read and dispatch,
 * while WaitForEvents runs its own cycle under the caller's limit. A failing libwayland call goes
 * through Fail, which records the first reason for WhyLost; a passed deadline is flagged by
 * WaitFor itself. Registry::Read collects the globals through WaitFor, and later dispatches keep
 * that list current. The libwayland log hook serves the whole process, so the kept line is shared
 * between connections under a mutex.
 */
#include "wayland_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "outside_text.h"
#include "platform/platform.h"

namespace platform::wayland {
namespace {

// libwayland-client writes its own complaints ("string not nul-terminated, ...") to
// standard error, where they are no line of ours and a compositor can make thousands.
// They are kept instead: the first since the last connection opened is the reason given
// when that connection fails without a protocol error.
std::mutex logMutex;
std::string firstLogLine;
bool logLineKept = false;

// Called by libwayland from whichever thread complains, hence the lock. A message longer than 511
// characters is cut by vsnprintf. One that is empty after cleaning leaves logLineKept false, so
// the next complaint can still take the place.
void KeepLogLine(const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(logMutex);
  if (logLineKept) return;
  std::string cleaned = CleanOutsideText(line);
  while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
  firstLogLine = std::move(cleaned);
  logLineKept = !firstLogLine.empty();
}

// The handler is installed once per process, but the kept line is cleared on each call, so a
// complaint about an earlier connection is not given as the reason for a new one.
void KeepLogFromNowOn() {
  static std::once_flag installed;
  std::call_once(installed, [] { wl_log_set_handler_client(KeepLogLine); });
  std::lock_guard<std::mutex> lock(logMutex);
  firstLogLine.clear();
  logLineKept = false;
}

std::string KeptLogLine() {
  std::lock_guard<std::mutex> lock(logMutex);
  return firstLogLine;
}

}  // namespace

std::string EventText(const char* text) { return text ? CleanOutsideText(text) : std::string(); }

std::unique_ptr<Connection> Connection::Open(std::string& why) {
  const char* socket = std::getenv("WAYLAND_SOCKET");
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const bool hasSocket = socket != nullptr && *socket != '\0';
  // libwayland falls back to "wayland-0" when neither is set: a session without them is
  // no Wayland session, whatever socket may be lying around.
  if (!hasSocket && (name == nullptr || *name == '\0')) {
    why = "wayland: WAYLAND_DISPLAY is not set";
    return nullptr;
  }
  const std::string shown = hasSocket ? std::string("WAYLAND_SOCKET") : std::string(name);
  // Must come before the connect, so that a complaint made while connecting is already caught and
  // can be added to why.
  KeepLogFromNowOn();
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    why = "wayland: cannot connect to the compositor on '" + shown + "'";
    if (const std::string line = KeptLogLine(); !line.empty()) why += " (" + line + ")";
    return nullptr;
  }
  const double seconds = platform::ConnectTimeoutSeconds().value_or(platform::kDefaultConnectSeconds);
  return std::unique_ptr<Connection>(new Connection(display, shown, seconds));
}

Connection::Connection(wl_display* display, std::string name, double seconds)
    : display_(display), name_(std::move(name)), seconds_(seconds) {}

Connection::~Connection() { wl_display_disconnect(display_); }

// Only the first failure is recorded; later calls leave the reason as it is. It returns false so
// that a caller can write "return Fail()". EPROTO means the compositor reported a protocol error,
// whose interface and code libwayland still holds.
bool Connection::Fail() {
  if (!lost_) {
    lost_ = true;
    const struct wl_interface* interface = nullptr;
    uint32_t id = 0;
    if (wl_display_get_error(display_) == EPROTO) {
      const uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
      protocolError_ = std::string(interface ? interface->name : "unknown") + " error " + std::to_string(code);
    } else {
      logLine_ = KeptLogLine();
    }
  }
  return false;
}

// True means only that the connection still works: a timeout, an interrupted poll or a socket that
// merely became writable also return true, so WaitFor checks its condition again after each turn.
bool Connection::Turn(int timeoutMs) {
  if (wl_display_dispatch_pending(display_) < 0) return Fail();
  // prepare_read refuses while undispatched events are queued, so they are handled first;
  // otherwise poll could sleep on an answer already received. Once it succeeds, each way out must
  // either read or cancel.
  while (wl_display_prepare_read(display_) != 0)
    if (wl_display_dispatch_pending(display_) < 0) return Fail();
  // A full socket takes the rest of the requests once the compositor has read some.
  const int flushed = wl_display_flush(display_);
  if (flushed < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display_);
    return Fail();
  }
  // POLLOUT is asked for only when the flush left requests behind. On a socket with room it would
  // be ready at once, and the poll would not wait.
  pollfd watch{wl_display_get_fd(display_), static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0)), 0};
  const int ready = poll(&watch, 1, timeoutMs);
  if (ready <= 0 || (watch.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
    wl_display_cancel_read(display_);
    if (ready < 0 && errno != EINTR) return Fail();
    return true;
  }
  if (wl_display_read_events(display_) < 0) return Fail();
  if (wl_display_dispatch_pending(display_) < 0) return Fail();
  return true;
}

// The condition is tested after dispatching and before the clock, so an answer already queued
// counts even when the deadline has just passed. With 5 seconds allowed and 4200 ms gone, left is
// 800 and the turn polls for up to 801 ms. A timeout sets lost_ too, so the connection cannot be
// used again.
bool Connection::WaitFor(const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_));
  while (!lost_) {
    if (wl_display_dispatch_pending(display_) < 0) return Fail();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) {
      timedOut_ = true;
      lost_ = true;
      return false;
    }
    // One millisecond more, so that the last turn ends past the deadline and not before it.
    if (!Turn(static_cast<int>(left) + 1)) return false;
  }
  return false;
}

bool Connection::TakeWaiting() {
  if (lost_) return false;
  return Turn(0) && !lost_;
}

Readiness Connection::WaitForEvents(std::int64_t timeoutMs) {
  if (lost_) return Readiness::Failed;
  if (wl_display_dispatch_pending(display_) < 0) return Fail(), Readiness::Failed;
  while (wl_display_prepare_read(display_) != 0)
    if (wl_display_dispatch_pending(display_) < 0) return Fail(), Readiness::Failed;
  if (wl_display_flush(display_) < 0) {
    wl_display_cancel_read(display_);
    if (errno != EAGAIN) return Fail(), Readiness::Failed;
    // A full socket: the rest goes out in a bounded turn, once the compositor reads.
    const int bound = static_cast<int>(timeoutMs < 0 ? 1000 : std::min<std::int64_t>(timeoutMs, 1000));
    return Turn(bound) && !lost_ ? Readiness::Readable : Readiness::Failed;
  }
  const Readiness ready = WaitReadable(wl_display_get_fd(display_), timeoutMs);
  // Neither case has data to read, so the prepared read is cancelled and the connection stays
  // usable. A failed wait goes on to the read below instead.
  if (ready == Readiness::TimedOut || ready == Readiness::Stopped) {
    wl_display_cancel_read(display_);
    return ready;
  }
  // A hang-up may still bring the compositor's last words (a protocol error): read them first.
  if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0 || ready == Readiness::Failed)
    return Fail(), Readiness::Failed;
  return Readiness::Readable;
}

// The timeout is tested first because WaitFor sets it without calling Fail, which leaves the other
// two reasons empty.
std::string Connection::WhyLost() const {
  if (timedOut_) return "wayland: the compositor on '" + name_ + "' stopped answering";
  if (!protocolError_.empty())
    return "wayland: the compositor on '" + name_ + "' closed the connection (" + protocolError_ + ")";
  if (!logLine_.empty()) return "wayland: the connection to the compositor on '" + name_ + "' was lost (" + logLine_ + ")";
  return "wayland: the connection to the compositor on '" + name_ + "' was lost";
}

struct RegistryEvents {
  static void Global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* registry = static_cast<Registry*>(data);
    registry->globals_.push_back({name, interface ? interface : "", version});
    if (registry->listener_ != nullptr) registry->listener_->Added(registry->globals_.back());
  }
  static void Removed(void* data, wl_registry*, std::uint32_t name) {
    auto* registry = static_cast<Registry*>(data);
    auto& globals = registry->globals_;
    for (auto it = globals.begin(); it != globals.end(); ++it) {
      if (it->name != name) continue;
      // The entry goes before the listener hears of it, so Globals() no longer holds it during
      // Removed. Erasing also shifts later entries, so a pointer from Find must not be kept across
      // a dispatch.
      globals.erase(it);
      break;
    }
    if (registry->listener_ != nullptr) registry->listener_->Removed(name);
  }
};

namespace {

const wl_registry_listener kRegistryEvents = {RegistryEvents::Global, RegistryEvents::Removed};

const wl_callback_listener kSynced = {
    [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
};

}  // namespace

// The compositor answers requests in order, so the sync's callback arrives after the globals
// announced for the registry request. The listener holds the Registry's address, which stays the
// same when the unique_ptr is moved.
std::unique_ptr<Registry> Registry::Read(Connection& connection, std::string& why) {
  std::unique_ptr<Registry> registry(new Registry(wl_display_get_registry(connection.Get())));
  wl_registry_add_listener(registry->registry_, &kRegistryEvents, registry.get());
  bool synced = false;
  wl_callback* sync = wl_display_sync(connection.Get());
  wl_callback_add_listener(sync, &kSynced, &synced);
  const bool answered = connection.WaitFor([&] { return synced; });
  // Destroyed on failure as well: the callback points at the local synced, which is gone after the
  // return.
  wl_callback_destroy(sync);
  if (!answered) {
    why = connection.WhyLost();
    return nullptr;
  }
  return registry;
}

// Needs the display still connected, so a Registry must be destroyed before its Connection.
Registry::~Registry() { wl_registry_destroy(registry_); }

const Registry::Global* Registry::Find(const char* interface) const {
  for (const Global& global : globals_)
    if (global.interface == interface) return &global;
  return nullptr;
}

}  // namespace platform::wayland
