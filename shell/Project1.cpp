// Program Project1 (korvane): builds the main window from its layout, shows it, and ends
// once the window's show handler has made the last mode switch. Takes no arguments.
#include <cstdio>
#include <exception>
#include <string>

#include "Unit1.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"

namespace {

// One line on standard error, whatever the message holds.
int Fail(std::string message) {
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "korvane: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main() {
  using vcl::Application;
  try {
    Application->Initialize();
    Application->SetTitle("KORVANE");
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const vcl::Exception& error) {
    // No X server (EWindowSystemError names the display), or a broken layout or
    // picture: one line that says what it was, rather than an abort.
    return Fail(vcl::Win1252ToUtf8(error.Message()));
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  return 0;
}
