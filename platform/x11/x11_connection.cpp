// Connections owned by the X11 backends and the process-wide Xlib handlers that keep their
// errors from ending the process.
#include "x11_connection.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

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

// Waits for the server only when it has not yet answered every request sent so far (a
// round trip saved for each trap opened right after another one closed).
void Settle(Display* display) {
  if (NextRequest(display) - 1 != LastKnownRequestProcessed(display)) XSync(display, False);
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return nullptr;
  std::unique_ptr<Connection> connection(new Connection(display));
  {
    std::lock_guard<std::mutex> lock(gOursMutex);
    // Never taken out again: a backend closing must not leave another one of ours without them.
    static const bool installed = [] {
      gPreviousErrorHandler = XSetErrorHandler(&Connection::HandleXError);
      gPreviousIOErrorHandler = XSetIOErrorHandler(&Connection::HandleIOError);
      return true;
    }();
    (void)installed;
    gOurs.push_back(display);
  }
  XSetIOErrorExitHandler(display, &Connection::OnLost, connection.get());
  return connection;
}

Connection::~Connection() {
  // Still ours while closing: a server that went unnoticed shows up as an I/O error here.
  XCloseDisplay(display_);
  std::lock_guard<std::mutex> lock(gOursMutex);
  gOurs.erase(std::find(gOurs.begin(), gOurs.end(), display_));
}

int Connection::HandleXError(Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = gInnermostTrap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->errorCode_ == 0) {
        trap->errorCode_ = event->error_code;
        trap->requestCode_ = event->request_code;
      }
      return 0;
    }
  }
  if (!IsOurs(display)) return gPreviousErrorHandler != nullptr ? gPreviousErrorHandler(display, event) : 0;
  // Outside a trap: say so and carry on.
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "X11: %s (request %d.%d, resource 0x%lx)\n", text, event->request_code,
               event->minor_code, event->resourceid);
  return 0;
}

int Connection::HandleIOError(Display* display) {
  // Returning lets Xlib go on to the connection's exit handler (OnLost for ours) instead of
  // exiting.
  if (IsOurs(display)) return 0;
  return gPreviousIOErrorHandler != nullptr ? gPreviousIOErrorHandler(display) : 0;
}

void Connection::OnLost(Display* display, void* self) {
  auto* connection = static_cast<Connection*>(self);
  if (!connection->lost_) std::fprintf(stderr, "X11: connection to display \"%s\" lost\n", DisplayString(display));
  connection->lost_ = true;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(gInnermostTrap) {
  Settle(display_);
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
