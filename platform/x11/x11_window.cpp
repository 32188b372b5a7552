// X11 window services (Xlib): the WindowSystem table of platform/window.h.
//
// How the application's identity maps onto X11 (what desktops show for a taskbar entry):
//   WM_CLASS              res_name = AppIdentity::instanceName (the program's name),
//                         res_class = AppIdentity::className (the application title)
//   WM_NAME, _NET_WM_NAME the window's own text (STRING when Latin-1 suffices, else
//                         UTF8_STRING; _NET_WM_NAME always UTF8_STRING)
//   WM_ICON_NAME, _NET_WM_ICON_NAME   the application title
//   _NET_WM_ICON          the application icon, width, height, then ARGB pixels
//   WM_HINTS.window_group, WM_CLIENT_LEADER   an unmapped 1x1 leader window that carries
//                         the same identity; it is the application's own taskbar entry
//                         only while the application is minimised (mapped iconic)
//   _NET_WM_PID, WM_CLIENT_MACHINE    this process
// Borderless windows get _MOTIF_WM_HINTS with decorations 0 and WM_NORMAL_HINTS with
// USPosition|PPosition|USSize|PSize so a window manager keeps the requested place.
//
// X errors never end the process: the connection is x11_connection's, whose handlers
// (shared with the display backend, installed once for good) report stray errors on
// stderr, hand them to an ErrorTrap where a request can fail, and turn a lost connection
// into Lost() instead of Xlib's exit.
#include "platform/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "x11_connection.h"
#include "x11_platform.h"

namespace platform {

WinRect Intersect(const WinRect& a, const WinRect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.Right(), b.Right());
  const int bottom = std::min(a.Bottom(), b.Bottom());
  if (right <= left || bottom <= top) return WinRect{left, top, 0, 0};
  return WinRect{left, top, right - left, bottom - top};
}

namespace {

using x11::ErrorTrap;

// ---------------------------------------------------------------------------------------
// Text and colour helpers

// UTF-8 to ISO 8859-1; false when a character has no Latin-1 form or the text is not UTF-8.
bool Utf8ToLatin1(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (text[i + 1] & 0x3F)));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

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

// ---------------------------------------------------------------------------------------
// The backend

class X11WindowSystem;

struct WindowData {
  Window xid = 0;
  // The parent as of the last event taken from the queue: a window manager's frame once
  // it has reparented the window, the root before and after.
  Window parent = 0;
  GC gc = nullptr;
  Colormap colormap = 0;
  bool ownColormap = false;
  std::map<std::uint32_t, unsigned long> pixels;  // allocated colours (palette screens)
  // Cells taken from the shared map, one entry per allocation, given back with the window.
  std::vector<unsigned long> sharedCells;
  // Private map: every cell is ours to store into; used marks the cells holding colours.
  bool privateCells = false;
  std::vector<bool> used;
};

class X11Surface final : public Surface {
 public:
  X11Surface(X11WindowSystem& system, WindowData& window, const WinRect& area)
      : FSystem(system), FWindow(window), FArea(area) {}
  bool FillRect(const WinRect& rect, RGBColor color) override;
  bool PutImage(const ImageRef& image, int x, int y, const WinRect& clip) override;

 private:
  X11WindowSystem& FSystem;
  WindowData& FWindow;
  WinRect FArea;
};

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(std::unique_ptr<x11::Connection> connection)
      : FConnection(std::move(connection)), FDpy(FConnection->Get()) {
    FScreen = DefaultScreen(FDpy);
    FRoot = RootWindow(FDpy, FScreen);
    FVisual = DefaultVisual(FDpy, FScreen);
    FDepth = DefaultDepth(FDpy, FScreen);
    FColormap = DefaultColormap(FDpy, FScreen);
    FTrueColor = FVisual->c_class == TrueColor || FVisual->c_class == DirectColor;
    XrmInitialize();
    InternAtoms();
  }

  ~X11WindowSystem() override {
    for (auto& [id, data] : FWindows) ReleaseWindow(data, !Lost());
    if (FLeader && !Lost()) XDestroyWindow(FDpy, FLeader);
    if (!Lost()) XSync(FDpy, False);
    // FConnection closes the connection once the members have gone.
  }

  const char* Name() const override { return "x11"; }

  // The root window's size now: Xlib's cached screen size goes stale when another client
  // (or our own display-mode component) switches the mode.
  void RootSize(int& width, int& height) {
    width = DisplayWidth(FDpy, FScreen);
    height = DisplayHeight(FDpy, FScreen);
    if (Lost()) return;
    Window root;
    int x, y;
    unsigned int w, h, border, depth;
    if (XGetGeometry(FDpy, FRoot, &root, &x, &y, &w, &h, &border, &depth)) {
      width = static_cast<int>(w);
      height = static_cast<int>(h);
    }
  }

  ScreenFacts Screen() override {
    ScreenFacts facts;
    RootSize(facts.width, facts.height);
    facts.depth = FDepth;
    facts.bitsPerPixel = BitsPerPixelOfDepth(FDepth);
    facts.planes = 1;
    facts.palette = FVisual->c_class == PseudoColor || FVisual->c_class == GrayScale;
    facts.dpi = FontDpi();
    facts.windowManager = WindowManagerRuns();
    return facts;
  }

  void SetApplication(const AppIdentity& identity) override {
    FIdentity = identity;
    if (Lost()) return;
    if (FLeader) SetIdentity(FLeader, true);
    for (auto& [xid, data] : FWindows) SetIdentity(xid, false);
    Flush();
  }

  WindowId CreateWindow(const WindowParams& params, std::string* error) override {
    if (Lost()) return Fail(error, "X11: the connection to the display was lost");
    EnsureLeader();
    WindowData data;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = AllocPixel(data, params.background);
    attributes.border_pixel = 0;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    attributes.colormap = FColormap;
    ErrorTrap trap(FDpy);
    const Window xid = XCreateWindow(
        FDpy, FRoot, params.bounds.x, params.bounds.y, Positive(params.bounds.width),
        Positive(params.bounds.height), 0, FDepth, InputOutput, FVisual,
        CWBackPixel | CWBorderPixel | CWEventMask | CWColormap, &attributes);
    data.xid = xid;
    data.parent = FRoot;
    data.colormap = FColormap;

    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | PPosition | USSize | PSize;
    size->x = params.bounds.x;
    size->y = params.bounds.y;
    size->width = Positive(params.bounds.width);
    size->height = Positive(params.bounds.height);
    if (params.fixedSize) {
      size->flags |= PMinSize | PMaxSize;
      size->min_width = size->max_width = size->width;
      size->min_height = size->max_height = size->height;
    }
    XSetWMNormalHints(FDpy, xid, size);
    XFree(size);

    if (!params.decorated) {
      // flags = MWM_HINTS_DECORATIONS; functions, decorations, input mode, status = 0.
      const long motif[5] = {2, 0, 0, 0, 0};
      XChangeProperty(FDpy, xid, FAtoms.motifHints, FAtoms.motifHints, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(motif), 5);
    }
    Atom protocols[] = {FAtoms.deleteWindow};
    XSetWMProtocols(FDpy, xid, protocols, 1);
    const long windowType = static_cast<long>(FAtoms.typeNormal);
    XChangeProperty(FDpy, xid, FAtoms.windowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&windowType), 1);
    SetIdentity(xid, false);
    SetWindowText(xid, params.text);

    const std::string why = trap.Check();
    if (!why.empty()) {
      ReleaseWindow(data, true);
      return Fail(error, "X11: cannot create a window: " + why);
    }
    FWindows.emplace(xid, std::move(data));
    return xid;
  }

  void DestroyWindow(WindowId window) override {
    auto it = FWindows.find(static_cast<Window>(window));
    if (it == FWindows.end()) return;
    ReleaseWindow(it->second, !Lost());
    FWindows.erase(it);
    Flush();
  }

  bool ShowWindow(WindowId window, ShowMode mode) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return false;
    const Window xid = data->xid;
    XWindowAttributes attributes{};
    ErrorTrap trap(FDpy);
    const bool mapped = XGetWindowAttributes(FDpy, xid, &attributes) && attributes.map_state != IsUnmapped;
    if (mode == ShowMode::Maximized) {
      const bool managed = WindowManagerRuns();
      if (mapped && managed) {
        SendNetWmState(xid, 1);
      } else {
        const long state[2] = {static_cast<long>(FAtoms.maxVert), static_cast<long>(FAtoms.maxHorz)};
        XChangeProperty(FDpy, xid, FAtoms.netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
      }
      // Nobody else will size it: cover the whole screen ourselves.
      if (!managed) {
        int width, height;
        RootSize(width, height);
        XMoveResizeWindow(FDpy, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      }
    } else if (!mapped) {
      XDeleteProperty(FDpy, xid, FAtoms.netWmState);
    }
    XMapRaised(FDpy, xid);
    return trap.Check().empty();
  }

  void HideWindow(WindowId window) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return;
    XWithdrawWindow(FDpy, data->xid, FScreen);
    Flush();
  }

  bool SetBounds(WindowId window, const WinRect& bounds) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return false;
    ErrorTrap trap(FDpy);
    XSizeHints* size = XAllocSizeHints();
    long supplied = 0;
    XGetWMNormalHints(FDpy, data->xid, size, &supplied);
    size->flags |= USPosition | PPosition | USSize | PSize;
    size->x = bounds.x;
    size->y = bounds.y;
    size->width = Positive(bounds.width);
    size->height = Positive(bounds.height);
    if (size->flags & PMinSize) {
      size->min_width = size->max_width = size->width;
      size->min_height = size->max_height = size->height;
    }
    XSetWMNormalHints(FDpy, data->xid, size);
    XFree(size);
    XMoveResizeWindow(FDpy, data->xid, bounds.x, bounds.y, Positive(bounds.width), Positive(bounds.height));
    return trap.Check().empty();
  }

  bool SetText(WindowId window, const std::string& text) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return false;
    ErrorTrap trap(FDpy);
    SetWindowText(data->xid, text);
    return trap.Check().empty();
  }

  void Invalidate(WindowId window, const WinRect& area) override {
    WindowData* data = Find(window);
    if (!data || Lost() || area.Empty()) return;
    ErrorTrap trap(FDpy);  // harmless BadMatch on an unmapped window
    XClearArea(FDpy, data->xid, area.x, area.y, static_cast<unsigned>(area.width),
               static_cast<unsigned>(area.height), True);
    trap.Check();
  }

  bool MinimizeApplication() override {
    if (Lost() || !WindowManagerRuns()) return false;
    EnsureLeader();
    ErrorTrap trap(FDpy);
    XWMHints* hints = XAllocWMHints();
    hints->flags = StateHint | WindowGroupHint | InputHint;
    hints->input = True;
    hints->initial_state = IconicState;
    hints->window_group = FLeader;
    XSetWMHints(FDpy, FLeader, hints);
    XFree(hints);
    XMapWindow(FDpy, FLeader);
    FMinimized = trap.Check().empty();
    return FMinimized;
  }

  void RestoreApplication() override {
    const bool wasMinimized = FMinimized;
    FMinimized = false;
    if (!wasMinimized || Lost() || !FLeader) return;
    XWithdrawWindow(FDpy, FLeader, FScreen);
    Flush();
  }

  bool NextEvent(WindowEvent& event, bool wait) override {
    for (;;) {
      if (Lost()) return false;
      if (XPending(FDpy) == 0) {
        if (Lost() || !wait) return false;
        pollfd fd{ConnectionNumber(FDpy), POLLIN, 0};
        poll(&fd, 1, -1);
        continue;
      }
      XEvent xev;
      XNextEvent(FDpy, &xev);
      if (Translate(xev, event)) return true;
    }
  }

  bool Lost() const override { return FConnection->Lost(); }

  std::unique_ptr<Surface> BeginPaint(WindowId window, const WinRect& area) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return nullptr;
    if (!data->gc) data->gc = XCreateGC(FDpy, data->xid, 0, nullptr);
    return std::make_unique<X11Surface>(*this, *data, area);
  }

  void Flush() override {
    if (!Lost()) XSync(FDpy, False);
  }

  // For the surface.
  Display* Dpy() const { return FDpy; }
  Visual* Vis() const { return FVisual; }
  int Depth() const { return FDepth; }
  bool IsLost() const { return FConnection->Lost(); }

  // The pixel value showing a colour in a window; on palette screens the colour is
  // allocated in the window's colour map, which becomes a private one when the shared
  // map is full.
  unsigned long AllocPixel(WindowData& data, RGBColor color) {
    if (FTrueColor) {
      return ScaleIntoMask(color.r, FVisual->red_mask) | ScaleIntoMask(color.g, FVisual->green_mask) |
             ScaleIntoMask(color.b, FVisual->blue_mask);
    }
    const auto key = Key(color);
    if (auto it = data.pixels.find(key); it != data.pixels.end()) return it->second;
    if (!data.colormap) data.colormap = FColormap;
    XColor xc{};
    xc.red = static_cast<unsigned short>(color.r * 257);
    xc.green = static_cast<unsigned short>(color.g * 257);
    xc.blue = static_cast<unsigned short>(color.b * 257);
    xc.flags = DoRed | DoGreen | DoBlue;
    if (data.privateCells) {
      xc.pixel = StorePrivate(data, xc, color);
    } else if (XAllocColor(FDpy, data.colormap, &xc)) {
      data.sharedCells.push_back(xc.pixel);
    } else {
      if (data.xid && !data.ownColormap) {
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
  void MakePrivateColormap(WindowData& data) {
    const int entries = std::max(FVisual->map_entries, 1);
    std::vector<XColor> cells(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) cells[i].pixel = static_cast<unsigned long>(i);
    XQueryColors(FDpy, data.colormap, cells.data(), entries);
    for (XColor& cell : cells) cell.flags = DoRed | DoGreen | DoBlue;
    const Colormap own = XCreateColormap(FDpy, FRoot, FVisual, AllocAll);
    XStoreColors(FDpy, own, cells.data(), entries);

    FreeSharedCells(data);
    data.used.assign(static_cast<std::size_t>(entries), false);
    for (const auto& [key, pixel] : data.pixels)
      if (pixel < data.used.size()) data.used[pixel] = true;
    data.colormap = own;
    data.ownColormap = true;
    data.privateCells = true;
    XSetWindowColormap(FDpy, data.xid, own);
    if (!WindowManagerRuns()) XInstallColormap(FDpy, own);
  }

  // A colour in the window's private map: stored exactly in a free cell while there is
  // one, else the nearest colour the map holds.
  unsigned long StorePrivate(WindowData& data, XColor& xc, RGBColor color) {
    const auto free = std::find(data.used.begin(), data.used.end(), false);
    if (free == data.used.end()) return Nearest(data.colormap, color);
    *free = true;
    xc.pixel = static_cast<unsigned long>(free - data.used.begin());
    XStoreColor(FDpy, data.colormap, &xc);
    return xc.pixel;
  }

 private:
  static unsigned Positive(int value) { return value > 0 ? static_cast<unsigned>(value) : 1u; }

  static WindowId Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return 0;
  }

  WindowData* Find(WindowId window) {
    auto it = FWindows.find(static_cast<Window>(window));
    return it == FWindows.end() ? nullptr : &it->second;
  }

  void ReleaseWindow(WindowData& data, bool live) {
    if (!live) return;
    if (data.gc) XFreeGC(FDpy, data.gc);
    if (data.xid) XDestroyWindow(FDpy, data.xid);
    if (data.ownColormap) XFreeColormap(FDpy, data.colormap);
    FreeSharedCells(data);
    data = WindowData{};
  }

  // Gives the shared map's cells back: the connection outlives the window, and other
  // windows and clients need them.
  void FreeSharedCells(WindowData& data) {
    if (data.sharedCells.empty()) return;
    ErrorTrap trap(FDpy);
    XFreeColors(FDpy, FColormap, data.sharedCells.data(), static_cast<int>(data.sharedCells.size()), 0);
    trap.Check();
    data.sharedCells.clear();
  }

  void InternAtoms() {
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_NAME",
                           "_NET_WM_ICON_NAME", "UTF8_STRING", "_NET_WM_ICON", "_NET_WM_PID",
                           "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_SUPPORTING_WM_CHECK",
                           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "WM_CLIENT_LEADER"};
    Atom atoms[std::size(names)];
    XInternAtoms(FDpy, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    FAtoms = {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7],
              atoms[8], atoms[9], atoms[10], atoms[11], atoms[12], atoms[13], atoms[14]};
    const std::string selection = "WM_S" + std::to_string(FScreen);
    FAtoms.wmSelection = XInternAtom(FDpy, selection.c_str(), False);
  }

  int BitsPerPixelOfDepth(int depth) const {
    int count = 0;
    int bits = depth;
    if (XPixmapFormatValues* formats = XListPixmapFormats(FDpy, &count)) {
      for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
      XFree(formats);
    }
    return bits;
  }

  // Xft.dpi from the root window's RESOURCE_MANAGER as it is now; 96 when unset or bad.
  int FontDpi() {
    std::string resources;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(FDpy, FRoot, XA_RESOURCE_MANAGER, 0, LONG_MAX / 4, False, XA_STRING, &type,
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

  bool WindowManagerRuns() {
    if (XGetSelectionOwner(FDpy, FAtoms.wmSelection) != None) return true;
    // An EWMH manager names a check window that names itself.
    Window check = None;
    auto readCheck = [&](Window on, Window& out) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* value = nullptr;
      out = None;
      if (XGetWindowProperty(FDpy, on, FAtoms.wmCheck, 0, 1, False, XA_WINDOW, &type, &format, &count,
                             &after, &value) == Success &&
          value) {
        if (type == XA_WINDOW && format == 32 && count == 1) out = *reinterpret_cast<Window*>(value);
        XFree(value);
      }
    };
    readCheck(FRoot, check);
    if (check == None) return false;
    ErrorTrap trap(FDpy);  // the named window may be gone
    Window self = None;
    readCheck(check, self);
    return trap.Check().empty() && self == check;
  }

  void EnsureLeader() {
    if (FLeader || Lost()) return;
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask;
    FLeader = XCreateWindow(FDpy, FRoot, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWEventMask, &attributes);
    SetIdentity(FLeader, true);
  }

  // Class hint, icon name, icon, process, group: the application's identity on a window.
  void SetIdentity(Window xid, bool isLeader) {
    XClassHint hint;
    std::string instanceName = FIdentity.instanceName.empty() ? "korvane" : FIdentity.instanceName;
    std::string className = FIdentity.className.empty() ? instanceName : FIdentity.className;
    hint.res_name = instanceName.data();
    hint.res_class = className.data();
    XSetClassHint(FDpy, xid, &hint);

    SetTextProperty(xid, XA_WM_ICON_NAME, FAtoms.netWmIconName, FIdentity.title);
    if (isLeader) SetWindowText(xid, FIdentity.title);

    const std::size_t pixels = static_cast<std::size_t>(std::max(0, FIdentity.iconWidth)) *
                               static_cast<std::size_t>(std::max(0, FIdentity.iconHeight));
    if (pixels > 0 && FIdentity.iconArgb.size() >= pixels) {
      // Format-32 property data travels as longs in Xlib.
      std::vector<long> icon;
      icon.reserve(pixels + 2);
      icon.push_back(FIdentity.iconWidth);
      icon.push_back(FIdentity.iconHeight);
      for (std::size_t i = 0; i < pixels; ++i) icon.push_back(static_cast<long>(FIdentity.iconArgb[i]));
      XChangeProperty(FDpy, xid, FAtoms.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    } else {
      XDeleteProperty(FDpy, xid, FAtoms.netWmIcon);
    }

    const long pid = static_cast<long>(getpid());
    XChangeProperty(FDpy, xid, FAtoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
      XChangeProperty(FDpy, xid, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(host), static_cast<int>(std::strlen(host)));
    }
    const long leader = static_cast<long>(FLeader ? FLeader : xid);
    XChangeProperty(FDpy, xid, FAtoms.clientLeader, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&leader), 1);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint | StateHint | WindowGroupHint;
    hints->input = True;
    hints->initial_state = NormalState;
    hints->window_group = static_cast<XID>(leader);
    XSetWMHints(FDpy, xid, hints);
    XFree(hints);
  }

  void SetWindowText(Window xid, const std::string& text) {
    SetTextProperty(xid, XA_WM_NAME, FAtoms.netWmName, text);
  }

  // A text as an ICCCM property (STRING when Latin-1 holds it) and its EWMH UTF-8 twin.
  void SetTextProperty(Window xid, Atom icccm, Atom ewmh, const std::string& utf8) {
    std::string latin1;
    const bool isLatin1 = Utf8ToLatin1(utf8, latin1);
    const std::string& icccmText = isLatin1 ? latin1 : utf8;
    XChangeProperty(FDpy, xid, icccm, isLatin1 ? XA_STRING : FAtoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icccmText.data()), static_cast<int>(icccmText.size()));
    XChangeProperty(FDpy, xid, ewmh, FAtoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  }

  void SendNetWmState(Window xid, long action) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xid;
    ev.xclient.message_type = FAtoms.netWmState;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = action;
    ev.xclient.data.l[1] = static_cast<long>(FAtoms.maxVert);
    ev.xclient.data.l[2] = static_cast<long>(FAtoms.maxHorz);
    ev.xclient.data.l[3] = 1;  // normal application
    XSendEvent(FDpy, FRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }

  unsigned long Nearest(Colormap colormap, RGBColor color) {
    const int entries = FVisual->map_entries;
    std::vector<XColor> cells(static_cast<std::size_t>(std::max(entries, 1)));
    for (int i = 0; i < entries; ++i) cells[i].pixel = static_cast<unsigned long>(i);
    XQueryColors(FDpy, colormap, cells.data(), entries);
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

  bool Translate(const XEvent& xev, WindowEvent& event) {
    const Window xid = xev.xany.window;
    if (xid == FLeader && FLeader) {
      if (xev.type == MapNotify && FMinimized) {
        event = WindowEvent{EventType::Restore, 0, {}};
        return true;
      }
      return false;
    }
    WindowData* data = Find(xid);
    if (!data) return false;
    event.window = xid;
    switch (xev.type) {
      case Expose:
        event.type = EventType::Paint;
        event.rect = {xev.xexpose.x, xev.xexpose.y, xev.xexpose.width, xev.xexpose.height};
        return true;
      case ConfigureNotify: {
        event.type = EventType::Configure;
        int x = xev.xconfigure.x, y = xev.xconfigure.y;
        // A real event counts from the parent the window had when it was sent, which is
        // the one recorded, as events are taken in order. Only inside a frame is the
        // root position asked for: asked for a window still on the root, the answer
        // may come after a manager has reparented it into a frame it has not yet moved
        // into place, and the window would think itself at (0, 0). A manager that
        // moves its frame later says so with a synthetic event in root coordinates.
        if (!xev.xconfigure.send_event && data->parent != FRoot) {
          Window child = None;
          ErrorTrap trap(FDpy);
          if (!XTranslateCoordinates(FDpy, xid, FRoot, 0, 0, &x, &y, &child) || !trap.Check().empty()) {
            x = xev.xconfigure.x;
            y = xev.xconfigure.y;
          }
        }
        event.rect = {x, y, xev.xconfigure.width, xev.xconfigure.height};
        return true;
      }
      case ClientMessage:
        if (xev.xclient.message_type == FAtoms.protocols && xev.xclient.format == 32 &&
            static_cast<Atom>(xev.xclient.data.l[0]) == FAtoms.deleteWindow) {
          event.type = EventType::Close;
          event.rect = {};
          return true;
        }
        return false;
      case ReparentNotify:
        data->parent = xev.xreparent.parent;
        return false;
      case MapNotify:
        event.type = EventType::Mapped;
        event.rect = {};
        return true;
      case UnmapNotify:
        event.type = EventType::Unmapped;
        event.rect = {};
        return true;
      default:
        return false;
    }
  }

  struct Atoms {
    Atom protocols, deleteWindow, motifHints, netWmName, netWmIconName, utf8String, netWmIcon, netWmPid,
        netWmState, maxVert, maxHorz, wmCheck, windowType, typeNormal, clientLeader;
    Atom wmSelection = None;
  };

  std::unique_ptr<x11::Connection> FConnection;
  Display* FDpy;
  int FScreen = 0;
  Window FRoot = 0;
  Visual* FVisual = nullptr;
  int FDepth = 0;
  Colormap FColormap = 0;
  bool FTrueColor = true;
  Atoms FAtoms{};
  AppIdentity FIdentity;
  Window FLeader = 0;
  bool FMinimized = false;
  std::map<Window, WindowData> FWindows;
};

bool X11Surface::FillRect(const WinRect& rect, RGBColor color) {
  if (FSystem.IsLost()) return false;
  const WinRect r = Intersect(rect, FArea);
  if (r.Empty()) return true;
  Display* dpy = FSystem.Dpy();
  XSetForeground(dpy, FWindow.gc, FSystem.AllocPixel(FWindow, color));
  XFillRectangle(dpy, FWindow.xid, FWindow.gc, r.x, r.y, static_cast<unsigned>(r.width),
                 static_cast<unsigned>(r.height));
  return true;
}

bool X11Surface::PutImage(const ImageRef& image, int x, int y, const WinRect& clip) {
  if (FSystem.IsLost()) return false;
  if (image.width <= 0 || image.height <= 0 || !image.pixels) return false;
  if (image.bitsPerPixel != 24 && image.bitsPerPixel != 8) return false;
  const int rowBytes = image.width * (image.bitsPerPixel / 8);
  if (image.stride < rowBytes) return false;
  if (image.bitsPerPixel == 8 && (!image.palette || image.paletteSize <= 0 || image.paletteSize > 256))
    return false;

  const WinRect dest = Intersect(Intersect(WinRect{x, y, image.width, image.height}, clip), FArea);
  if (dest.Empty()) return true;

  // Pixel values of the palette, allocated before the first row so they stay valid.
  unsigned long lut[256] = {};
  if (image.bitsPerPixel == 8)
    for (int i = 0; i < image.paletteSize; ++i) lut[i] = FSystem.AllocPixel(FWindow, image.palette[i]);
  // Indices past the palette draw black; its colour is taken only when one shows.
  std::optional<unsigned long> black;

  Display* dpy = FSystem.Dpy();
  XImage* ximage = XCreateImage(dpy, FSystem.Vis(), static_cast<unsigned>(FSystem.Depth()), ZPixmap, 0,
                                nullptr, static_cast<unsigned>(dest.width), static_cast<unsigned>(dest.height), 32, 0);
  if (!ximage) return false;
  ximage->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(ximage->bytes_per_line) *
                                                static_cast<std::size_t>(dest.height)));
  if (!ximage->data) {
    XDestroyImage(ximage);
    return false;
  }
  const bool direct32 = ximage->bits_per_pixel == 32 && ximage->byte_order == LSBFirst &&
                        FSystem.Vis()->red_mask == 0xFF0000 && FSystem.Vis()->green_mask == 0xFF00 &&
                        FSystem.Vis()->blue_mask == 0xFF;
  for (int row = 0; row < dest.height; ++row) {
    const std::uint8_t* src = image.pixels + static_cast<std::size_t>(dest.y - y + row) * static_cast<std::size_t>(image.stride);
    const int firstColumn = dest.x - x;
    auto* out32 = reinterpret_cast<std::uint32_t*>(ximage->data + static_cast<std::ptrdiff_t>(row) * ximage->bytes_per_line);
    for (int col = 0; col < dest.width; ++col) {
      unsigned long pixel;
      if (image.bitsPerPixel == 8) {
        const int index = src[firstColumn + col];
        if (index < image.paletteSize) {
          pixel = lut[index];
        } else {
          if (!black) black = FSystem.AllocPixel(FWindow, RGBColor{0, 0, 0});
          pixel = *black;
        }
      } else {
        const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(firstColumn + col) * 3;
        if (direct32) {
          out32[col] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
          continue;
        }
        pixel = FSystem.AllocPixel(FWindow, RGBColor{p[0], p[1], p[2]});
      }
      if (direct32)
        out32[col] = static_cast<std::uint32_t>(pixel);
      else
        XPutPixel(ximage, col, row, pixel);
    }
  }
  XPutImage(dpy, FWindow.xid, FWindow.gc, ximage, 0, 0, dest.x, dest.y, static_cast<unsigned>(dest.width),
            static_cast<unsigned>(dest.height));
  XDestroyImage(ximage);  // frees data too
  return true;
}

}  // namespace

std::string CannotOpenX11Display(const char* displayName) {
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  if (name && *name) return std::string("X11: cannot open display \"") + name + "\"";
  return "X11: cannot open display (DISPLAY is not set)";
}

std::unique_ptr<WindowSystem> OpenX11WindowSystem(const char* displayName, std::string* error) {
  std::string why;
  auto connection = x11::Connection::Open(displayName, &why);
  if (!connection) {
    if (error) *error = why.empty() ? CannotOpenX11Display(displayName) : why;
    return nullptr;
  }
  return std::make_unique<X11WindowSystem>(std::move(connection));
}

}  // namespace platform
