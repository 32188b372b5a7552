/*
 * Runs a dbus-daemon as a child process and learns its address through a pipe: the daemon writes
 * one line to the descriptor it was given, and ReadLineFrom waits for that line. The pid is the
 * state that the other methods go by: 0 means there is no daemon to signal or wait for, so Kill
 * may be repeated and the destructor can call it after a test already has.
 */
#include "session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"

namespace testsupport {
namespace {

constexpr int kAddressFd = 3;
constexpr std::chrono::seconds kStartTimeout{60};

}  // namespace

std::optional<std::string> ReadLineFrom(int fd, std::chrono::seconds within) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Worked out anew on each turn, so the limit holds for the whole line and neither a slow
    // writer nor an interrupted poll extends it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    // One byte at a time, so that nothing after the newline is taken from the descriptor.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::Start(std::string* why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (why) *why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  SpawnOptions options;
  options.outputPath = "/dev/null";
  options.passFd = fds[1];
  options.passAs = kAddressFd;
  std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus);
  bus->pid_ = SpawnBackground(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(kAddressFd)}, options,
      why);
  // With this copy of the writing end open, a daemon that exits early would never show as end of
  // file, and the read below would last its full 60 seconds.
  close(fds[1]);
  if (bus->pid_ < 0) {
    bus->pid_ = 0;
    close(fds[0]);
    return nullptr;
  }
  // The daemon prints its address once it listens.
  const std::optional<std::string> address = ReadLineFrom(fds[0], kStartTimeout);
  close(fds[0]);
  // Returning here destroys bus, which kills and reaps the daemon.
  if (!address || address->empty()) {
    if (why) *why = "dbus-daemon --session printed no address";
    return nullptr;
  }
  bus->address_ = *address;
  return bus;
}

void PrivateSessionBus::Kill() {
  if (pid_ <= 0) return;
  // SIGKILL also ends a daemon that Freeze has stopped; the wait then leaves no zombie.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

void PrivateSessionBus::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

PrivateSessionBus::~PrivateSessionBus() { Kill(); }

}  // namespace testsupport
