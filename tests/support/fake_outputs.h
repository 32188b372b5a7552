// What the fake compositor's output protocols share: the heads and modes a test gives
// them, how each apply is answered, and the interface the tests drive either through
// (fake_wlr_output.h for wlroots, fake_kde_output.h for KWin).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// One output protocol served by the fake compositor. Destroying it stops the compositor.
class FakeOutputs {
 public:
  virtual ~FakeOutputs() = default;
  // The answers to the next applies and tests, in order; once used up, Succeed. A
  // protocol with no cancelled answers Cancel and ChangeFirst failed.
  virtual void Script(std::vector<FakeAnswer> answers) = 0;
  // What ShowNudged adds to the height and refresh of the mode asked for.
  virtual void Nudge(int height, int refreshMilliHz) = 0;
  // Changes the heads as another client would, and tells every client (as many heads as
  // before, each under its own name).
  virtual void SetHeads(std::vector<FakeHead> heads) = 0;
  // The heads as the compositor shows them now.
  virtual std::vector<FakeHead> Heads() = 0;
  // Every configuration applied, one line each: "NAME WxH@mHz" per head showing a mode,
  // "NAME off" per other one, heads separated by ", ".
  virtual std::vector<std::string> Applied() = 0;
};

// The protocols the fake compositor serves.
enum class FakeProtocol { Wlroots, Kde };
// Serves heads on compositor as protocol does: FakeWlrOutput (at its newest version) or
// FakeKdeOutput.
std::unique_ptr<FakeOutputs> ServeOutputs(FakeProtocol protocol, FakeCompositor& compositor,
                                          std::vector<FakeHead> heads);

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

// The line Applied() keeps for heads.
std::string AppliedLine(const std::vector<FakeHead>& heads);
// What a head shows, as in an Applied() line: "WxH@mHz", or "off".
std::string ShownText(const FakeHead& head);
// mode changed as Nudge says, preferred no more.
FakeMode Nudged(FakeMode mode, int height, int refreshMilliHz);

}  // namespace testsupport
