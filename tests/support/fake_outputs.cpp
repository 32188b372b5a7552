/*
 * Carries a test's calls over to the state a fake output protocol keeps, and holds the text and
 * mode helpers for it. Changes to the script, the nudge and the heads go through compositor_.Run,
 * while heads and applied are read back under the state's mutex. SetHeads stores the new heads
 * first and then has Changed tell the clients.
 */
#include "fake_outputs.h"

#include <wayland-server.h>

#include "fake_compositor.h"
#include "fake_kde_output.h"
#include "fake_wlr_output.h"

namespace testsupport {

std::unique_ptr<FakeOutputs> ServeOutputs(FakeProtocol protocol, FakeCompositor& compositor,
                                          std::vector<FakeHead> heads) {
  if (protocol == FakeProtocol::Kde) return std::make_unique<FakeKdeOutput>(compositor, std::move(heads));
  return std::make_unique<FakeWlrOutput>(compositor, std::move(heads));
}

FakeOutputs::FakeOutputs(FakeCompositor& compositor, std::unique_ptr<FakeOutputState> state)
    : compositor_(compositor), state_(std::move(state)) {}

FakeOutputs::~FakeOutputs() = default;

void FakeOutputs::Script(std::vector<FakeAnswer> answers) {
  compositor_.Run([&] { state_->script.Assign(answers); });
}

void FakeOutputs::Nudge(int height, int refreshMilliHz) {
  compositor_.Run([&] {
    state_->nudgeHeight = height;
    state_->nudgeRefresh = refreshMilliHz;
  });
}

void FakeOutputs::SetHeads(std::vector<FakeHead> heads) {
  compositor_.Run([&] {
    const std::vector<FakeHead> before = state_->heads;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->heads = heads;
    }
    // Changed needs the old heads too, to work out which modes went; the lock is already released
    // here.
    state_->Changed(before);
  });
}

std::vector<FakeHead> FakeOutputs::Heads() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->heads;
}

std::vector<std::string> FakeOutputs::Applied() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->applied;
}

FakeAnswer FakeScript::Next() {
  if (answers_.empty()) return FakeAnswer::Succeed;
  const FakeAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

bool FakeScript::Take(FakeAnswer answer) {
  // Another answer at the front stays there for Next, so a scripted Fail is not lost to a caller
  // looking for ChangeFirst.
  if (answers_.empty() || answers_.front() != answer) return false;
  answers_.pop_front();
  return true;
}

void DropClientLater(wl_client* client) {
  // The idle callback runs after the current request handler has returned, so that handler can
  // still use its resources.
  wl_event_loop_add_idle(
      wl_display_get_event_loop(wl_client_get_display(client)),
      [](void* data) { wl_client_destroy(static_cast<wl_client*>(data)); }, client);
}

std::string ShownText(const FakeHead& head) {
  // custom wins even on a disabled head: one with custom 1920x1080 at 60000 reads
  // "1920x1080@60000", not "off".
  std::optional<FakeMode> shown = head.custom;
  if (!shown && head.enabled && head.current >= 0) shown = head.modes[head.current];
  if (!shown) return "off";
  return std::to_string(shown->width) + "x" + std::to_string(shown->height) + "@" +
         std::to_string(shown->refreshMilliHz);
}

std::string AppliedLine(const std::vector<FakeHead>& heads) {
  std::string line;
  for (const FakeHead& head : heads) {
    if (!line.empty()) line += ", ";
    line += head.name + " " + ShownText(head);
  }
  return line;
}

FakeMode Nudged(FakeMode mode, int height, int refreshMilliHz) {
  mode.height += height;
  mode.refreshMilliHz += refreshMilliHz;
  mode.preferred = false;
  return mode;
}

}  // namespace testsupport
