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
// (shared with the display backend, installed once for good) ignore stray errors, hand
// them to an ErrorTrap where a request can fail, and turn a lost connection into Lost()
// instead of Xlib's exit; nothing here prints.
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

#include "x11_colormap.h"
#include "x11_connection.h"
#include "x11_platform.h"
#include "x11_screen.h"
#include "x11_wm_properties.h"

namespace platform {

namespace {

using x11::ErrorTrap;





// ---------------------------------------------------------------------------------------
// The backend

class X11WindowSystem;

struct WindowData {
  Window xid = 0;
  // The parent as of the last event taken from the queue: a window manager's frame once
  // it has reparented the window, the root before and after.
  Window parent = 0;
  GC gc = nullptr;
  x11::WindowColours colours;
};

class X11Surface final : public Surface {
 public:
  X11Surface(X11WindowSystem& system, WindowData& window, const WinRect& area)
      : system_(system), window_(window), area_(area) {}
  bool FillRect(const WinRect& rect, RGBColor color) override;
  bool PutImage(const ImageRef& image, int x, int y, const WinRect& clip) override;

 private:
  X11WindowSystem& system_;
  WindowData& window_;
  WinRect area_;
};

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(std::shared_ptr<x11::Connection> connection)
      : connection_(std::move(connection)), display_(connection_->Get()) {
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    visual_ = DefaultVisual(display_, screen_);
    depth_ = DefaultDepth(display_, screen_);
    colormap_ = DefaultColormap(display_, screen_);
    wm_ = std::make_unique<x11::WmProperties>(display_, root_, screen_);
    colours_ = std::make_unique<x11::ColourMaps>(display_, root_, visual_, colormap_,
                                                 [this] { return wm_->WindowManagerRuns(); });
  }

  ~X11WindowSystem() override {
    for (auto& [id, data] : windows_) ReleaseWindow(data, !Lost());
    if (leader_ && !Lost()) XDestroyWindow(display_, leader_);
    if (!Lost()) x11::Settle(display_);
    // connection_ closes the connection once the members have gone.
  }

  const char* Name() const override { return "x11"; }

  // The root window's size now: Xlib's cached screen size goes stale when another client
  // (or our own display-mode component) switches the mode.
  void RootSize(int& width, int& height) {
    width = DisplayWidth(display_, screen_);
    height = DisplayHeight(display_, screen_);
    if (Lost()) return;
    const x11::RootSize size = x11::QueryRootSize(display_, screen_);
    width = size.width;
    height = size.height;
  }

  // The root's size, the desktop's resources and the window manager's presence are
  // asked together: one wait where one by one they cost four.
  ScreenFacts Screen() override {
    ScreenFacts facts;
    facts.depth = depth_;
    facts.bitsPerPixel = x11::RootBitsPerPixel(display_, screen_);
    facts.planes = 1;
    facts.palette = visual_->c_class == PseudoColor || visual_->c_class == GrayScale;
    facts.width = DisplayWidth(display_, screen_);
    facts.height = DisplayHeight(display_, screen_);
    facts.dpi = 96;
    if (Lost()) return facts;
    const x11::RootQuestions root = x11::AskRoot(display_, screen_);
    const x11::WmProperties::Question manager = wm_->AskWindowManager();
    x11::RootSize size;
    std::string resources;
    x11::TakeRootAnswers(display_, screen_, root, size, resources);
    facts.windowManager = wm_->TakeWindowManagerAnswer(manager);
    if (Lost()) return facts;
    facts.width = size.width;
    facts.height = size.height;
    facts.dpi = x11::DpiFromResources(resources);
    return facts;
  }

  void SetApplication(const AppIdentity& identity) override {
    identity_ = identity;
    if (Lost()) return;
    if (leader_) wm_->SetIdentity(leader_, identity_, leader_, true);
    for (auto& [xid, data] : windows_) wm_->SetIdentity(xid, identity_, leader_, false);
    Flush();
  }

  WindowId CreateWindow(const WindowParams& params, std::string* error) override {
    if (Lost()) return Fail(error, connection_->WhyLost());
    EnsureLeader();
    WindowData data;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = Pixel(data, params.background);
    attributes.border_pixel = 0;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    attributes.colormap = colormap_;
    ErrorTrap trap(display_);
    const Window xid = XCreateWindow(
        display_, root_, params.bounds.x, params.bounds.y, Positive(params.bounds.width),
        Positive(params.bounds.height), 0, depth_, InputOutput, visual_,
        CWBackPixel | CWBorderPixel | CWEventMask | CWColormap, &attributes);
    data.xid = xid;
    data.parent = root_;
    data.colours.window = xid;
    data.colours.colormap = colormap_;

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
    XSetWMNormalHints(display_, xid, size);
    XFree(size);

    if (!params.decorated) {
      // flags = MWM_HINTS_DECORATIONS; functions, decorations, input mode, status = 0.
      const long motif[5] = {2, 0, 0, 0, 0};
      XChangeProperty(display_, xid, wm_->atoms().motifHints, wm_->atoms().motifHints, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(motif), 5);
    }
    Atom protocols[] = {wm_->atoms().deleteWindow};
    XSetWMProtocols(display_, xid, protocols, 1);
    const long windowType = static_cast<long>(wm_->atoms().typeNormal);
    XChangeProperty(display_, xid, wm_->atoms().windowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&windowType), 1);
    wm_->SetIdentity(xid, identity_, leader_, false);
    wm_->SetText(xid, params.text);

    const std::string why = trap.Check();
    if (!why.empty()) {
      ReleaseWindow(data, true);
      return Fail(error, "X11: cannot create a window: " + why);
    }
    windows_.emplace(xid, std::move(data));
    return xid;
  }

  void DestroyWindow(WindowId window) override {
    auto it = windows_.find(static_cast<Window>(window));
    if (it == windows_.end()) return;
    ReleaseWindow(it->second, !Lost());
    windows_.erase(it);
    Flush();
  }

  bool ShowWindow(WindowId window, ShowMode mode) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return false;
    const Window xid = data->xid;
    XWindowAttributes attributes{};
    ErrorTrap trap(display_);
    const bool mapped = XGetWindowAttributes(display_, xid, &attributes) && attributes.map_state != IsUnmapped;
    if (mode == ShowMode::Maximized) {
      const bool managed = wm_->WindowManagerRuns();
      if (mapped && managed) {
        wm_->SendMaximized(xid, 1);
      } else {
        const long state[2] = {static_cast<long>(wm_->atoms().maxVert), static_cast<long>(wm_->atoms().maxHorz)};
        XChangeProperty(display_, xid, wm_->atoms().netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
      }
      // Nobody else will size it: cover the whole screen ourselves.
      if (!managed) {
        int width, height;
        RootSize(width, height);
        XMoveResizeWindow(display_, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      }
    } else if (!mapped) {
      XDeleteProperty(display_, xid, wm_->atoms().netWmState);
    }
    XMapRaised(display_, xid);
    return trap.Check().empty();
  }

  void HideWindow(WindowId window) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return;
    XWithdrawWindow(display_, data->xid, screen_);
    Flush();
  }

  bool SetBounds(WindowId window, const WinRect& bounds) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return false;
    ErrorTrap trap(display_);
    XSizeHints* size = XAllocSizeHints();
    long supplied = 0;
    XGetWMNormalHints(display_, data->xid, size, &supplied);
    size->flags |= USPosition | PPosition | USSize | PSize;
    size->x = bounds.x;
    size->y = bounds.y;
    size->width = Positive(bounds.width);
    size->height = Positive(bounds.height);
    if (size->flags & PMinSize) {
      size->min_width = size->max_width = size->width;
      size->min_height = size->max_height = size->height;
    }
    XSetWMNormalHints(display_, data->xid, size);
    XFree(size);
    XMoveResizeWindow(display_, data->xid, bounds.x, bounds.y, Positive(bounds.width), Positive(bounds.height));
    return trap.Check().empty();
  }

  bool SetText(WindowId window, const std::string& text) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return false;
    ErrorTrap trap(display_);
    wm_->SetText(data->xid, text);
    return trap.Check().empty();
  }

  void Invalidate(WindowId window, const WinRect& area) override {
    WindowData* data = Find(window);
    if (!data || Lost() || area.Empty()) return;
    ErrorTrap trap(display_);  // harmless BadMatch on an unmapped window
    XClearArea(display_, data->xid, area.x, area.y, static_cast<unsigned>(area.width),
               static_cast<unsigned>(area.height), True);
    trap.Check();
  }

  bool MinimizeApplication() override {
    if (Lost() || !wm_->WindowManagerRuns()) return false;
    EnsureLeader();
    ErrorTrap trap(display_);
    XWMHints* hints = XAllocWMHints();
    hints->flags = StateHint | WindowGroupHint | InputHint;
    hints->input = True;
    hints->initial_state = IconicState;
    hints->window_group = leader_;
    XSetWMHints(display_, leader_, hints);
    XFree(hints);
    XMapWindow(display_, leader_);
    minimized_ = trap.Check().empty();
    return minimized_;
  }

  void RestoreApplication() override {
    const bool wasMinimized = minimized_;
    minimized_ = false;
    if (!wasMinimized || Lost() || !leader_) return;
    XWithdrawWindow(display_, leader_, screen_);
    Flush();
  }

  bool NextEvent(WindowEvent& event, bool wait) override {
    for (;;) {
      if (Lost()) return false;
      if (XPending(display_) == 0) {
        if (Lost() || !wait) return false;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, -1);
        continue;
      }
      XEvent xev;
      XNextEvent(display_, &xev);
      if (connection_->Offer(xev)) continue;  // the display backend's, on a shared connection
      if (Translate(xev, event)) return true;
    }
  }

  bool Lost() const override { return connection_->Lost(); }

  std::unique_ptr<Surface> BeginPaint(WindowId window, const WinRect& area) override {
    WindowData* data = Find(window);
    if (!data || Lost()) return nullptr;
    if (!data->gc) data->gc = XCreateGC(display_, data->xid, 0, nullptr);
    return std::make_unique<X11Surface>(*this, *data, area);
  }

  void Flush() override {
    if (!Lost()) x11::Settle(display_);
  }

  // For the surface.
  Display* Dpy() const { return display_; }
  Visual* Vis() const { return visual_; }
  int Depth() const { return depth_; }
  bool IsLost() const { return connection_->Lost(); }
  // The pixel value showing a colour in a window.
  unsigned long Pixel(WindowData& data, RGBColor color) { return colours_->Pixel(data.colours, color); }

 private:
  static unsigned Positive(int value) { return value > 0 ? static_cast<unsigned>(value) : 1u; }

  static WindowId Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return 0;
  }

  WindowData* Find(WindowId window) {
    auto it = windows_.find(static_cast<Window>(window));
    return it == windows_.end() ? nullptr : &it->second;
  }

  void ReleaseWindow(WindowData& data, bool live) {
    if (!live) return;
    if (data.gc) XFreeGC(display_, data.gc);
    if (data.xid) XDestroyWindow(display_, data.xid);
    colours_->Release(data.colours);
    data = WindowData{};
  }





  void EnsureLeader() {
    if (leader_ || Lost()) return;
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask;
    leader_ = XCreateWindow(display_, root_, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWEventMask, &attributes);
    wm_->SetIdentity(leader_, identity_, leader_, true);
  }






  bool Translate(const XEvent& xev, WindowEvent& event) {
    const Window xid = xev.xany.window;
    if (xid == leader_ && leader_) {
      if (xev.type == MapNotify && minimized_) {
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
        if (!xev.xconfigure.send_event && data->parent != root_) {
          Window child = None;
          ErrorTrap trap(display_);
          if (!XTranslateCoordinates(display_, xid, root_, 0, 0, &x, &y, &child) || !trap.Check().empty()) {
            x = xev.xconfigure.x;
            y = xev.xconfigure.y;
          }
        }
        event.rect = {x, y, xev.xconfigure.width, xev.xconfigure.height};
        return true;
      }
      case ClientMessage:
        if (xev.xclient.message_type == wm_->atoms().protocols && xev.xclient.format == 32 &&
            static_cast<Atom>(xev.xclient.data.l[0]) == wm_->atoms().deleteWindow) {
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

  std::shared_ptr<x11::Connection> connection_;
  Display* display_;
  int screen_ = 0;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = 0;
  std::unique_ptr<x11::WmProperties> wm_;
  std::unique_ptr<x11::ColourMaps> colours_;
  AppIdentity identity_;
  Window leader_ = 0;
  bool minimized_ = false;
  std::map<Window, WindowData> windows_;
};

bool X11Surface::FillRect(const WinRect& rect, RGBColor color) {
  if (system_.IsLost()) return false;
  const WinRect r = Intersect(rect, area_);
  if (r.Empty()) return true;
  Display* dpy = system_.Dpy();
  XSetForeground(dpy, window_.gc, system_.Pixel(window_, color));
  XFillRectangle(dpy, window_.xid, window_.gc, r.x, r.y, static_cast<unsigned>(r.width),
                 static_cast<unsigned>(r.height));
  return true;
}

bool X11Surface::PutImage(const ImageRef& image, int x, int y, const WinRect& clip) {
  if (system_.IsLost()) return false;
  if (image.width <= 0 || image.height <= 0 || !image.pixels) return false;
  if (image.bitsPerPixel != 24 && image.bitsPerPixel != 8) return false;
  const int rowBytes = image.width * (image.bitsPerPixel / 8);
  if (image.stride < rowBytes) return false;
  if (image.bitsPerPixel == 8 && (!image.palette || image.paletteSize <= 0 || image.paletteSize > 256))
    return false;

  const WinRect dest = Intersect(Intersect(WinRect{x, y, image.width, image.height}, clip), area_);
  if (dest.Empty()) return true;

  // Pixel values of the palette, allocated before the first row so they stay valid.
  unsigned long lut[256] = {};
  if (image.bitsPerPixel == 8)
    for (int i = 0; i < image.paletteSize; ++i) lut[i] = system_.Pixel(window_, image.palette[i]);
  // Indices past the palette draw black; its colour is taken only when one shows.
  std::optional<unsigned long> black;

  Display* dpy = system_.Dpy();
  XImage* ximage = XCreateImage(dpy, system_.Vis(), static_cast<unsigned>(system_.Depth()), ZPixmap, 0,
                                nullptr, static_cast<unsigned>(dest.width), static_cast<unsigned>(dest.height), 32, 0);
  if (!ximage) return false;
  ximage->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(ximage->bytes_per_line) *
                                                static_cast<std::size_t>(dest.height)));
  if (!ximage->data) {
    XDestroyImage(ximage);
    return false;
  }
  const bool direct32 = ximage->bits_per_pixel == 32 && ximage->byte_order == LSBFirst &&
                        system_.Vis()->red_mask == 0xFF0000 && system_.Vis()->green_mask == 0xFF00 &&
                        system_.Vis()->blue_mask == 0xFF;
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
          if (!black) black = system_.Pixel(window_, RGBColor{0, 0, 0});
          pixel = *black;
        }
      } else {
        const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(firstColumn + col) * 3;
        if (direct32) {
          out32[col] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
          continue;
        }
        pixel = system_.Pixel(window_, RGBColor{p[0], p[1], p[2]});
      }
      if (direct32)
        out32[col] = static_cast<std::uint32_t>(pixel);
      else
        XPutPixel(ximage, col, row, pixel);
    }
  }
  XPutImage(dpy, window_.xid, window_.gc, ximage, 0, 0, dest.x, dest.y, static_cast<unsigned>(dest.width),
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
  return OpenX11WindowSystem(std::shared_ptr<x11::Connection>(std::move(connection)));
}

std::unique_ptr<WindowSystem> OpenX11WindowSystem(std::shared_ptr<x11::Connection> connection) {
  return std::make_unique<X11WindowSystem>(std::move(connection));
}

}  // namespace platform
