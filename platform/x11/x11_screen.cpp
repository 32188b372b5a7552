// Facts about the root window of an X screen, for the display backend and the window services.
#include "x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace platform::x11 {

int RootBitsPerPixel(Display* display, int screen) {
  const int depth = DefaultDepth(display, screen);
  int count = 0;
  int bits = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
    for (int i = 0; i < count; ++i) {
      if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    }
    XFree(formats);
  }
  // Every server lists its root depth; the usual padding should one not.
  if (bits == 0) bits = depth > 16 ? 32 : depth > 8 ? 16 : depth;
  return bits;
}

RootSize QueryRootSize(Display* display, int screen) {
  RootSize size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Window root;
  int x, y;
  unsigned width = 0, height = 0, border, depth;
  if (XGetGeometry(display, RootWindow(display, screen), &root, &x, &y, &width, &height, &border, &depth)) {
    size.width = static_cast<int>(width);
    size.height = static_cast<int>(height);
  }
  return size;
}

int FontDpi(Display* display, Window root) {
  XrmInitialize();
  std::string resources;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(display, root, XA_RESOURCE_MANAGER, 0, LONG_MAX / 4, False, XA_STRING, &type,
                         &format, &count, &after, &value) == Success &&
      value) {
    if (type == XA_STRING && format == 8) resources.assign(reinterpret_cast<char*>(value), count);
    XFree(value);
  }
  int dpi = 96;
  if (resources.empty()) return dpi;
  XrmDatabase db = XrmGetStringDatabase(resources.c_str());
  if (!db) return dpi;
  char* typeName = nullptr;
  XrmValue found{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &typeName, &found) && found.addr) {
    const std::string text(found.addr, found.size > 0 ? found.size - 1 : 0);
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && parsed >= 1.0 && parsed < 10000.0) dpi = static_cast<int>(std::lround(parsed));
  }
  XrmDestroyDatabase(db);
  return dpi;
}

}  // namespace platform::x11
