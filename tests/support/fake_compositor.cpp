/*
 * Runs a Wayland server on a thread of its own, so that a test can count what clients ask and act
 * as their compositor. Start prepares the display, socket, request logger and wake-up descriptor
 * before the thread begins. After that the test thread hands over work with Run and ends the loop
 * with Stop, both by writing to an eventfd the loop watches. One mutex guards the counters and the
 * hand-over flags, and a condition variable tells Run that its work is done or the loop has ended.
 */
#include "fake_compositor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

// Counts the requests the clients send, and the waits they make.
struct FakeCompositorLogger {
  static void Log(void* data, wl_protocol_logger_type type, const wl_protocol_logger_message* message) {
    if (type != WL_PROTOCOL_LOGGER_REQUEST) return;
    auto* self = static_cast<FakeCompositor*>(data);
    const std::string name = std::string(wl_resource_get_class(message->resource)) + "." + message->message->name;
    wl_client* client = wl_resource_get_client(message->resource);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->requests_[name];
    std::string& last = self->lastRequest_[client];
    const bool waits = name == "wl_display.sync" || name == "wl_registry.bind" || self->waitRequests_.count(name) > 0;
    // A sync straight after a request marked with CountsAsWait belongs to the same wait. Marked
    // request, sync, sync gives 2: the request counts, the first sync does not, the second does.
    // The last request is kept per client, so clients do not disturb each other's sequence.
    const bool behindAWait = name == "wl_display.sync" && last != "wl_display.sync" && self->waitRequests_.count(last) > 0;
    if (waits && !behindAWait) ++self->waits_;
    last = name;
  }
};

std::unique_ptr<FakeCompositor> FakeCompositor::Start(std::string* why) {
  std::unique_ptr<FakeCompositor> compositor(new FakeCompositor());
  compositor->socket_ = compositor->folder_.Path() + "/wayland-fake";
  compositor->display_ = wl_display_create();
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero: Linux has 108 bytes here, so 107 characters fit and
  // 108 are refused.
  if (compositor->display_ == nullptr || listening < 0 || compositor->socket_.size() >= sizeof address.sun_path) {
    if (why) *why = "cannot make a Wayland display or socket";
    if (listening >= 0) close(listening);
    return nullptr;
  }
  std::strcpy(address.sun_path, compositor->socket_.c_str());
  // Listening begins before the thread does, so a client may connect as soon as Start returns and
  // waits in the queue until served. Once added, the socket belongs to the display; before that it
  // is closed here.
  if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listening, 16) != 0 ||
      wl_display_add_socket_fd(compositor->display_, listening) != 0) {
    if (why) *why = "cannot listen on " + compositor->socket_ + ": " + std::strerror(errno);
    close(listening);
    return nullptr;
  }
  compositor->logger_ = wl_display_add_protocol_logger(compositor->display_, &FakeCompositorLogger::Log, compositor.get());
  compositor->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  compositor->wakeSource_ = wl_event_loop_add_fd(
      wl_display_get_event_loop(compositor->display_), compositor->wake_, WL_EVENT_READABLE,
      [](int fd, uint32_t, void* data) {
        uint64_t count;
        // The first read takes the whole count and the second fails because the descriptor is
        // non-blocking. Left unread, it would wake the loop again and again.
        while (read(fd, &count, sizeof count) > 0) {
        }
        auto* self = static_cast<FakeCompositor*>(data);
        std::unique_lock<std::mutex> lock(self->mutex_);
        // Stopping comes before waiting work; a Run caught by it is released when Serve sets
        // stopped_.
        if (self->stopping_) {
          wl_display_terminate(self->display_);
          return 0;
        }
        // The lock is released while the work runs, since work that calls Waits or Requests would
        // otherwise block on it. workDone_ keeps a further wake-up from running the same work
        // twice.
        if (self->work_ && !self->workDone_) {
          auto work = self->work_;
          lock.unlock();
          work();
          // Flushed before Run is released, so events the work queued do not wait for the loop's
          // next turn.
          wl_display_flush_clients(self->display_);
          lock.lock();
          self->workDone_ = true;
          self->changed_.notify_all();
        }
        return 0;
      },
      compositor.get());
  // Started last, as the thread uses everything set up above. The raw pointer stays valid because
  // the destructor joins the thread.
  compositor->thread_ = std::thread([raw = compositor.get()] { raw->Serve(); });
  return compositor;
}

void FakeCompositor::Serve() {
  wl_display_run(display_);
  // Gone as a crashed compositor is: every client sees its connection close.
  wl_display_destroy_clients(display_);
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

// Work must not call Run itself: it would wait for the very thread it occupies. There is one slot,
// so callers must take turns. After the loop has ended, the work is not run.
void FakeCompositor::Run(const std::function<void()>& work) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) return;
  work_ = work;
  workDone_ = false;
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  changed_.wait(lock, [&] { return workDone_ || stopped_; });
  work_ = nullptr;
}

// The socket still writable right after a flush means the flush sent everything; twice
// in a row, to be sure.
void FakeCompositor::Drain(wl_client* client) {
  const int fd = wl_client_get_fd(client);
  for (int settled = 0; settled < 2;) {
    wl_client_flush(client);
    pollfd socket{fd, POLLOUT, 0};
    if (poll(&socket, 1, 0) == 1 && (socket.revents & POLLOUT) != 0) {
      ++settled;
      continue;
    }
    settled = 0;
    // A full socket starts the count again and gets up to ten seconds to make room; a timeout,
    // error or hang-up ends the attempt.
    if (poll(&socket, 1, 10000) <= 0 || (socket.revents & (POLLERR | POLLHUP)) != 0) return;
  }
}

void FakeCompositor::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  // Joined without the mutex, which the server thread needs in order to finish.
  if (thread_.joinable()) thread_.join();
}

FakeCompositor::~FakeCompositor() {
  Stop();
  // The source and logger hang on the display, so they go before it. The null checks also let
  // Start drop a half-built object.
  if (wakeSource_ != nullptr) wl_event_source_remove(wakeSource_);
  if (logger_ != nullptr) wl_protocol_logger_destroy(logger_);
  if (display_ != nullptr) wl_display_destroy(display_);
  if (wake_ >= 0) close(wake_);
}

int FakeCompositor::Waits() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

int FakeCompositor::Requests(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = requests_.find(name);
  return found == requests_.end() ? 0 : found->second;
}

// Affects only requests logged afterwards; the key's presence is what counts, not its value.
void FakeCompositor::CountsAsWait(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitRequests_[name] = true;
}

}  // namespace testsupport
