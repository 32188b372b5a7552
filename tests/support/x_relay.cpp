#include "x_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

constexpr int kFirstNumber = 400;
constexpr int kLastNumber = 999;
constexpr char kSocketDir[] = "/tmp/.X11-unix";

// Takes a lock file left by a process that has gone (as X servers do), with its socket.
bool TakeStaleLock(const std::string& lock, const std::string& socketPath) {
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[16] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  const long pid = got > 0 ? std::strtol(text, nullptr, 10) : 0;
  if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  unlink(socketPath.c_str());
  return unlink(lock.c_str()) == 0;
}

void SetWhy(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// A listening unix socket at path; abstract puts it in Linux's abstract namespace, where
// clients look first.
int ListenAt(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void Hang(int fd) {
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// The local socket of a display name ":N" or ":N.S"; empty when it names no local display.
std::string SocketOf(const std::string& display) {
  if (display.size() < 2 || display[0] != ':') return {};
  const std::string number = display.substr(1, display.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::string(kSocketDir) + "/X" + number;
}

}  // namespace

std::unique_ptr<XRelay> XRelay::Forward(const std::string& targetDisplay, std::size_t cutAfter, std::string* why) {
  std::unique_ptr<XRelay> relay(new XRelay);
  relay->targetPath_ = SocketOf(targetDisplay);
  if (relay->targetPath_.empty()) {
    SetWhy(why, "not a local display: " + targetDisplay);
    return nullptr;
  }
  relay->cutAfter_ = cutAfter;
  if (!relay->Listen(why)) return nullptr;
  relay->thread_ = std::thread(&XRelay::Serve, relay.get());
  return relay;
}

std::unique_ptr<XRelay> XRelay::Mute(std::string* why) {
  std::unique_ptr<XRelay> relay(new XRelay);
  if (!relay->Listen(why)) return nullptr;
  relay->thread_ = std::thread(&XRelay::Serve, relay.get());
  return relay;
}

bool XRelay::Listen(std::string* why) {
  mkdir(kSocketDir, 01777);
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    // The lock file is how X servers claim a number; holding it keeps them off ours.
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string path = std::string(kSocketDir) + "/X" + std::to_string(number);
    int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lockFd < 0 && errno == EEXIST && TakeStaleLock(lock, path))
      lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lockFd < 0) continue;
    char pid[16];
    const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(lockFd, pid, static_cast<std::size_t>(length)) == length;
    close(lockFd);
    struct stat info;
    const int abstractFd = written && stat(path.c_str(), &info) != 0 ? ListenAt(path, true) : -1;
    const int fileFd = abstractFd >= 0 ? ListenAt(path, false) : -1;
    if (fileFd < 0) {
      if (abstractFd >= 0) close(abstractFd);
      unlink(lock.c_str());
      continue;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
      close(abstractFd);
      close(fileFd);
      unlink(path.c_str());
      unlink(lock.c_str());
      SetWhy(why, std::string("pipe: ") + std::strerror(errno));
      return false;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    listeners_ = {abstractFd, fileFd};
    lockPath_ = lock;
    socketPath_ = path;
    displayName_ = ":" + std::to_string(number);
    return true;
  }
  SetWhy(why, "no free display number between " + std::to_string(kFirstNumber) + " and " +
                  std::to_string(kLastNumber));
  return false;
}

void XRelay::Serve() {
  struct Link {
    int client;
    int server;  // -1 when mute
    std::size_t fromServer;
  };
  std::vector<Link> links;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeRead_, POLLIN, 0});
    for (int listener : listeners_) fds.push_back({listener, POLLIN, 0});
    for (const Link& link : links) {
      fds.push_back({link.client, POLLIN, 0});
      fds.push_back({link.server, POLLIN, 0});  // poll skips -1
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    const std::size_t polled = links.size();  // links accepted below wait for the next poll
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[1 + i].revents == 0) continue;
      const int client = accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = -1;
      if (!targetPath_.empty() && (server = ConnectTo(targetPath_)) < 0) {
        Hang(client);
        continue;
      }
      links.push_back({client, server, 0});
    }
    const std::size_t first = 1 + listeners_.size();
    std::vector<Link> kept;
    for (std::size_t i = 0; i < links.size(); ++i) {
      Link link = links[i];
      if (i >= polled) {
        kept.push_back(link);
        continue;
      }
      bool open = true;
      if (fds[first + 2 * i].revents != 0) {
        const ssize_t got = read(link.client, buffer.data(), buffer.size());
        open = got > 0 && (link.server < 0 || SendAll(link.server, buffer.data(), static_cast<std::size_t>(got)));
      }
      if (open && link.server >= 0 && fds[first + 2 * i + 1].revents != 0) {
        const ssize_t got = read(link.server, buffer.data(), buffer.size());
        if (got <= 0) {
          open = false;
        } else {
          const std::size_t pass = std::min(static_cast<std::size_t>(got), cutAfter_ - link.fromServer);
          serverBytes_ += pass;
          link.fromServer += pass;
          open = SendAll(link.client, buffer.data(), pass) && link.fromServer < cutAfter_;
        }
      }
      if (open) {
        kept.push_back(link);
      } else {
        Hang(link.client);
        Hang(link.server);
      }
    }
    links = std::move(kept);
  }
  for (const Link& link : links) {
    Hang(link.client);
    Hang(link.server);
  }
}

XRelay::~XRelay() {
  if (thread_.joinable()) {
    const char stop = 's';
    (void)!write(wakeWrite_, &stop, 1);
    thread_.join();
  }
  for (int listener : listeners_) close(listener);
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  if (!socketPath_.empty()) unlink(socketPath_.c_str());
  if (!lockPath_.empty()) unlink(lockPath_.c_str());
}

}  // namespace testsupport
