// Colours on an X screen for the window services (private to platform/x11): a TrueColor
// screen's pixel values are worked out from the visual's masks; on a palette screen each
// window takes cells in the shared colour map, and gets a private map of its own once the
// shared one is full, so that the picture it shows keeps its colours.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/window.h"

namespace platform::x11 {

// What one window holds of the colour maps.
struct WindowColours {
  Window window = 0;  // 0 until the window exists: no private map can be made for it then
  Colormap colormap = 0;
  bool ownColormap = false;
  std::map<std::uint32_t, unsigned long> pixels;  // allocated colours (palette screens)
  // Cells taken from the shared map, one entry per allocation, given back with the window.
  std::vector<unsigned long> sharedCells;
  // Private map: every cell is ours to store into; used marks the cells holding colours.
  bool privateCells = false;
  std::vector<bool> used;
};

class ColourMaps {
 public:
  // windowManagerRuns says whether a manager installs maps; without one, a private map
  // is installed by the window itself.
  ColourMaps(Display* display, Window root, Visual* visual, Colormap shared, std::function<bool()> windowManagerRuns);

  Colormap Shared() const { return shared_; }
  // The pixel value that shows color in a window.
  unsigned long Pixel(WindowColours& data, RGBColor color);
  // Gives back what a window holds: its private map, its cells in the shared map (the
  // connection outlives the window, and other windows and clients need them).
  void Release(WindowColours& data);

 private:
  void MakePrivateColormap(WindowColours& data);
  unsigned long StorePrivate(WindowColours& data, XColor& xc, RGBColor color);
  unsigned long Nearest(Colormap colormap, RGBColor color);
  void FreeSharedCells(WindowColours& data);

  Display* display_;
  Window root_;
  Visual* visual_;
  Colormap shared_;
  bool trueColor_;
  std::function<bool()> windowManagerRuns_;
};

}  // namespace platform::x11
