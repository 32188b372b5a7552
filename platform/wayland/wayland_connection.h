// A connection to a Wayland compositor whose every wait is bounded (private to
// platform/wayland).
//
// libwayland-client's own waits (wl_display_roundtrip, wl_display_dispatch) block until
// the compositor answers, however long that takes. Here every wait polls the display's
// socket against a deadline of KORVANE_CONNECT_TIMEOUT seconds (default 5): a compositor
// that stops answering is given up on (TimedOut, and Lost from then on), one that goes
// away or breaks the protocol makes the connection Lost. Nothing ever blocks for good.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct wl_display;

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

}  // namespace platform::wayland
