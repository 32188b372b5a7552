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
  // The protocol has no cancelled; a change of the heads removes the modes gone and
  // announces them all again.
  // The outputs' order goes out as kde_output_order_v1 (the primary first); as KWin 5.27
  // does, a configuration orders them by set_priority and ignores set_primary_output.
  FakeKdeOutput(FakeCompositor& compositor, std::vector<FakeHead> heads);
  ~FakeKdeOutput() override;

  // The enabled outputs' names in their order, the primary first.
  std::vector<std::string> Order();
  // A monitor plugged in: one more head, offered as a device global of its own.
  void Plug(FakeHead head);
  // The last head's monitor unplugged: its device global goes away.
  void UnplugLast();

  struct Impl;

 private:
  Impl* impl_;  // the state, which FakeOutputs owns
};

}  // namespace testsupport
