// googletest before Xlib, which defines None and Bool as macros.
#include <gtest/gtest.h>

#include "classlib/Forms.h"
#include "platform/platform.h"
#include "program_screen.h"

namespace testsupport {

// The platform goes in before the application is reset and opens its window services. Returning
// null destroys screen, so the destructor puts the platform and application back on the failing
// path too.
std::unique_ptr<ProgramScreen> ProgramScreen::Open(const std::string& display) {
  std::unique_ptr<ProgramScreen> screen(new ProgramScreen);
  std::string whyNot;
  platform::SetPlatform(platform::OpenX11Platform(display.c_str(), whyNot));
  EXPECT_EQ(whyNot, "");
  vcl::Application->Reset();
  vcl::Application->OpenWindowSystem();
  screen->watcher_ = std::make_unique<XObserver>(display);
  if (!whyNot.empty() || screen->watcher_->dpy() == nullptr) {
    ADD_FAILURE() << "cannot open " << display << (whyNot.empty() ? " for the observer" : ": " + whyNot);
    return nullptr;
  }
  return screen;
}

ProgramScreen::~ProgramScreen() {
  // The application is reset first, while the platform it has been using is still installed.
  vcl::Application->Reset();
  platform::SetPlatform(nullptr);
  watcher_.reset();
}

}  // namespace testsupport
