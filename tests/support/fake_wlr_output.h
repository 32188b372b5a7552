// The wlroots output-management protocol (zwlr_output_manager_v1), served by the fake
// compositor from a script: heads and modes, and how each apply or test is answered.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_compositor.h"

namespace testsupport {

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

class FakeWlrOutput {
 public:
  // Offers the manager at version (1 or 2) with these heads. Destroying it stops the
  // compositor.
  FakeWlrOutput(FakeCompositor& compositor, std::vector<FakeHead> heads, int version = 2);
  ~FakeWlrOutput();
  FakeWlrOutput(const FakeWlrOutput&) = delete;
  FakeWlrOutput& operator=(const FakeWlrOutput&) = delete;

  // The answers to the next applies and tests, in order; once used up, Succeed.
  void Script(std::vector<FakeAnswer> answers);
  // What ShowNudged adds to the height and refresh of the mode asked for.
  void Nudge(int height, int refreshMilliHz);
  // Heads named in a configuration without a position, transform or scale are placed at
  // 0,0, unturned and at scale 1 (as a compositor that does not keep them may do).
  void ResetUnsetPlacement(bool on);
  // Answers succeeded at once, but applies the configuration and describes the new state
  // only when the client destroys the configuration: the new description comes in a
  // later message than the answer and whatever the client asked right behind it.
  void DescribeAfterTheConfigurationIsGone(bool on);
  // Shows a custom mode as sway 1.7 does: the head reported disabled, with one mode of
  // size 0x0 as its current mode.
  void DescribeCustomModesAsSway17(bool on);
  // Sends each head's description as a string with no terminating nul, which libwayland
  // takes as a broken connection.
  void SendUnterminatedDescriptions(bool on);
  // Custom modes wider or higher than this are refused (failed).
  void SetLargestCustomMode(int width, int height);
  // Changes the heads as another client would, and tells every client.
  void SetHeads(std::vector<FakeHead> heads);

  // The heads as the compositor shows them now.
  std::vector<FakeHead> Heads();
  // Every configuration applied, one line each: "NAME WxH@mHz" per enabled head,
  // "NAME off" per disabled one, heads separated by ", ".
  std::vector<std::string> Applied();

  struct Impl;

 private:
  FakeCompositor& compositor_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
