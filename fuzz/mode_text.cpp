// Mode texts: ParseModeText and the Mode setter of TZrResolution on a scripted display,
// with and without RaiseOnException, the driver accepting the change or refusing it.
// What must hold: a failure is EResolution (only when asked for) with the text that
// LastErrorText keeps; numbers read back from their written form unchanged; Mode always
// names the mode the component is in, which is the mode the screen shows; the driver is
// only ever asked for a listed mode. Seeds: the mode texts people write, good and bad.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Resolutions.h"
#include "platform/scripted_display.h"

namespace {

using Resolutions::EResolution;
using Resolutions::TZrResolution;

[[noreturn]] void Wrong(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "mode text '%s': %s\n", text.c_str(), what.c_str());
  std::abort();
}

std::shared_ptr<platform::ScriptedDisplay> Screen(bool driverRefuses) {
  auto display = std::make_shared<platform::ScriptedDisplay>();
  display->width = 1024;
  display->height = 768;
  display->bitsPerPixel = 32;
  display->modes = {platform::MakeDevMode(640, 480, 8),      platform::MakeDevMode(640, 480, 32),
                    platform::MakeDevMode(800, 600, 16),     platform::MakeDevMode(800, 600, 32, 60),
                    platform::MakeDevMode(800, 600, 32, 75), platform::MakeDevMode(1024, 768, 32),
                    platform::MakeDevMode(1280, 1024, 32)};
  if (driverRefuses) display->changeResults = {platform::DISP_CHANGE_RESTART};
  return display;
}

bool Listed(const platform::DEVMODEA& record) {
  for (std::int32_t i = 0; i < Resolutions::ModeCount; ++i) {
    const platform::DEVMODEA& mode = Resolutions::ModeTable[i];
    if (mode.dmPelsWidth == record.dmPelsWidth && mode.dmPelsHeight == record.dmPelsHeight &&
        mode.dmBitsPerPel == record.dmBitsPerPel)
      return true;
  }
  return false;
}

void Parse(TZrResolution& component, bool raise, const std::string& text) {
  std::int32_t width = -7, height = -7, bits = -7;
  bool failed = false;
  try {
    component.ParseModeText(width, height, bits, text);
  } catch (const EResolution& error) {
    if (!raise) Wrong("raised without RaiseOnException", text);
    if (error.ErrorText != component.LastErrorText()) Wrong("raised another text than LastErrorText", text);
    failed = true;
  }
  if (!component.LastErrorText().empty()) {
    if (raise && !failed) Wrong("failed without raising", text);
    return;
  }
  // Read without failure: the written form of those numbers reads back as the same.
  std::int32_t w = -7, h = -7, b = -7;
  component.ParseModeText(w, h, b, Resolutions::ModeText(width, height, bits));
  if (w != width || h != height || b != bits || !component.LastErrorText().empty())
    Wrong("its numbers do not read back from " + Resolutions::ModeText(width, height, bits), text);
}

void Set(platform::ScriptedDisplay& display, TZrResolution& component, bool raise, const std::string& text) {
  try {
    component.SetMode(text);
  } catch (const EResolution& error) {
    if (!raise) Wrong("raised without RaiseOnException", text);
    if (error.ErrorText != component.LastErrorText()) Wrong("raised another text than LastErrorText", text);
  }
  const std::int32_t width = component.CurrentWidth(), height = component.CurrentHeight(),
                     bits = component.CurrentBitsPerPixel();
  if (component.Mode() != Resolutions::ModeText(width, height, bits))
    Wrong("Mode reads " + component.Mode() + " in " + Resolutions::ModeText(width, height, bits), text);
  if (display.width != width || display.height != height || display.bitsPerPixel != bits)
    Wrong("the screen shows another mode than the component's", text);
  for (const auto& call : display.calls)
    if (call.kind == platform::ScriptedDisplay::Call::Kind::ChangeMode && !Listed(call.record))
      Wrong("the driver was asked for a mode it does not list", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool raise : {false, true}) {
    for (bool driverRefuses : {false, true}) {
      auto display = Screen(driverRefuses);
      platform::SetPlatform(platform::ScriptedPlatform(display));
      {
        TZrResolution parser(nullptr);
        parser.SetRaiseOnException(raise);
        Parse(parser, raise, text);
      }
      TZrResolution component(nullptr);
      component.SetRaiseOnException(raise);
      Set(*display, component, raise, text);
    }
  }
  platform::SetPlatform(nullptr);
  return 0;
}
