// Colours on an X screen for the window services.
#include "x11_colormap.h"

#include <algorithm>
#include <climits>

#include "x11_connection.h"

namespace platform::x11 {
namespace {

int LowBit(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// One channel scaled into a TrueColor mask.
unsigned long ScaleIntoMask(std::uint8_t value, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = LowBit(mask);
  const unsigned long max = mask >> shift;
  return ((static_cast<unsigned long>(value) * max + 127) / 255) << shift;
}

std::uint32_t Key(RGBColor c) { return (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b; }

}  // namespace

ColourMaps::ColourMaps(Display* display, Window root, Visual* visual, Colormap shared,
                       std::function<bool()> windowManagerRuns)
    : display_(display),
      root_(root),
      visual_(visual),
      shared_(shared),
      trueColor_(visual->c_class == TrueColor || visual->c_class == DirectColor),
      windowManagerRuns_(std::move(windowManagerRuns)) {}

unsigned long ColourMaps::Pixel(WindowColours& data, RGBColor color) {
  if (trueColor_) {
    return ScaleIntoMask(color.r, visual_->red_mask) | ScaleIntoMask(color.g, visual_->green_mask) |
           ScaleIntoMask(color.b, visual_->blue_mask);
  }
  const auto key = Key(color);
  if (auto it = data.pixels.find(key); it != data.pixels.end()) return it->second;
  if (!data.colormap) data.colormap = shared_;
  XColor xc{};
  xc.red = static_cast<unsigned short>(color.r * 257);
  xc.green = static_cast<unsigned short>(color.g * 257);
  xc.blue = static_cast<unsigned short>(color.b * 257);
  xc.flags = DoRed | DoGreen | DoBlue;
  if (data.privateCells) {
    xc.pixel = StorePrivate(data, xc, color);
  } else if (XAllocColor(display_, data.colormap, &xc)) {
    data.sharedCells.push_back(xc.pixel);
  } else {
    if (data.window && !data.ownColormap) {
      MakePrivateColormap(data);
      xc.pixel = StorePrivate(data, xc, color);
    } else {
      xc.pixel = Nearest(data.colormap, color);
    }
  }
  data.pixels.emplace(key, xc.pixel);
  return xc.pixel;
}

// Gives the window a colour map of its own holding what its shared map holds now, so
// that pixels already drawn keep their colours, and gives back the shared cells.
// (XCopyColormapAndFree would do the same, but in libX11 1.8 it deadlocks on a
// thread-enabled connection.)
void ColourMaps::MakePrivateColormap(WindowColours& data) {
  const int entries = std::max(visual_->map_entries, 1);
  std::vector<XColor> cells(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) cells[i].pixel = static_cast<unsigned long>(i);
  XQueryColors(display_, data.colormap, cells.data(), entries);
  for (XColor& cell : cells) cell.flags = DoRed | DoGreen | DoBlue;
  const Colormap own = XCreateColormap(display_, root_, visual_, AllocAll);
  XStoreColors(display_, own, cells.data(), entries);

  FreeSharedCells(data);
  data.used.assign(static_cast<std::size_t>(entries), false);
  for (const auto& [key, pixel] : data.pixels)
    if (pixel < data.used.size()) data.used[pixel] = true;
  data.colormap = own;
  data.ownColormap = true;
  data.privateCells = true;
  XSetWindowColormap(display_, data.window, own);
  if (!windowManagerRuns_()) XInstallColormap(display_, own);
}

// A colour in the window's private map: stored exactly in a free cell while there is
// one, else the nearest colour the map holds.
unsigned long ColourMaps::StorePrivate(WindowColours& data, XColor& xc, RGBColor color) {
  const auto free = std::find(data.used.begin(), data.used.end(), false);
  if (free == data.used.end()) return Nearest(data.colormap, color);
  *free = true;
  xc.pixel = static_cast<unsigned long>(free - data.used.begin());
  XStoreColor(display_, data.colormap, &xc);
  return xc.pixel;
}

// The colour the map holds that comes nearest, by the sum of squared differences.
unsigned long ColourMaps::Nearest(Colormap colormap, RGBColor color) {
  const int entries = visual_->map_entries;
  std::vector<XColor> cells(static_cast<std::size_t>(std::max(entries, 1)));
  for (int i = 0; i < entries; ++i) cells[i].pixel = static_cast<unsigned long>(i);
  XQueryColors(display_, colormap, cells.data(), entries);
  unsigned long best = 0;
  long bestDistance = LONG_MAX;
  for (int i = 0; i < entries; ++i) {
    const long dr = (cells[i].red >> 8) - color.r, dg = (cells[i].green >> 8) - color.g,
               db = (cells[i].blue >> 8) - color.b;
    const long distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = cells[i].pixel;
    }
  }
  return best;
}

// Gives the shared map's cells back: the connection outlives the window, and other
// windows and clients need them.
void ColourMaps::FreeSharedCells(WindowColours& data) {
  if (data.sharedCells.empty()) return;
  ErrorTrap trap(display_);
  XFreeColors(display_, shared_, data.sharedCells.data(), static_cast<int>(data.sharedCells.size()), 0);
  trap.Check();
  data.sharedCells.clear();
}

void ColourMaps::Release(WindowColours& data) {
  if (data.ownColormap) XFreeColormap(display_, data.colormap);
  FreeSharedCells(data);
  data = WindowColours{};
}

}  // namespace platform::x11
