// Connections to X servers owned by the X11 backends, and their error handling (private to
// platform/x11).
//
// Xlib reports protocol errors and broken connections to process-wide handlers whose
// defaults print a line and exit. Every backend opens its connection here, so that:
// - the handlers are installed once, with the first connection, and stay installed for the
//   life of the process; errors on connections that are not ours go on to the handlers that
//   were there before, so other Xlib users in the process see no change;
// - an X error on one of our connections goes to the innermost ErrorTrap of that connection,
//   or, outside any trap, is ignored (a backend never prints);
// - a broken connection marks the Connection lost, which its users report; the process
//   goes on, and every later request on that connection does nothing.
// The backends and their handlers run on one thread: the window system's. Only the wait
// for a new connection runs on a helper thread, so that it can be bounded (see Open).
#pragma once

#include <X11/Xlib.h>

#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::x11 {

// How long Connection::Open waits for a server to complete a connection, in seconds, when
// KORVANE_CONNECT_TIMEOUT does not hold a valid number.
constexpr double kDefaultConnectSeconds = platform::kDefaultConnectSeconds;

class Connection {
 public:
  // Opens displayName (null: $DISPLAY); null when no server answers there. A server that
  // accepts the connection but has not completed it after KORVANE_CONNECT_TIMEOUT seconds
  // (default kDefaultConnectSeconds) is given up on, and why, when given, gets one line
  // saying so; otherwise why is left alone.
  static std::unique_ptr<Connection> Open(const char* displayName, std::string* why = nullptr);
  // Closes the connection, lost or not.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* Get() const { return display_; }
  // True once the server has gone away, or stopped answering (TimedOut).
  bool Lost() const { return lost_; }
  // True when the connection was given up on because the server owed an answer for longer
  // than KORVANE_CONNECT_TIMEOUT: every wait for the server has that bound, so that a server
  // that stops answering (even while our grab holds everyone else) cannot hold the process.
  bool TimedOut() const { return timedOut_; }
  // One line on why nothing more can be asked of the display, once Lost().
  std::string WhyLost() const;

  // One connection serves the display backend and the window services of a process: the
  // window services pump the event queue, and hand every event they take to the listeners
  // first, so that the display backend still hears of the RandR changes it listens for.
  // A listener takes an event by returning true.
  using Listener = std::function<bool(const XEvent&)>;
  int Listen(Listener listener);
  void StopListening(int id);
  // True when a listener took the event.
  bool Offer(const XEvent& event);

  // For a wait on the socket with nothing unanswered (a watch for change events): the
  // watchdog has nothing to time then, and is stopped so that it wakes nobody until
  // ResumeWatching starts it again.
  void PauseWatching() { StopWatching(); }
  void ResumeWatching();

 private:
  explicit Connection(Display* display);
  // The watchdog: once the server has owed an answer for seconds without a byte arriving,
  // it shuts the socket down, so that the wait ends through Xlib's I/O error path.
  void Watch(double seconds);
  void StopWatching();
  // The process-wide handlers, installed by the first Open.
  static int HandleXError(Display* display, XErrorEvent* event);
  static int HandleIOError(Display* display);
  // Xlib calls this once the connection breaks, after HandleIOError has returned.
  static void OnLost(Display* display, void* self);

  Display* display_;
  // The end of Xlib's output buffer, which Xlib lends to XCB while XCB requests are under way.
  char* bufferEnd_ = nullptr;
  bool lost_ = false;
  bool closing_ = false;
  double seconds_ = 0;
  std::atomic<bool> timedOut_{false};
  std::mutex watchMutex_;
  std::condition_variable watchStop_;
  bool stopWatching_ = false;
  std::thread watchdog_;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextListener_ = 1;
};

// After answers taken through XCB (XGetXCBConnection): true when the connection broke
// meanwhile, which Xlib is then made to learn at once, so that it reports the loss as
// for its own requests and writes nothing more to the connection.
bool BrokenAfterXcb(Display* display);

// After a reply taken through XCB to the request of that XCB sequence number, sent before
// Xlib's last request: Xlib learns that the server has answered up to there, as it would
// have from a reply of its own, so that Settle does not wait for it again.
void AnsweredThroughXcb(Display* display, unsigned int sequence);

// Waits until the server has processed every request sent so far, as XSync does, but
// only when one is still unanswered: after a reply there is nothing to wait for.
void Settle(Display* display);

// Collects the X errors of one connection while a sequence of requests that the server may
// refuse runs (a mode switch, a window's creation), so that a BadMatch or BadValue becomes a
// result instead of a line on stderr. Traps nest; an error goes to the innermost trap of its
// connection. The connection must come from Connection::Open.
class ErrorTrap {
 public:
  // Traps the errors of requests sent from now on; those of earlier requests, whenever
  // they come, go where they would have gone without it. Opening costs no wait.
  explicit ErrorTrap(Display* display);
  // Settles the trapped requests, so that none of their errors outlives the trap.
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to process every request so far; the first trapped error code (0: none).
  int Sync();
  // Like Sync, as text: "" when nothing failed, else the error's text and its request code.
  std::string Check();
  // The first trapped error code so far, without waiting: complete for every request up to
  // one whose reply has come, since the server answers in order.
  int ErrorSoFar() const { return errorCode_; }
  // The serial of the request that failed first (0: none so far).
  unsigned long ErrorSerial() const { return errorSerial_; }

 private:
  friend class Connection;  // its error handler fills the traps

  Display* display_;
  ErrorTrap* outer_;
  unsigned long firstRequest_;  // the serial of the first request trapped
  int errorCode_ = 0;
  int requestCode_ = 0;
  unsigned long errorSerial_ = 0;
};

}  // namespace platform::x11
