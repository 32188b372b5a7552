// The program's main window built from a stored layout, as the layout fuzzers drive it:
// on a scripted display, with no window system.
#pragma once

#include <cstdint>
#include <span>

namespace fuzzing {

// Keeps any desktop out of the run (reading a layout asks the screen for its font size).
void LeaveTheDesktopAlone();

// Replaces the TFORM1 layout with layout and builds TForm1 from it, as CreateForm does,
// on a fresh scripted screen: the window is either built or refused with a class-library
// exception. A built window's picture is decoded or refused with EJPEG; the window is then
// shown (its show handler runs, then creating the window fails: there is no window
// system) and destroyed. Anything else escapes to the fuzzer.
void BuildMainWindow(std::span<const std::uint8_t> layout);

}  // namespace fuzzing
