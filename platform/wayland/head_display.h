// The heads a Wayland output protocol describes, in terms of no one protocol, and the one
// display over them (private to platform/wayland). A protocol's own file turns its events
// into heads and sends one configuration of every head; everything a caller sees (the
// configuration read, the head worked on, its modes, matching a mode asked for, what a
// configuration keeps, the read-back, a lost connection) is the display's, once for
// every protocol.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/display_system.h"
#include "wayland_connection.h"

namespace platform::wayland {

struct Head;

// A mode a head lists. A protocol derives its own, with the mode's object.
struct HeadMode {
  virtual ~HeadMode() = default;
  Head* head = nullptr;  // the head that listed it
  std::uint64_t id = 0;  // unique in the process: a listed mode's identity
  int width = 0;
  int height = 0;
  int refreshMilliHz = 0;  // 0: the compositor did not say
  bool preferred = false;
  std::list<std::unique_ptr<HeadMode>>::iterator place;  // its own entry in head->modes
};

// A head (an output, a device), as its events describe it. A protocol derives its own,
// with the head's object.
struct Head {
  virtual ~Head() = default;
  std::string name, description, make, model, serial;
  bool enabled = false;
  int x = 0, y = 0;
  int transform = 0;          // wl_output.transform
  std::int32_t scale = 256;   // wl_fixed_t
  // Its place, turn and scale were described on this connection (sway 1.7 describes a
  // head showing a custom mode without them; x, y, transform and scale then say nothing).
  bool placed = false;
  std::uint64_t currentMode = 0;  // a mode's id; 0: none
  // In the compositor's order. A list: a head may list many thousand modes, and each
  // mode's events find it, and its removal drops it, without a search.
  std::list<std::unique_ptr<HeadMode>> modes;

  const HeadMode* FindMode(std::uint64_t id) const;
  const HeadMode* Current() const { return FindMode(currentMode); }

  // A new mode of the protocol's own type at the end of the list, with its identity.
  template <typename Mode>
  Mode& AddMode() {
    auto mode = std::make_unique<Mode>();
    Mode& added = *mode;
    Listed(std::move(mode));
    return added;
  }
  // The mode is gone (it is current no more); the object it was is freed.
  void RemoveMode(HeadMode& mode);
  // The compositor shows mode (null: none, or one this side already dropped); another
  // head's mode is none of this one's.
  void SetCurrent(const HeadMode* mode) { currentMode = mode != nullptr && mode->head == this ? mode->id : 0; }

 private:
  void Listed(std::unique_ptr<HeadMode> mode);
};

// What one head is asked for in a configuration, which names every head.
struct HeadSetting {
  const Head* head = nullptr;
  bool enabled = false;
  // Where enabled: a listed mode, else a custom size and refresh (mHz, 0: the
  // compositor's choice); neither (width 0): the mode is left as it is.
  const HeadMode* mode = nullptr;
  int width = 0, height = 0, refreshMilliHz = 0;
  // Each none: left unset, which the compositor keeps.
  std::optional<std::pair<int, int>> position;
  std::optional<int> transform;         // wl_output.transform
  std::optional<std::int32_t> scale;    // wl_fixed_t
  bool primary = false;  // only where the protocol has a primary output
};

// The compositor's answer to a configuration, in the display's terms.
enum class HeadAnswer {
  Applied,    // done, as the compositor says; the display reads it back
  Refused,    // failed
  Cancelled,  // the heads moved since the configuration was made: it may be made again
  Lost,       // no answer: the connection is gone or timed out
};

// One output protocol, as the display uses it.
class HeadProtocol {
 public:
  // How the display names itself and the protocol's heads, and what the protocol can do.
  struct Profile {
    const char* system;      // the display's Name(), and the first word of its reasons
    const char* interface;   // the manager's interface, for the description
    const char* head;        // a head in reasons: "head N lists no mode ..."
    const char* kind;        // what the compositor has none of: "has no head named ..."
    // Why a custom mode, or a test, cannot be asked for; none (null) where it can.
    const char* noCustomModes = nullptr;
    const char* noTests = nullptr;
    // The compositor may answer succeeded before it describes the new state, in a later
    // message: a switch waits for that description.
    bool answersBeforeDescribing = false;
    // A refresh the compositor did not give is still written ("at 0.000 Hz") in a reason.
    bool writesUnknownRefresh = false;
  };

  virtual ~HeadProtocol() = default;
  virtual const Profile& Describe() const = 0;
  // The protocol version bound.
  virtual std::uint32_t Version() const = 0;
  // What of a configuration the protocol, at that version, lets a program change.
  virtual LayoutCapabilities Layout() const = 0;
  // The head the compositor calls primary; none where the protocol has no such notion.
  virtual std::optional<std::string> Primary() const { return std::nullopt; }
  // Applies (or only tests) one configuration, a setting for every head in Heads()'
  // order, and waits for the answer and for every event the compositor sent before it.
  virtual HeadAnswer Apply(const std::vector<HeadSetting>& settings, bool testOnly) = 0;
  // Reported in a way that cannot say what the head shows, after the compositor said it
  // applied a mode there: its answer is taken instead.
  virtual bool Undescribed(const Head&) const { return false; }

  // The heads in the compositor's order, as its events describe them.
  const std::vector<std::unique_ptr<Head>>& Heads() const { return heads_; }
  const Head* FindHead(const std::string& name) const;
  // Counts the descriptions of the state the compositor ended (done events).
  std::uint64_t Descriptions() const { return descriptions_; }

 protected:
  std::vector<std::unique_ptr<Head>> heads_;
  std::uint64_t descriptions_ = 0;

 public:
  // Counts what told of a change of the heads: every description ended, and every head
  // gone without one (a device's global removed).
  std::uint64_t Changes() const { return descriptions_ + departures_; }

 protected:
  std::uint64_t departures_ = 0;
};

// The display over protocol's heads on connection. The head worked on is the first
// enabled one in the compositor's order (the first when none is), kept by name.
std::shared_ptr<DisplaySystem> OpenHeadDisplay(std::unique_ptr<Connection> connection,
                                               std::unique_ptr<HeadProtocol> protocol);

}  // namespace platform::wayland
