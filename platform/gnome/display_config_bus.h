// The DisplayConfig service of Mutter on a D-Bus session bus, through sd-bus (private to
// platform/gnome): one connection, whose timeout bounds all its waits together (the bus's
// greeting and every call), so that a slow service cannot stretch a command call by call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "monitors_state.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace platform::gnome {

inline constexpr const char* kServiceName = "org.gnome.Mutter.DisplayConfig";

// How a call ended.
struct CallResult {
  enum class Kind {
    Answered,  // the service answered
    Error,     // the service answered with an error: errorName and message
    TimedOut,  // no answer within the timeout
    Lost,      // the bus connection broke, or the service left the bus
  } kind = Kind::Answered;
  std::string errorName;
  std::string message;  // the service's message, or what broke

  bool Answered() const { return kind == Kind::Answered; }
};

class DisplayConfigBus {
 public:
  // Connects to the bus at address (empty: the session bus of this environment); null,
  // with one line in whyNot starting "gnome: ", when there is none or it does not answer.
  // The connection's waits take timeoutSeconds in all; a call once they are spent is
  // TimedOut.
  static std::unique_ptr<DisplayConfigBus> Connect(const std::string& address, double timeoutSeconds,
                                                   std::string& whyNot);
  ~DisplayConfigBus();
  DisplayConfigBus(const DisplayConfigBus&) = delete;
  DisplayConfigBus& operator=(const DisplayConfigBus&) = delete;

  // Whether a client on the bus owns the service's name (asks the bus, not the service).
  CallResult HasService(bool& owned);
  CallResult GetCurrentState(State& state);
  CallResult ApplyMonitorsConfig(std::uint32_t serial, std::uint32_t method, const MonitorsConfig& config);

  // From now on, takes note of each MonitorsChanged Mutter signals (it does on every change
  // of its configuration, by any client, even where its serial stays). Asks without waiting;
  // where the bus refuses, no change is ever noted.
  void WatchChanges();
  // True when a MonitorsChanged came since the last time this was asked; reads what the
  // bus has already delivered, without waiting.
  bool TakeChanged();

  // "the session bus" or the address it was given.
  const std::string& Where() const { return where_; }

  // What a wait for MonitorsChanged came to.
  enum class Heard { Changed, Quiet, Stopped, Lost };
  // Waits at most timeoutMs (-1: no limit) on the bus's socket for a MonitorsChanged not
  // told yet (WatchChanges notes them; the first call tells none from before it), or for a
  // stop signal held for watching. The wait spends nothing of the timeout: nothing is owed.
  Heard WaitForMonitorsChanged(std::int64_t timeoutMs);
  // The whole timeout again, for the calls that answer a change (a watch lives for days:
  // its calls are many questions, not one).
  void RenewTimeout() { leftMicroseconds_ = fullMicroseconds_; }
  // What the match notes (its handler fills it): a change not taken yet, and every one.
  struct Noted {
    bool changed = false;
    std::uint64_t count = 0;
  };

 private:
  DisplayConfigBus(sd_bus* bus, std::uint64_t leftMicroseconds, std::string where);
  // Sends request and waits for its answer; *reply, on an answer, is the caller's.
  CallResult Call(sd_bus_message* request, sd_bus_message** reply);

  sd_bus* bus_;
  sd_bus_slot* changes_ = nullptr;  // the MonitorsChanged match
  Noted noted_;
  std::uint64_t leftMicroseconds_;  // what is left of the timeout
  std::string where_;
  std::uint64_t fullMicroseconds_ = 0;
  bool listening_ = false;
  std::uint64_t told_ = 0;  // the changes WaitForMonitorsChanged told
};

}  // namespace platform::gnome
