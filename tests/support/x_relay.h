// A display of its own for tests of a server that misbehaves: a free local display number
// whose socket either forwards every connection to a real server and cuts it after a
// given number of bytes from the server, or accepts connections and never says a word.
// A thread of the test process serves it until the object goes away.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class XRelay {
 public:
  static constexpr std::size_t kNoCut = std::numeric_limits<std::size_t>::max();

  // Forwards each connection to targetDisplay (":N", a server on this machine). Once a
  // connection has passed cutAfter bytes from the server to its client, both ends are
  // closed at once, in the middle of whatever the server was saying. Null and *why when
  // it cannot start.
  static std::unique_ptr<XRelay> Forward(const std::string& targetDisplay, std::size_t cutAfter,
                                         std::string* why = nullptr);
  // Accepts every connection and never sends a byte.
  static std::unique_ptr<XRelay> Mute(std::string* why = nullptr);

  XRelay(const XRelay&) = delete;
  XRelay& operator=(const XRelay&) = delete;
  // Stops serving, closes every connection and takes the display's socket and lock away.
  ~XRelay();

  // The display name clients connect to, e.g. ":412".
  const std::string& DisplayName() const { return displayName_; }
  // Bytes passed from the server to clients so far, over every connection. Counted before
  // they are passed on: a client that has read an answer sees it counted.
  std::size_t ServerBytes() const { return serverBytes_.load(); }

 private:
  XRelay() = default;
  // Takes a free display number and listens on its sockets.
  bool Listen(std::string* why);
  void Serve();

  std::string displayName_;
  std::string socketPath_;
  std::string lockPath_;
  std::string targetPath_;  // empty: mute
  std::size_t cutAfter_ = kNoCut;
  std::vector<int> listeners_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<std::size_t> serverBytes_{0};
  std::thread thread_;
};

}  // namespace testsupport
