// list-and-switch: lists the display's modes, then switches to the mode named on the
// command line, with KORVANE's display-mode component.
//   list-and-switch ["800x600 32 b"]
#include <iostream>

#include "Resolutions.h"

int main(int argc, char** argv) {
  // Reads the current mode and the driver's mode list from the X server named by DISPLAY.
  Resolutions::TZrResolution resolution(nullptr);
  for (int i = 0; i < resolution.ModeNames().Count(); ++i) std::cout << resolution.ModeNames()[i] << '\n';
  std::cout << "current: " << resolution.Mode() << '\n';
  if (argc < 2) return 0;

  resolution.SetRaiseOnException(true);  // a failure raises EResolution, not only records it
  try {
    resolution.SetMode(argv[1]);
  } catch (const Resolutions::EResolution& failure) {
    // The component's texts are Windows-1252; the terminal wants UTF-8.
    std::cerr << vcl::Win1252ToUtf8(failure.ErrorText) << " (code " << failure.ErrorCode << ")\n";
    return 1;
  }
  std::cout << "switched to: " << resolution.Mode() << '\n';
  return 0;
}
