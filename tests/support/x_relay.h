// A display of its own for tests of a server that misbehaves. Each client that connects
// gets a connection of its own to a real X server; every request it sends passes a filter
// on the way, which may change it (to make the server refuse one particular request at the
// exact point a client sends it), and the server's answers come back untouched, up to a
// cut after a given number of bytes (a connection lost mid-answer), or each held for a
// while (a distant display), or with replies rewritten (an answer the server cannot give). A mute relay accepts connections and never says a word. A
// thread of the test process serves it. The relay counts the server's replies and the
// client's waits for them, which is what a distant display charges for.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One whole request as the client wrote it (header included), and whether the client
// speaks most significant byte first. The filter may change bytes but not the length.
using XRequestFilter = std::function<void(std::vector<std::uint8_t>& request, bool bigEndian)>;

// One whole reply as the server wrote it (header included), the major opcode and the
// second byte (an extension's minor opcode) of the request it answers, and whether the
// client speaks most significant byte first. The filter may change bytes but not the length.
using XReplyFilter =
    std::function<void(std::vector<std::uint8_t>& reply, std::uint8_t major, std::uint8_t minor, bool bigEndian)>;
// Whether a request (as the filter gets it) is one the test is waiting for.
using XRequestPicker = std::function<bool(const std::vector<std::uint8_t>& request, bool bigEndian)>;

class XRelay {
 public:
  static constexpr std::size_t kNoCut = std::numeric_limits<std::size_t>::max();

  // Listens on a free display number and relays to serverDisplay (":N"). The filter runs on
  // the relay's own thread. Returns nullptr and sets *why when it cannot listen.
  static std::unique_ptr<XRelay> Start(const std::string& serverDisplay, XRequestFilter filter,
                                       std::string* why = nullptr);
  // Relays every request unchanged; once a connection has passed cutAfter bytes from the
  // server to its client, both ends are closed at once, in the middle of whatever the
  // server was saying.
  static std::unique_ptr<XRelay> Forward(const std::string& serverDisplay, std::size_t cutAfter,
                                         std::string* why = nullptr);
  // Relays every request unchanged and holds each piece of the server's answers for hold
  // before passing it on, as a network that far away would: answers to requests sent
  // together still arrive together, one wait later.
  static std::unique_ptr<XRelay> Distant(const std::string& serverDisplay, std::chrono::milliseconds hold,
                                         std::string* why = nullptr);
  // Relays every request unchanged and passes each reply through filter on its way back,
  // so that a server can be made to answer what it cannot (a rotated CRTC on the dummy
  // driver). The filter runs on the relay's own thread.
  static std::unique_ptr<XRelay> Rewriting(const std::string& serverDisplay, XReplyFilter filter,
                                           std::string* why = nullptr);
  // Relays every request unchanged until a client writes one that pick chooses: the rest
  // of what that one read of the client's socket held goes on too, then the client's end is
  // closed and the server reads the end of its requests, as after a connection that breaks
  // between two of the client's writes: the server carries out what came, nothing more.
  static std::unique_ptr<XRelay> CutAfterWriteOf(const std::string& serverDisplay, XRequestPicker pick,
                                                 std::string* why = nullptr);
  // Relays every request unchanged until a client writes one that pick chooses; from then
  // on the server's answers no longer reach that client, whose connection stays open: a
  // server that stops answering. The server still carries out what it is sent.
  static std::unique_ptr<XRelay> StallAfterWriteOf(const std::string& serverDisplay, XRequestPicker pick,
                                                   std::string* why = nullptr);
  // Accepts every connection and never sends a byte.
  static std::unique_ptr<XRelay> Mute(std::string* why = nullptr);

  XRelay(const XRelay&) = delete;
  XRelay& operator=(const XRelay&) = delete;
  // Stops relaying and closes every connection, which clients then see as a lost server.
  ~XRelay();

  // The display name clients connect to, e.g. ":412".
  const std::string& DisplayName() const { return displayName_; }
  // Bytes passed from the server to clients so far, over every connection. Counted before
  // they are passed on: a client that has read an answer sees it counted.
  std::size_t ServerBytes() const;
  // Replies the server has sent to clients so far (connection set-ups included), over
  // every connection, counted as they come from the server.
  std::size_t Replies() const;
  // Times a client has waited for the server so far: a reply (or a connection set-up) that
  // answers requests the client sent after its previous reply came counts once, however
  // many replies answer that batch. Requests sent together and waited for together are one
  // wait; a request sent only after the previous answer came is another.
  std::size_t RoundTrips() const;

 private:
  struct State;
  XRelay() = default;
  static std::unique_ptr<XRelay> Listen(const std::string& serverDisplay, XRequestFilter filter,
                                        std::size_t cutAfter, std::chrono::milliseconds hold, std::string* why,
                                        XReplyFilter replyFilter = nullptr,
                                        XRequestPicker cutAfterWriteOf = nullptr, bool stall = false);

  std::unique_ptr<State> state_;
  std::string displayName_;
};

// The request's 16-bit or 32-bit field at offset, in the client's byte order.
std::uint32_t RequestField(const std::vector<std::uint8_t>& request, std::size_t offset, std::size_t size,
                           bool bigEndian);
void SetRequestField(std::vector<std::uint8_t>& request, std::size_t offset, std::size_t size, bool bigEndian,
                     std::uint32_t value);

}  // namespace testsupport
