// The stored layout read into the program's main window: the input is the binary
// "TPF0" stream that replaces the TFORM1 resource.
//
// Seeds, compiled with korvane-layout-compiler: resources/Unit1.dfm as built
// (main_window); the same with the picture swapped for fuzz/jpeg_picture/baseline_420.jpg
// (small_picture), or for arithmetic.jpg stored as the unknown kind TGIFImage
// (unknown_picture_kind); fuzz/layout_text/main_window_settings.dfm with
// grey_progressive_rotated.jpg; fuzz/layout_text/main_window_no_picture.dfm.
#include <cstddef>
#include <cstdint>

#include "main_window.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::LeaveTheDesktopAlone();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::BuildMainWindow({data, size});
  return 0;
}
