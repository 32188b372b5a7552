// A connection to a Wayland compositor whose every wait is bounded (private to
// platform/wayland).
//
// libwayland-client's own waits (wl_display_roundtrip, wl_display_dispatch) block until
// the compositor answers, however long that takes. Here every wait polls the display's
// socket against a deadline of KORVANE_CONNECT_TIMEOUT seconds (default 5): a compositor
// that stops answering is given up on (TimedOut, and Lost from then on), one that goes
// away or breaks the protocol makes the connection Lost. Nothing ever blocks for good.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform_internal.h"

struct wl_display;
struct wl_registry;

namespace platform::wayland {

// A text an event of the compositor carries, made safe with CleanOutsideText
// (outside_text.h) on its way in; empty for none. Every backend reads its texts here.
std::string EventText(const char* text);

class Connection {
 public:
  // Connects to the compositor WAYLAND_SOCKET or WAYLAND_DISPLAY names; null, with one
  // line in why ("wayland: ..."), when neither is set or nothing answers there.
  static std::unique_ptr<Connection> Open(std::string& why);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* Get() const { return display_; }
  // The socket's name for messages ("wayland-1"), or "WAYLAND_SOCKET".
  const std::string& Name() const { return name_; }

  // Sends what is queued and handles incoming events until done() holds. False when the
  // connection is lost or the deadline passes first (the connection is then given up).
  bool WaitFor(const std::function<bool()>& done);
  // Sends what is queued and handles the events already on the socket, waiting for none.
  // False once the connection is lost.
  bool TakeWaiting();
  // Sends what is queued, then waits at most timeoutMs (-1: no limit) for the compositor's
  // next events, and handles them: the wait of a display that watches for changes, which
  // nothing else wakes but a stop signal held for watching. It has no deadline of its own,
  // since nothing is owed. Readable once events were handled; Failed once the connection
  // is lost.
  platform::Readiness WaitForEvents(std::int64_t timeoutMs);

  // True once the compositor went away, broke the protocol, or stopped answering.
  bool Lost() const { return lost_; }
  // True when the connection was given up because an answer was owed for longer than
  // KORVANE_CONNECT_TIMEOUT.
  bool TimedOut() const { return timedOut_; }
  // One line on why nothing more can be asked ("wayland: the compositor on ... went away"),
  // with libwayland's own first complaint where it gave one. libwayland prints nothing.
  std::string WhyLost() const;

 private:
  Connection(wl_display* display, std::string name, double seconds);
  // One turn: flush, poll for at most timeoutMs (-1: none left), read and dispatch.
  bool Turn(int timeoutMs);
  bool Fail();

  wl_display* display_;
  std::string name_;
  double seconds_;
  bool lost_ = false;
  bool timedOut_ = false;
  std::string protocolError_;
  std::string logLine_;  // libwayland's first complaint, when that is all there is to say
};

// The compositor's registry, read once for the whole opening: the globals it announced,
// kept for whichever protocol takes them, and the ones it announces or removes later,
// passed on to that protocol.
class Registry {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };
  // What a protocol hears of the globals announced or removed after the reading.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void Added(const Global& global) = 0;
    virtual void Removed(std::uint32_t name) = 0;
  };

  // The globals, in one round trip; null, with the connection's reason, when it did not
  // answer.
  static std::unique_ptr<Registry> Read(Connection& connection, std::string& why);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  wl_registry* Get() const { return registry_; }
  // Every global still announced, in the compositor's order.
  const std::vector<Global>& Globals() const { return globals_; }
  // The first global of that interface; null when none is announced.
  const Global* Find(const char* interface) const;
  // From now on, globals announced or removed go to listener too (null: to nobody).
  void Listen(Listener* listener) { listener_ = listener; }

 private:
  explicit Registry(wl_registry* registry) : registry_(registry) {}
  friend struct RegistryEvents;

  wl_registry* registry_;
  std::vector<Global> globals_;
  Listener* listener_ = nullptr;
};

}  // namespace platform::wayland
