// KWin's output protocols (kde_output_device_v2, kde_output_management_v2), served by the
// fake compositor from a script: one device global per head, its modes, and how each
// apply is answered (fake_outputs.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_compositor.h"
#include "fake_outputs.h"

namespace testsupport {

class FakeKdeOutput final : public FakeOutputs {
 public:
  // Offers a kde_output_device_v2 per head (version 2: with its name) and the management.
  // As KWin does, a mode asked for a disabled device leaves it disabled; enable lights it.
  FakeKdeOutput(FakeCompositor& compositor, std::vector<FakeHead> heads);
  ~FakeKdeOutput() override;
  FakeKdeOutput(const FakeKdeOutput&) = delete;
  FakeKdeOutput& operator=(const FakeKdeOutput&) = delete;

  // The protocol has no cancelled: Cancel and ChangeFirst answer failed.
  void Script(std::vector<FakeAnswer> answers) override;
  void Nudge(int height, int refreshMilliHz) override;
  // Modes gone are removed and all announced again, then each device's state and done.
  void SetHeads(std::vector<FakeHead> heads) override;
  std::vector<FakeHead> Heads() override;
  std::vector<std::string> Applied() override;

  struct Impl;

 private:
  FakeCompositor& compositor_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
