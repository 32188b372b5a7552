#include "fake_outputs.h"

#include "fake_kde_output.h"
#include "fake_wlr_output.h"

namespace testsupport {

std::unique_ptr<FakeOutputs> ServeOutputs(FakeProtocol protocol, FakeCompositor& compositor,
                                          std::vector<FakeHead> heads) {
  if (protocol == FakeProtocol::Kde) return std::make_unique<FakeKdeOutput>(compositor, std::move(heads));
  return std::make_unique<FakeWlrOutput>(compositor, std::move(heads));
}

FakeAnswer FakeScript::Next() {
  if (answers_.empty()) return FakeAnswer::Succeed;
  const FakeAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

bool FakeScript::Take(FakeAnswer answer) {
  if (answers_.empty() || answers_.front() != answer) return false;
  answers_.pop_front();
  return true;
}

std::string ShownText(const FakeHead& head) {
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
