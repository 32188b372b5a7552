// A fake Wayland compositor for tests: libwayland-server on a socket of its own in a
// private runtime folder, served from a thread of the test process. It offers wl_display
// alone; protocol modules (fake_wlr_output.h) add their globals to it. A client in the
// test process or a child process reaches it with WAYLAND_DISPLAY set to SocketPath().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "test_files.h"

struct wl_display;
struct wl_client;
struct wl_event_source;
struct wl_protocol_logger;

namespace testsupport {

class FakeCompositor {
 public:
  // Starts serving; null, with why, when it cannot.
  static std::unique_ptr<FakeCompositor> Start(std::string* why = nullptr);
  // Stops serving and closes every client's connection.
  ~FakeCompositor();
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The socket's absolute path: WAYLAND_DISPLAY takes it as it is.
  const std::string& SocketPath() const { return socket_; }
  // Only on the compositor's thread (inside Run, or a protocol module's handlers).
  wl_display* Display() const { return display_; }

  // Runs work on the compositor's thread, sends what it queued, and returns once done.
  void Run(const std::function<void()>& work);
  // The compositor goes away, as a crash would: every connection and the socket close.
  void Stop();

  // Only on the compositor's thread: waits until what is queued for client is on its
  // socket. libwayland-server's buffer for a client is small and drops a client that
  // overflows it: a module sending thousands of events sends them a part at a time.
  static void Drain(wl_client* client);

  // How many waits for the compositor its clients made so far: each request that asks
  // for an answer the client waits on (wl_display.sync, a global bound, and what a
  // module declares with CountsAsWait), a sync sent right behind such a request by the
  // same client being part of that wait.
  int Waits();
  // How many times requests named "interface.request" arrived.
  int Requests(const std::string& name);
  // Declares a request ("interface.request") answered by an event the client waits for.
  void CountsAsWait(const std::string& name);

 private:
  FakeCompositor() = default;
  void Serve();

  TemporaryFolder folder_;
  std::string socket_;
  wl_display* display_ = nullptr;
  int wake_ = -1;  // eventfd: work is queued, or stop
  wl_event_source* wakeSource_ = nullptr;
  wl_protocol_logger* logger_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::function<void()> work_;
  bool workDone_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  std::map<std::string, int> requests_;
  std::map<std::string, bool> waitRequests_;
  std::map<wl_client*, std::string> lastRequest_;
  int waits_ = 0;
  std::condition_variable changed_;
  friend struct FakeCompositorLogger;
};

}  // namespace testsupport
