/*
 * Turns one stored layout into a live TForm1 and tears it down again within a single call. The
 * platform and the layout resource are process-wide state, so both are set before the form is
 * constructed and replaced once it is gone.
 */
#include "main_window.h"

#include <stdlib.h>

#include <memory>

#include "Unit1.h"
#include "classlib/Controls.h"
#include "classlib/Forms.h"
#include "classlib/JPEGImage.h"
#include "classlib/Resources.h"
#include "picture_limit.h"
#include "platform/scripted_display.h"

namespace fuzzing {

void LeaveTheDesktopAlone() { unsetenv("DISPLAY"); }

void BuildMainWindow(std::span<const std::uint8_t> layout) {
  // A new machine for every input: the screen at 1024 x 768, 32 bits, and the modes the
  // program's layout and show handler ask for.
  auto display = std::make_shared<platform::ScriptedDisplay>();
  display->width = 1024;
  display->height = 768;
  display->bitsPerPixel = 32;
  display->modes = {platform::MakeDevMode(1024, 768, 32), platform::MakeDevMode(800, 600, 32),
                    platform::MakeDevMode(640, 480, 32)};
  platform::SetPlatform(platform::ScriptedPlatform(display));
  vcl::InitJPEGDefaults();
  vcl::RegisterResource("TFORM1", layout);
  try {
    TForm1 form(nullptr);
    form.AfterConstruction();
    auto* jpeg = form.Image1 ? dynamic_cast<vcl::TJPEGImage*>(form.Image1->Picture().Graphic()) : nullptr;
    // Widened before multiplying: 65500 x 65500 is 4290250000, more than a 32-bit int holds.
    if (jpeg && std::int64_t{jpeg->Width()} * jpeg->Height() <= kMaxDecodedPixels) {
      try {
        jpeg->DIBNeeded();
      } catch (const vcl::EJPEG&) {
      }
    }
    // A try block of its own, so that a failed window creation still reaches BeforeDestruction,
    // the counterpart of AfterConstruction above.
    try {
      form.Show();
    } catch (const vcl::EWindowSystemError&) {
    }
    form.BeforeDestruction();
  } catch (const vcl::Exception&) {
  }
  // Reached after a refused layout too; the form's destructor has already run, with the scripted
  // platform still in place.
  vcl::RegisterResource("TFORM1", {});
  vcl::Application->Reset();
  platform::SetPlatform(nullptr);
}

}  // namespace fuzzing
