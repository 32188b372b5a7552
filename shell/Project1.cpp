// Program Project1 (korvane): builds the main window from its layout, shows it, and ends
// once the window's show handler has made the last mode switch. Takes no arguments.
#include <cstdio>
#include <exception>
#include <string>

#include "Unit1.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "platform/console.h"
#include "platform/windows_shape.h"
#include "platform/platform.h"

namespace {

// One line on standard error, whatever the message holds.
int Fail(std::string message) {
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "korvane: %s\n", message.c_str());
  return 1;
}

// Closes the windows and the display on every way out: their shared connection would
// otherwise stay open until the process ends.
struct ClosesDisplayAtExit {
  ~ClosesDisplayAtExit() {
    vcl::Application->Reset();
    platform::SetPlatform(nullptr);
  }
};

}  // namespace

int main() {
  using vcl::Application;
  platform::KeepStandardStreamsOpen();
  if (std::string whyNot; !platform::ConnectTimeoutSeconds(&whyNot)) {
    Fail(whyNot);
    return 2;
  }
  const ClosesDisplayAtExit closing;
  try {
    Application->Initialize();
    Application->SetTitle("KORVANE");
    Application->CreateForm(Form1);
    Application->Run();
    // The windows go first, so that a loss met while they close is judged with the rest.
    Application->Reset();
    // A lost display is no refused mode change: the window could not be shown.
    if (platform::DisplaySystem& display = platform::CurrentPlatform().Display(); display.Lost())
      return Fail((display.TimedOut() ? "timed out waiting for display '" : "lost the connection to display '") +
                  display.DisplayName() + "'");
  } catch (const vcl::Exception& error) {
    // No X server (EWindowSystemError names the display), or a broken layout or
    // picture: one line that says what it was, rather than an abort.
    return Fail(vcl::Win1252ToUtf8(error.Message()));
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  return 0;
}
