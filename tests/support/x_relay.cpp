#include "x_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <list>
#include <thread>
#include <tuple>

namespace testsupport {
namespace {

// Display numbers the relay tries; far above what test servers are given first.
constexpr int kFirstDisplay = 400;
constexpr int kLastDisplay = 999;

std::string SocketName(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }

// Binds or connects a Unix socket by name; abstract (leading NUL) when asked, as libxcb
// tries first on Linux.
sockaddr_un Address(const std::string& name, bool abstract, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
  return address;
}

int ConnectTo(const std::string& name) {
  for (bool abstract : {true, false}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t length = 0;
    const sockaddr_un address = Address(name, abstract, length);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    close(fd);
  }
  return -1;
}

// Writes everything; false when the other end has gone.
bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t Padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One client and its own connection to the server (none when the relay is mute).
struct Link {
  int client = -1;
  int server = -1;
  std::size_t fromServer = 0;
  bool setupSent = false;
  bool bigEndian = false;
  std::vector<std::uint8_t> pending;  // from the client, not yet a whole request
  // The client has sent requests since the last reply it was given.
  bool clientAhead = false;
  // Where the server's stream stands: the set-up answer first, then 32-byte messages,
  // replies and generic events longer by their length field.
  bool setupAnswered = false;
  std::vector<std::uint8_t> head;  // the start of a message, up to its length field
  std::size_t rest = 0;            // bytes of the current message still to come
  // The server's bytes held back, each piece with the time it may go on.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<std::uint8_t>>> held;
  // For a reply filter: the requests sent and not yet answered (sequence number, major and
  // minor opcode), and the server's bytes short of a whole message.
  bool trackRequests = false;
  std::uint16_t sequence = 0;
  std::deque<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>> asked;
  bool setupRewritten = false;
  std::vector<std::uint8_t> unsent;

  ~Link() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }

  // Sends on every whole request the client has written so far; false when the server is gone.
  // The client wrote a request the relay cuts after.
  bool cutDue = false;

  bool Forward(const XRequestFilter& filter, const XRequestPicker& cutAfterWriteOf) {
    if (server < 0) {  // mute: heard and forgotten
      pending.clear();
      return true;
    }
    for (;;) {
      std::size_t size = 0;
      if (!setupSent) {
        // Connection set-up: byte order, protocol version, then the authorisation name and data.
        if (pending.size() < 12) return true;
        bigEndian = pending[0] == 'B';
        size = 12 + Padded(RequestField(pending, 6, 2, bigEndian)) + Padded(RequestField(pending, 8, 2, bigEndian));
      } else {
        if (pending.size() < 4) return true;
        size = std::size_t{RequestField(pending, 2, 2, bigEndian)} * 4;
        if (size == 0) {  // BIG-REQUESTS: the length follows in 32 bits
          if (pending.size() < 8) return true;
          size = std::size_t{RequestField(pending, 4, 4, bigEndian)} * 4;
        }
        if (size < 4) size = pending.size();  // not a request we can parse: pass it on as it is
      }
      if (pending.size() < size) return true;
      std::vector<std::uint8_t> request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
      if (setupSent && filter) filter(request, bigEndian);
      if (setupSent && trackRequests) asked.emplace_back(++sequence, request[0], request.size() > 1 ? request[1] : 0);
      if (setupSent && cutAfterWriteOf && cutAfterWriteOf(request, bigEndian)) cutDue = true;
      setupSent = true;
      clientAhead = true;
      if (!SendAll(server, request.data(), request.size())) return false;
    }
  }

  // Walks the server's bytes message by message; calls onReply for each reply and for the
  // set-up answer, with whether the client was waiting for it.
  template <typename OnReply>
  void Count(const std::uint8_t* data, std::size_t size, OnReply onReply) {
    while (size > 0) {
      if (rest > 0) {
        const std::size_t skip = std::min(rest, size);
        rest -= skip;
        data += skip;
        size -= skip;
        continue;
      }
      const std::size_t take = std::min<std::size_t>(8 - head.size(), size);
      head.insert(head.end(), data, data + take);
      data += take;
      size -= take;
      if (head.size() < 8) return;
      std::size_t length = 32;
      bool reply = false;
      if (!setupAnswered) {
        length = 8 + std::size_t{RequestField(head, 6, 2, bigEndian)} * 4;
        setupAnswered = true;
        reply = true;
      } else {
        const std::uint8_t type = head[0] & 0x7F;
        if (type == 1 || type == 35) length += std::size_t{RequestField(head, 4, 4, bigEndian)} * 4;
        reply = type == 1;
      }
      rest = length - 8;
      head.clear();
      if (reply) {
        onReply(clientAhead);
        clientAhead = false;
      }
    }
  }

  // Takes the server's bytes and gives back the whole messages among them so far, each
  // reply passed through filter with the request it answers.
  std::vector<std::uint8_t> Rewrite(const std::uint8_t* data, std::size_t size, const XReplyFilter& filter) {
    unsent.insert(unsent.end(), data, data + size);
    std::vector<std::uint8_t> whole;
    std::size_t at = 0;
    for (;;) {
      const std::size_t left = unsent.size() - at;
      if (left < (setupRewritten ? 32 : 8)) break;
      const auto start = unsent.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<std::uint8_t> head(start, start + 8);
      // The set-up answer, then 32-byte messages, replies and generic events longer by their length.
      std::size_t length = 8 + std::size_t{RequestField(head, 6, 2, bigEndian)} * 4;
      if (setupRewritten) {
        const std::uint8_t type = head[0] & 0x7F;
        length = 32;
        if (type == 1 || type == 35) length += std::size_t{RequestField(head, 4, 4, bigEndian)} * 4;
      }
      if (left < length) break;
      std::vector<std::uint8_t> message(start, start + static_cast<std::ptrdiff_t>(length));
      at += length;
      if (setupRewritten && message[0] == 1) {
        const auto answered = static_cast<std::uint16_t>(RequestField(message, 2, 2, bigEndian));
        while (!asked.empty() && std::get<0>(asked.front()) != answered) asked.pop_front();
        if (!asked.empty()) filter(message, std::get<1>(asked.front()), std::get<2>(asked.front()), bigEndian);
      }
      setupRewritten = true;
      whole.insert(whole.end(), message.begin(), message.end());
    }
    unsent.erase(unsent.begin(), unsent.begin() + static_cast<std::ptrdiff_t>(at));
    return whole;
  }

  // Passes on the held pieces whose time has come; false when the client is gone.
  bool Release(std::chrono::steady_clock::time_point now) {
    while (!held.empty() && held.front().first <= now) {
      if (!SendAll(client, held.front().second.data(), held.front().second.size())) return false;
      held.pop_front();
    }
    return true;
  }
};

}  // namespace

struct XRelay::State {
  int listener = -1;
  int wake[2] = {-1, -1};
  std::string serverSocket;  // empty: mute
  XRequestFilter filter;
  XReplyFilter replyFilter;
  XRequestPicker cutAfterWriteOf;
  bool stall = false;  // after the picked request, answers are dropped and the client kept
  std::size_t cutAfter = XRelay::kNoCut;
  std::chrono::milliseconds hold{0};
  std::atomic<std::size_t> serverBytes{0};
  std::atomic<std::size_t> replies{0};
  std::atomic<std::size_t> roundTrips{0};
  std::thread thread;

  ~State() {
    if (thread.joinable()) {
      const char stop = 1;
      while (write(wake[1], &stop, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    for (int fd : {listener, wake[0], wake[1]})
      if (fd >= 0) close(fd);
  }

  void Run() {
    std::list<Link> links;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (const Link& link : links) {
        fds.push_back({link.client, POLLIN, 0});
        fds.push_back({link.server, POLLIN, 0});  // poll skips -1
      }
      // Wake for the first held piece that is due.
      int timeout = -1;
      const auto start = std::chrono::steady_clock::now();
      for (const Link& link : links) {
        if (link.held.empty()) continue;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(link.held.front().first - start).count();
        const int due = static_cast<int>(std::max<long long>(wait, 0));
        timeout = timeout < 0 ? due : std::min(timeout, due);
      }
      if (poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      std::size_t index = 2;
      for (auto it = links.begin(); it != links.end(); index += 2) {
        bool open = true;
        if (fds[index].revents != 0) {
          const ssize_t n = read(it->client, buffer.data(), buffer.size());
          if (n > 0) {
            it->pending.insert(it->pending.end(), buffer.begin(), buffer.begin() + n);
            open = it->Forward(filter, cutAfterWriteOf);
            if (open && it->cutDue && it->client >= 0 && !stall) {
              // The client loses its connection now; the server reads what it was sent, then
              // the end of it, while its answers are read and dropped until it closes.
              close(it->client);
              it->client = -1;
              shutdown(it->server, SHUT_WR);
            }
          } else {
            open = n < 0 && errno == EINTR;
          }
        }
        if (open && fds[index + 1].revents != 0) {
          const ssize_t n = read(it->server, buffer.data(), buffer.size());
          if (n > 0 && it->cutDue) {
            // Draining after a cut: nobody to pass it to.
          } else if (n > 0) {
            const std::size_t pass = std::min(static_cast<std::size_t>(n), cutAfter - it->fromServer);
            serverBytes += pass;
            it->fromServer += pass;
            it->Count(buffer.data(), pass, [this](bool waited) {
              ++replies;
              if (waited) ++roundTrips;
            });
            if (replyFilter) {
              const std::vector<std::uint8_t> whole = it->Rewrite(buffer.data(), pass, replyFilter);
              open = SendAll(it->client, whole.data(), whole.size());
            } else if (hold.count() > 0) {
              it->held.emplace_back(std::chrono::steady_clock::now() + hold,
                                    std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pass)));
            } else {
              open = SendAll(it->client, buffer.data(), pass);
            }
            open = open && it->fromServer < cutAfter;
          } else {
            open = n < 0 && errno == EINTR;
          }
        }
        if (open) open = it->Release(std::chrono::steady_clock::now());
        it = open ? std::next(it) : links.erase(it);
      }
      if (fds[1].revents & POLLIN) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          Link& link = links.emplace_back();
          link.client = client;
          link.trackRequests = static_cast<bool>(replyFilter);
          if (!serverSocket.empty()) {
            link.server = ConnectTo(serverSocket);
            if (link.server < 0) links.pop_back();  // the client sees its connection closed
          }
        }
      }
    }
  }
};

std::unique_ptr<XRelay> XRelay::Start(const std::string& serverDisplay, XRequestFilter filter, std::string* why) {
  return Listen(serverDisplay, std::move(filter), kNoCut, std::chrono::milliseconds(0), why);
}

std::unique_ptr<XRelay> XRelay::Forward(const std::string& serverDisplay, std::size_t cutAfter, std::string* why) {
  return Listen(serverDisplay, nullptr, cutAfter, std::chrono::milliseconds(0), why);
}

std::unique_ptr<XRelay> XRelay::Distant(const std::string& serverDisplay, std::chrono::milliseconds hold,
                                        std::string* why) {
  return Listen(serverDisplay, nullptr, kNoCut, hold, why);
}

std::unique_ptr<XRelay> XRelay::Rewriting(const std::string& serverDisplay, XReplyFilter filter, std::string* why) {
  return Listen(serverDisplay, nullptr, kNoCut, std::chrono::milliseconds(0), why, std::move(filter));
}

std::unique_ptr<XRelay> XRelay::CutAfterWriteOf(const std::string& serverDisplay, XRequestPicker pick,
                                                std::string* why) {
  return Listen(serverDisplay, nullptr, kNoCut, std::chrono::milliseconds(0), why, nullptr, std::move(pick));
}

std::unique_ptr<XRelay> XRelay::StallAfterWriteOf(const std::string& serverDisplay, XRequestPicker pick,
                                                   std::string* why) {
  return Listen(serverDisplay, nullptr, kNoCut, std::chrono::milliseconds(0), why, nullptr, std::move(pick), true);
}

std::unique_ptr<XRelay> XRelay::Mute(std::string* why) {
  return Listen("", nullptr, kNoCut, std::chrono::milliseconds(0), why);
}

std::size_t XRelay::ServerBytes() const { return state_->serverBytes.load(); }

std::size_t XRelay::Replies() const { return state_->replies.load(); }

std::size_t XRelay::RoundTrips() const { return state_->roundTrips.load(); }

std::unique_ptr<XRelay> XRelay::Listen(const std::string& serverDisplay, XRequestFilter filter, std::size_t cutAfter,
                                       std::chrono::milliseconds hold, std::string* why,
                                       XReplyFilter replyFilter, XRequestPicker cutAfterWriteOf, bool stall) {
  auto fail = [why](const std::string& text) {
    if (why != nullptr) *why = text;
    return nullptr;
  };
  const std::string number = serverDisplay.empty() ? "" : serverDisplay.substr(1, serverDisplay.find('.') - 1);
  if (!serverDisplay.empty() &&
      (serverDisplay[0] != ':' || number.empty() || number.find_first_not_of("0123456789") != std::string::npos))
    return fail("not a local display: " + serverDisplay);
  std::unique_ptr<XRelay> relay(new XRelay);
  relay->state_ = std::make_unique<State>();
  State& state = *relay->state_;
  if (!number.empty()) state.serverSocket = SocketName(std::stoi(number));
  state.filter = std::move(filter);
  state.replyFilter = std::move(replyFilter);
  state.cutAfterWriteOf = std::move(cutAfterWriteOf);
  state.stall = stall;
  state.cutAfter = cutAfter;
  state.hold = hold;
  if (pipe2(state.wake, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

  // Claim a display number by binding its abstract socket, the one clients try first; skip
  // numbers whose lock file says a server is starting there.
  for (int display = kFirstDisplay; display <= kLastDisplay && relay->displayName_.empty(); ++display) {
    struct stat info;
    if (stat(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), &info) == 0) continue;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    socklen_t length = 0;
    const sockaddr_un address = Address(SocketName(display), true, length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
      state.listener = fd;
      relay->displayName_ = ":" + std::to_string(display);
    } else {
      close(fd);
    }
  }
  if (relay->displayName_.empty()) return fail("no free display number for the relay");
  state.thread = std::thread([&state] { state.Run(); });
  return relay;
}

XRelay::~XRelay() = default;

std::uint32_t RequestField(const std::vector<std::uint8_t>& request, std::size_t offset, std::size_t size,
                           bool bigEndian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size && offset + i < request.size(); ++i) {
    const std::uint32_t byte = request[offset + i];
    value |= bigEndian ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
  }
  return value;
}

void SetRequestField(std::vector<std::uint8_t>& request, std::size_t offset, std::size_t size, bool bigEndian,
                     std::uint32_t value) {
  for (std::size_t i = 0; i < size && offset + i < request.size(); ++i) {
    const std::size_t shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
    request[offset + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

}  // namespace testsupport
