/*
 * Reads an X server over a connection of its own and turns what it finds into plain values a test
 * can compare. The constructor selects substructure events on the root, and Events() moves
 * whatever has arrived from Xlib's queue into events_, the record that the counting, searching and
 * clearing methods share. Pixel reading goes through Capture, which converts raw pixel values by
 * channel masks or by a colour map. Apart from destruction, the methods use dpy_ unchecked, so a
 * caller has to test dpy() for null first.
 */
#include "x_observer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

namespace testsupport {
namespace {

// Events seen through SubstructureNotify on the root name the root in xany.window; the
// window they are about stands in a field of each kind's own.
Window Subject(const XEvent& ev) {
  switch (ev.type) {
    case CreateNotify: return ev.xcreatewindow.window;
    case MapNotify: return ev.xmap.window;
    case UnmapNotify: return ev.xunmap.window;
    case DestroyNotify: return ev.xdestroywindow.window;
    case ConfigureNotify: return ev.xconfigure.window;
    case ReparentNotify: return ev.xreparent.window;
    default: return ev.xany.window;
  }
}

// Scales one channel to 0..255 by its mask's own maximum. With mask 0xF800, shift is 11 and max
// 31, so pixel 0x8000 gives 16 * 255 / 31 = 131. A zero mask must return early, or the search for
// its lowest set bit would never end.
std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// XColor channels have 16 bits; the high byte is kept, so 0xFFFF becomes 255.
platform::RGBColor ToRGB(const XColor& c) {
  return {static_cast<std::uint8_t>(c.red >> 8), static_cast<std::uint8_t>(c.green >> 8),
          static_cast<std::uint8_t>(c.blue >> 8)};
}

}  // namespace

XObserver::XObserver(const std::string& displayName) : dpy_(XOpenDisplay(displayName.c_str())) {
  if (dpy_) {
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    // Waits until the server has handled the selection, so windows created after the constructor
    // returns are reported.
    XSync(dpy_, False);
  }
}

XObserver::~XObserver() {
  if (dpy_) XCloseDisplay(dpy_);
}

Atom XObserver::InternAtom(const char* name) { return XInternAtom(dpy_, name, False); }

// Reads at most 4096 four-byte units, 16384 bytes, and leaves the property in place. An unset
// property still returns Success, so the None type is what tells it apart from an empty one.
std::optional<std::string> XObserver::Text(Window w, const char* property, Atom* type) {
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, w, InternAtom(property), 0, 4096, False, AnyPropertyType, &actualType, &format,
                         &count, &after, &data) != Success ||
      actualType == None)
    return std::nullopt;
  // Built from the count, so NUL bytes between strings survive.
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  if (type) *type = actualType;
  return text;
}

std::vector<long> XObserver::Longs(Window w, const char* property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> items;
  if (XGetWindowProperty(dpy_, w, InternAtom(property), 0, 100000, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    // Xlib hands format-32 items over as longs, whatever the size of a long.
    if (format == 32) items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
  }
  return items;
}

bool XObserver::Viewable(Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(dpy_, w, &attributes) && attributes.map_state == IsViewable;
}

bool XObserver::Mapped(Window w) {
  XWindowAttributes attributes;
  // Also true for IsUnviewable, a mapped window under an unmapped ancestor, which Viewable
  // rejects.
  return XGetWindowAttributes(dpy_, w, &attributes) && attributes.map_state != IsUnmapped;
}

Picture XObserver::Capture(Window w, int x, int y, int width, int height) {
  XSync(dpy_, False);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy_, w, &attributes)) return {};
  XImage* image = XGetImage(dpy_, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (!image) return {};
  std::vector<unsigned long> values;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) values.push_back(XGetPixel(image, column, row));
  XDestroyImage(image);

  Picture shot{width, height, {}};
  const Visual* visual = attributes.visual;
  if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
    for (unsigned long v : values)
      shot.pixels.push_back(
          {Channel(v, visual->red_mask), Channel(v, visual->green_mask), Channel(v, visual->blue_mask)});
    return shot;
  }
  // A palette screen: ask the window's colour map once for each pixel value seen.
  std::map<unsigned long, platform::RGBColor> colours;
  std::vector<XColor> cells;
  // emplace succeeds only for a value not seen before, so 10,000 pixels of two values ask for two
  // cells.
  for (unsigned long v : values)
    if (colours.emplace(v, platform::RGBColor{}).second) cells.push_back(XColor{v, 0, 0, 0, 0, 0});
  XQueryColors(dpy_, attributes.colormap, cells.data(), static_cast<int>(cells.size()));
  for (const XColor& c : cells) colours[c.pixel] = ToRGB(c);
  for (unsigned long v : values) shot.pixels.push_back(colours[v]);
  return shot;
}

Picture XObserver::Screenshot(Window w, int width, int height) { return Capture(w, 0, 0, width, height); }

platform::RGBColor XObserver::ColourAt(Window w, int x, int y) {
  const Picture shot = Capture(w, x, y, 1, 1);
  return shot.pixels.empty() ? platform::RGBColor{1, 2, 3} : shot.pixels[0];
}

void XObserver::SetResources(const char* resources) {
  const Window root = DefaultRootWindow(dpy_);
  if (resources)
    XChangeProperty(dpy_, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), static_cast<int>(std::strlen(resources)));
  else
    XDeleteProperty(dpy_, root, XA_RESOURCE_MANAGER);
  // The property is in place on return, ready for a program started next.
  XSync(dpy_, False);
}

const std::vector<XEvent>& XObserver::Events() {
  // Events the server sent before answering the sync are queued by the time it returns, so the
  // loop below collects them.
  XSync(dpy_, False);
  while (XPending(dpy_)) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    events_.push_back(ev);
  }
  return events_;
}

void XObserver::Forget() {
  // Collects first; otherwise events still on their way would turn up after the clearing.
  Events();
  events_.clear();
}

std::vector<XEvent> XObserver::TakeEvents() {
  Events();
  return std::exchange(events_, {});
}

int XObserver::Count(int type, Window w) {
  int n = 0;
  for (const XEvent& ev : Events())
    if (ev.type == type && Subject(ev) == w) ++n;
  return n;
}

int XObserver::IndexOf(int type, Window w) {
  // Later calls to Events() only append, so an index holds until Forget or TakeEvents, and two
  // indexes can be compared for order.
  const std::vector<XEvent>& events = Events();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].type == type && Subject(events[i]) == w) return static_cast<int>(i);
  return -1;
}

}  // namespace testsupport
