// Connections owned by the X11 backends and the process-wide Xlib handlers that keep their
// errors from ending the process.
#include "x11_connection.h"

#include "platform/platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Last: it defines min and max as macros. Only the Display's output buffer is used from it.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform::x11 {
namespace {

// Our open connections; the handlers below treat every other connection as someone else's.
std::mutex gOursMutex;
std::vector<Display*> gOurs;
XErrorHandler gPreviousErrorHandler = nullptr;
XIOErrorHandler gPreviousIOErrorHandler = nullptr;

// The innermost trap; each trap links to the one it was opened inside.
ErrorTrap* gInnermostTrap = nullptr;

bool IsOurs(Display* display) {
  std::lock_guard<std::mutex> lock(gOursMutex);
  return std::find(gOurs.begin(), gOurs.end(), display) != gOurs.end();
}

// KORVANE_CONNECT_TIMEOUT's seconds; the programs refuse other values before they open
// anything, so the default serves other callers.
double ConnectSeconds() { return platform::ConnectTimeoutSeconds().value_or(kDefaultConnectSeconds); }

// XOpenDisplay without setting up XKB, two waits that nothing here needs: the backends
// read no keys. Xlib reads the switch only while it opens a display, and other displays
// of the process open with XKB as before.
Display* OpenWithoutKeyboardExtension(const char* name) {
  static std::mutex opening;
  std::lock_guard<std::mutex> lock(opening);
  XkbIgnoreExtension(True);
  Display* display = XOpenDisplay(name);
  XkbIgnoreExtension(False);
  return display;
}

// The first use of RandR, made while opening. An extension library's first call sets it
// up with three waits (the extension, then libXext's generic events and their version),
// none of which survives a connection that breaks meanwhile and an I/O error handler that
// returns: Xlib then hands back an answer it never read, and libXext frees its record of
// the display, writes into it, and frees it again when the display closes. On the opening
// thread a break never returns into them (see HandleIOError) and the display is given up
// on; afterwards RandR's calls answer from what was set up here.
void SetUpRandr(Display* display) {
  // XCB keeps its own knowledge of extensions: asked now, its answer comes with Xlib's.
  xcb_prefetch_extension_data(XGetXCBConnection(display), &xcb_randr_id);
  int eventBase = 0;
  int errorBase = 0;
  XRRQueryExtension(display, &eventBase, &errorBase);
}

// libxcb writes to the server's socket without asking the kernel to spare it SIGPIPE, so a
// request sent just after the server went away would end the process before Xlib saw the
// loss. Left alone when the program already handles the signal itself.
void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

// An XOpenDisplay that a helper thread runs while the caller waits for it with a bound.
struct PendingOpen {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  bool broken = false;  // the connection broke while Xlib was opening it
  Display* display = nullptr;
};

// The open under way on this thread: a connection that breaks while Xlib opens it is ours
// before Xlib has handed it over.
thread_local PendingOpen* tOpening = nullptr;

// XOpenDisplay, given up on after seconds; timedOut says whether it was.
//
// Xlib has no bound of its own: it waits inside libxcb until the server has sent its whole
// setup reply (and answered the two requests XOpenDisplay makes next), so a server that
// accepts and never answers holds it for ever. A probe of the socket first would not help,
// as a server can answer a probe and still stall the real connection; a signal cannot
// break the wait either, since libxcb retries an interrupted read. So the open runs on a
// helper thread. On a timeout the helper is abandoned, still blocked: every caller then
// gives up on the display and the process ends. Should the server answer later after all,
// the helper closes what it opened.
Display* OpenWithin(const char* displayName, double seconds, bool& timedOut, bool& broken) {
  // Xlib used from two threads must be set up for it first; libX11 1.8 and later do this
  // themselves, and a second call changes nothing.
  XInitThreads();
  auto pending = std::make_shared<PendingOpen>();
  const std::string name = displayName;  // the caller's string may be gone before the helper is
  try {
    std::thread([pending, name] {
      tOpening = pending.get();
      Display* display = OpenWithoutKeyboardExtension(name.c_str());
      if (display != nullptr) SetUpRandr(display);
      tOpening = nullptr;
      std::unique_lock<std::mutex> lock(pending->mutex);
      if (pending->abandoned) {
        lock.unlock();
        if (display != nullptr) XCloseDisplay(display);
        return;
      }
      pending->display = display;
      pending->done = true;
      pending->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: wait without a bound.
    Display* display = OpenWithoutKeyboardExtension(displayName);
    if (display != nullptr) SetUpRandr(display);
    return display;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->finished.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pending->done; })) {
    pending->abandoned = true;
    timedOut = true;
    return nullptr;
  }
  broken = pending->broken;
  return pending->display;
}

// False when the name asks for a screen that is not a number, such as ":0.-1": Xlib would
// open it and give every later call a screen that does not exist.
bool ScreenPartIsANumber(const std::string& name) {
  const std::size_t colon = name.rfind(':');
  const std::size_t dot = name.find('.', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dot == std::string::npos) return true;
  const std::string screen = name.substr(dot + 1);
  return !screen.empty() && screen.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool BrokenAfterXcb(Display* display) {
  if (!xcb_connection_has_error(XGetXCBConnection(display))) return false;
  XEventsQueued(display, QueuedAfterReading);
  return true;
}

void AnsweredThroughXcb(Display* display, unsigned int sequence) {
  // Xlib's serials carry the XCB sequence number in their low 32 bits.
  const unsigned long last = NextRequest(display) - 1;
  const unsigned long answered = last - static_cast<unsigned int>(static_cast<unsigned int>(last) - sequence);
  if (answered > display->last_request_read && answered <= last) display->last_request_read = answered;
}

void Settle(Display* display) {
  if (NextRequest(display) - 1 != LastKnownRequestProcessed(display)) XSync(display, False);
}

std::unique_ptr<Connection> Connection::Open(const char* displayName, std::string* why) {
  // Resolved here, as XOpenDisplay would, so that the helper never reads the environment.
  if (displayName == nullptr || *displayName == '\0') displayName = std::getenv("DISPLAY");
  if (displayName == nullptr || !ScreenPartIsANumber(displayName)) return nullptr;
  const double seconds = ConnectSeconds();
  {
    // Before opening: a connection that breaks while Xlib opens it must not meet Xlib's
    // default handler, which prints its own lines and ends the process.
    std::lock_guard<std::mutex> lock(gOursMutex);
    // Never taken out again: a backend closing must not leave another one of ours without them.
    static const bool installed = [] {
      XInitThreads();  // before any other Xlib call: the open runs on a helper thread
      gPreviousErrorHandler = XSetErrorHandler(&Connection::HandleXError);
      gPreviousIOErrorHandler = XSetIOErrorHandler(&Connection::HandleIOError);
      IgnoreBrokenPipes();
      return true;
    }();
    (void)installed;
  }
  bool timedOut = false;
  bool broken = false;
  Display* display = OpenWithin(displayName, seconds, timedOut, broken);
  if (broken && why != nullptr) *why = std::string("lost the connection to display '") + displayName + "'";
  if (timedOut && why != nullptr) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", seconds);
    *why = std::string("X11: display \"") + displayName + "\" did not answer within " + bound + " s";
  }
  if (display == nullptr) return nullptr;
  if (DefaultScreen(display) < 0 || DefaultScreen(display) >= ScreenCount(display)) {
    XCloseDisplay(display);
    return nullptr;
  }
  std::unique_ptr<Connection> connection(new Connection(display));
  {
    std::lock_guard<std::mutex> lock(gOursMutex);
    gOurs.push_back(display);
  }
  XSetIOErrorExitHandler(display, &Connection::OnLost, connection.get());
  connection->Watch(seconds);
  return connection;
}

void Connection::Watch(double seconds) {
  seconds_ = seconds;
  const int fd = ConnectionNumber(display_);
  const auto bound = std::chrono::duration<double>(seconds);
  const auto tick = std::chrono::duration<double>(std::clamp(seconds / 4, 0.001, 0.25));
  try {
    watchdog_ = std::thread([this, fd, bound, tick] {
      // Xlib's serials, read while the window system's thread may change them: a stale
      // reading only delays the verdict by a tick.
      auto serials = [this] {
        return std::make_pair(__atomic_load_n(&display_->request, __ATOMIC_RELAXED),
                              __atomic_load_n(&display_->last_request_read, __ATOMIC_RELAXED));
      };
      auto seen = serials();
      auto since = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(watchMutex_);
      while (!watchStop_.wait_for(lock, tick, [this] { return stopWatching_; })) {
        const auto now = std::chrono::steady_clock::now();
        const auto serialsNow = serials();
        pollfd pending{fd, POLLIN, 0};
        // Something unanswered, nothing arrived, no progress: the server owes us.
        const bool owed = serialsNow.first != serialsNow.second && poll(&pending, 1, 0) == 0;
        if (!owed || serialsNow != seen) {
          seen = serialsNow;
          since = now;
          continue;
        }
        if (now - since >= bound) {
          timedOut_ = true;
          shutdown(fd, SHUT_RDWR);
          return;
        }
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the waits go without a bound, as Xlib's own do.
  }
}

std::string Connection::WhyLost() const {
  if (timedOut_) return std::string("X11: timed out waiting for display '") + DisplayString(display_) + "'";
  return "X11: the connection to the display was lost";
}

void Connection::StopWatching() {
  if (!watchdog_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    stopWatching_ = true;
  }
  watchStop_.notify_all();
  watchdog_.join();
}

void Connection::ResumeWatching() {
  if (watchdog_.joinable() || seconds_ <= 0 || lost_) return;
  stopWatching_ = false;
  Watch(seconds_);
}

Connection::Connection(Display* display) : display_(display) {
  // Xlib holds its buffer after the requests of its own opening.
  if (display->bufmax != display->buffer) bufferEnd_ = display->bufmax;
}

Connection::~Connection() {
  // Still ours while closing: a server that went unnoticed shows up as an I/O error here.
  // Quietly: what the owners asked of it was answered before they let it go, and a server
  // gone during the goodbye changes none of it.
  closing_ = true;
  // The last wait, still bounded; Xlib's own at closing would not be, so it is spared one.
  if (!lost_) XSync(display_, False);
  StopWatching();
  display_->flags = display_->flags | XlibDisplayIOError;
  XCloseDisplay(display_);
  std::lock_guard<std::mutex> lock(gOursMutex);
  gOurs.erase(std::find(gOurs.begin(), gOurs.end(), display_));
}

int Connection::Listen(Listener listener) {
  listeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}

void Connection::StopListening(int id) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const auto& entry) { return entry.first == id; }),
                   listeners_.end());
}

bool Connection::Offer(const XEvent& event) {
  for (const auto& entry : listeners_) {
    if (entry.second(event)) return true;
  }
  return false;
}

int Connection::HandleXError(Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = gInnermostTrap; trap != nullptr; trap = trap->outer_) {
    // A request sent before the trap opened is not the trap's.
    if (trap->display_ == display && event->serial >= trap->firstRequest_) {
      if (trap->errorCode_ == 0) {
        trap->errorCode_ = event->error_code;
        trap->requestCode_ = event->request_code;
        trap->errorSerial_ = event->serial;
      }
      return 0;
    }
  }
  if (!IsOurs(display)) return gPreviousErrorHandler != nullptr ? gPreviousErrorHandler(display, event) : 0;
  // Outside a trap nobody waits for the answer: the request had no effect, and a backend
  // never prints; what must be known runs inside a trap.
  return 0;
}

int Connection::HandleIOError(Display* display) {
  if (PendingOpen* pending = tOpening) {
    // Xlib ends the process once this returns, as the connection has no exit handler of
    // ours yet: the helper stays here instead, and its caller gives up on the display.
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->broken = true;
      pending->done = true;
      pending->finished.notify_all();
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // Returning lets Xlib go on to the connection's exit handler (OnLost for ours) instead of
  // exiting.
  if (IsOurs(display)) return 0;
  return gPreviousIOErrorHandler != nullptr ? gPreviousIOErrorHandler(display) : 0;
}

void Connection::OnLost(Display* display, void* self) {
  auto* connection = static_cast<Connection*>(self);
  // Xlib takes its output buffer back from XCB only on a live connection; lost while XCB
  // held it, every later request (Xlib's own while closing, too) would be refused with a
  // line on stderr. Given back, they are dropped quietly, as after any other loss.
  if (display->bufmax == display->buffer && connection->bufferEnd_ != nullptr) {
    display->bufptr = display->buffer;
    display->bufmax = connection->bufferEnd_;
  }
  // Said by the caller, who asks Lost(): a backend never prints.
  connection->lost_ = true;
}

ErrorTrap::ErrorTrap(Display* display)
    : display_(display), outer_(gInnermostTrap), firstRequest_(NextRequest(display)) {
  gInnermostTrap = this;
}

ErrorTrap::~ErrorTrap() {
  Settle(display_);
  gInnermostTrap = outer_;
}

int ErrorTrap::Sync() {
  XSync(display_, False);
  return errorCode_;
}

std::string ErrorTrap::Check() {
  if (Sync() == 0) return {};
  char text[256] = {};
  XGetErrorText(display_, errorCode_, text, sizeof text);
  return std::string(text) + " (request " + std::to_string(requestCode_) + ")";
}

}  // namespace platform::x11
