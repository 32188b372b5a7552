// Facts about the root window of an X screen, for the display backend and the window services.
#include "x11_screen.h"

#include <X11/Xresource.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>

namespace platform::x11 {

// Reports a root window's pixel format, size and DPI, mixing facts Xlib cached at connection
// set-up with answers fetched from the server. QueryRootSize makes its own round trip, whereas
// AskRoot only queues two requests, whose cookies TakeRootAnswers must redeem once on the same
// display. The resource text obtained there is what DpiFromResources parses.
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
  // A zero return means failure and leaves the cached size in place.
  if (XGetGeometry(display, RootWindow(display, screen), &root, &x, &y, &width, &height, &border, &depth)) {
    size.width = static_cast<int>(width);
    size.height = static_cast<int>(height);
  }
  return size;
}

RootQuestions AskRoot(Display* display, int screen) {
  xcb_connection_t* xcb = XGetXCBConnection(display);
  const auto root = static_cast<xcb_window_t>(RootWindow(display, screen));
  // The property length counts 32-bit units, so this limit lets the whole text arrive in one
  // reply.
  return {xcb_get_geometry(xcb, root),
          xcb_get_property(xcb, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, UINT32_MAX / 4)};
}

void TakeRootAnswers(Display* display, int screen, const RootQuestions& questions, RootSize& size,
                     std::string& resources) {
  xcb_connection_t* xcb = XGetXCBConnection(display);
  size = {DisplayWidth(display, screen), DisplayHeight(display, screen)};
  resources.clear();
  if (xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(xcb, questions.geometry, nullptr)) {
    size = {geometry->width, geometry->height};
    std::free(geometry);
  }
  if (xcb_get_property_reply_t* property = xcb_get_property_reply(xcb, questions.resources, nullptr)) {
    // An absent property still gets a reply, with type None and format 0, so resources stays
    // empty.
    if (property->type == XCB_ATOM_STRING && property->format == 8) {
      resources.assign(static_cast<const char*>(xcb_get_property_value(property)),
                       static_cast<std::size_t>(xcb_get_property_value_length(property)));
    }
    std::free(property);
  }
}

int DpiFromResources(const std::string& resources) {
  XrmInitialize();
  int dpi = 96;
  if (resources.empty()) return dpi;
  XrmDatabase db = XrmGetStringDatabase(resources.c_str());
  if (!db) return dpi;
  char* typeName = nullptr;
  XrmValue found{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &typeName, &found) && found.addr) {
    // The resource's size includes its terminating NUL: "96" has size 3, and two characters are
    // kept.
    const std::string text(found.addr, found.size > 0 ? found.size - 1 : 0);
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // Text without a leading number leaves end at the start and keeps 96; "119.6" gives 120, while
    // "0" and NaN fail the range test.
    if (end != text.c_str() && parsed >= 1.0 && parsed < 10000.0) dpi = static_cast<int>(std::lround(parsed));
  }
  // found.addr points into the database, so it is destroyed only after the text was copied.
  XrmDestroyDatabase(db);
  return dpi;
}

}  // namespace platform::x11
