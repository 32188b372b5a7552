// What the fake compositor's output protocols share: the heads and modes a test gives
// them, how each apply is answered, and the interface the tests drive either through
// (fake_wlr_output.h for wlroots, fake_kde_output.h for KWin).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct wl_client;

namespace testsupport {

class FakeCompositor;

struct FakeMode {
  int width = 0;
  int height = 0;
  int refreshMilliHz = 0;
  bool preferred = false;
  bool operator==(const FakeMode&) const = default;
};

struct FakeHead {
  std::string name;
  std::string description;
  std::string make, model, serial;
  bool enabled = true;
  int x = 0, y = 0;
  int transform = 0;
  int scale256 = 256;  // wl_fixed_t
  std::vector<FakeMode> modes;
  int current = -1;  // index into modes; -1: none
  // What the head really shows when it is a custom mode described otherwise (as sway's
  // own IPC tells it, while the protocol says disabled).
  std::optional<FakeMode> custom;
};

// How the compositor answers one apply or test.
enum class FakeAnswer {
  Succeed,         // applies it (an apply), then succeeded
  Fail,            // failed
  Cancel,          // cancelled, with nothing changed
  ChangeFirst,     // another client changes a head between the serial and the apply: the
                   // state moves on at create_configuration, and the apply is cancelled
  NeverAnswer,     // nothing at all
  Drop,            // closes the client's connection
  ShowOtherMode,   // succeeded, but the head is then shown at its first mode
  ShowNudged,      // succeeded, but the head then shows the mode asked for changed by
                   // what Nudge says
};

// The scripted answers, in order; Succeed once used up.
class FakeScript {
 public:
  void Assign(const std::vector<FakeAnswer>& answers) { answers_.assign(answers.begin(), answers.end()); }
  FakeAnswer Next();
  // The next answer is this one: it is taken.
  bool Take(FakeAnswer answer);

 private:
  std::deque<FakeAnswer> answers_;
};

// What either protocol's fake keeps of the heads, the answers and the switches.
struct FakeOutputState {
  virtual ~FakeOutputState() = default;
  // Only on the compositor's thread: tells every client how the heads changed from before.
  virtual void Changed(const std::vector<FakeHead>& before) = 0;

  std::mutex mutex;  // guards what the test thread reads: heads, applied
  std::vector<FakeHead> heads;
  std::vector<std::string> applied;
  FakeScript script;
  int nudgeHeight = 0, nudgeRefresh = 0;
};

// One output protocol served by the fake compositor. Destroying it stops the compositor.
class FakeOutputs {
 public:
  virtual ~FakeOutputs();
  FakeOutputs(const FakeOutputs&) = delete;
  FakeOutputs& operator=(const FakeOutputs&) = delete;

  // The answers to the next applies and tests, in order; once used up, Succeed. A
  // protocol with no cancelled answers Cancel and ChangeFirst failed.
  void Script(std::vector<FakeAnswer> answers);
  // What ShowNudged adds to the height and refresh of the mode asked for.
  void Nudge(int height, int refreshMilliHz);
  // Changes the heads as another client would, and tells every client (as many heads as
  // before, each under its own name).
  void SetHeads(std::vector<FakeHead> heads);
  // The heads as the compositor shows them now.
  std::vector<FakeHead> Heads();
  // Every configuration applied, one line each: "NAME WxH@mHz" per head showing a mode,
  // "NAME off" per other one, heads separated by ", ".
  std::vector<std::string> Applied();

 protected:
  FakeOutputs(FakeCompositor& compositor, std::unique_ptr<FakeOutputState> state);
  FakeOutputState& State() { return *state_; }

  FakeCompositor& compositor_;

 private:
  std::unique_ptr<FakeOutputState> state_;
};

// The protocols the fake compositor serves.
enum class FakeProtocol { Wlroots, Kde };
// Serves heads on compositor as protocol does: FakeWlrOutput (at its newest version) or
// FakeKdeOutput.
std::unique_ptr<FakeOutputs> ServeOutputs(FakeProtocol protocol, FakeCompositor& compositor,
                                          std::vector<FakeHead> heads);

// Only on the compositor's thread: closes client's connection once the turn handling its
// request is over (not from inside its own request), as a crash would.
void DropClientLater(wl_client* client);

// The line Applied() keeps for heads.
std::string AppliedLine(const std::vector<FakeHead>& heads);
// What a head shows, as in an Applied() line: "WxH@mHz", or "off".
std::string ShownText(const FakeHead& head);
// mode changed as Nudge says, preferred no more.
FakeMode Nudged(FakeMode mode, int height, int refreshMilliHz);

}  // namespace testsupport
