// A relay between X clients and a real X server, on a display number of its own. Each
// client that connects gets a connection of its own to the server; every request it sends
// passes a filter on the way, which may change it, and the server's answers come back
// untouched. Tests use it to make a real server refuse one particular request that it
// would otherwise grant, at the exact point where a client sends it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One whole request as the client wrote it (header included), and whether the client
// speaks most significant byte first. The filter may change bytes but not the length.
using XRequestFilter = std::function<void(std::vector<std::uint8_t>& request, bool bigEndian)>;

class XRelay {
 public:
  // Listens on a free display number and relays to serverDisplay (":N"). The filter runs on
  // the relay's own thread. Returns nullptr and sets *why when it cannot listen.
  static std::unique_ptr<XRelay> Start(const std::string& serverDisplay, XRequestFilter filter,
                                       std::string* why = nullptr);

  XRelay(const XRelay&) = delete;
  XRelay& operator=(const XRelay&) = delete;
  // Stops relaying and closes every connection, which clients then see as a lost server.
  ~XRelay();

  // The display name clients connect to, e.g. ":412".
  const std::string& DisplayName() const { return displayName_; }

 private:
  struct State;
  XRelay() = default;

  std::unique_ptr<State> state_;
  std::string displayName_;
};

// The request's 16-bit or 32-bit field at offset, in the client's byte order.
std::uint32_t RequestField(const std::vector<std::uint8_t>& request, std::size_t offset, std::size_t size,
                           bool bigEndian);
void SetRequestField(std::vector<std::uint8_t>& request, std::size_t offset, std::size_t size, bool bigEndian,
                     std::uint32_t value);

}  // namespace testsupport
