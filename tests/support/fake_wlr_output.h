// The wlroots output-management protocol (zwlr_output_manager_v1), served by the fake
// compositor from a script: heads and modes, and how each apply or test is answered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_compositor.h"
#include "fake_outputs.h"

namespace testsupport {

class FakeWlrOutput final : public FakeOutputs {
 public:
  // Offers the manager at version (1 or 2) with these heads.
  FakeWlrOutput(FakeCompositor& compositor, std::vector<FakeHead> heads, int version = 2);
  ~FakeWlrOutput() override;

  // Heads named in a configuration without a position, transform or scale are placed at
  // 0,0, unturned and at scale 1 (as a compositor that does not keep them may do).
  void ResetUnsetPlacement(bool on);
  // Answers succeeded at once, but applies the configuration and describes the new state
  // only when the client destroys the configuration: the new description comes in a
  // later message than the answer and whatever the client asked right behind it.
  void DescribeAfterTheConfigurationIsGone(bool on);
  // Shows a custom mode as sway 1.7 does: the head reported disabled, with one mode of
  // size 0x0 as its current mode, and no place, turn or scale (none for any head it
  // reports disabled).
  void DescribeCustomModesAsSway17(bool on);
  // Sends each head's description as a string with no terminating nul, which libwayland
  // takes as a broken connection.
  void SendUnterminatedDescriptions(bool on);
  // Custom modes wider or higher than this are refused (failed).
  void SetLargestCustomMode(int width, int height);

  struct Impl;

 private:
  Impl* impl_;  // the state, which FakeOutputs owns
};

}  // namespace testsupport
