// KWin's output protocols (kde_output_device_v2, kde_output_management_v2), served by the
// fake compositor from a script: one device global per head, its modes, and how each
// apply is answered. The heads, modes and answers are those of fake_wlr_output.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_compositor.h"
#include "fake_wlr_output.h"

namespace testsupport {

class FakeKdeOutput {
 public:
  // Offers a kde_output_device_v2 per head (version 2: with its name) and the management.
  // As KWin does, a mode asked for a disabled device leaves it disabled; enable lights it.
  // Destroying it stops the compositor.
  FakeKdeOutput(FakeCompositor& compositor, std::vector<FakeHead> heads);
  ~FakeKdeOutput();
  FakeKdeOutput(const FakeKdeOutput&) = delete;
  FakeKdeOutput& operator=(const FakeKdeOutput&) = delete;

  // The answers to the next applies, in order; once used up, Succeed. The protocol has no
  // cancelled: Cancel and ChangeFirst answer failed.
  void Script(std::vector<FakeAnswer> answers);
  // What ShowNudged adds to the height and refresh of the mode asked for.
  void Nudge(int height, int refreshMilliHz);

  // The heads as the compositor shows them now.
  std::vector<FakeHead> Heads();
  // Every configuration applied, one line each, as FakeWlrOutput::Applied writes them.
  std::vector<std::string> Applied();

  struct Impl;

 private:
  FakeCompositor& compositor_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
