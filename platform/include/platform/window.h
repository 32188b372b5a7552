// Window-system services for the class library: one connection to the window system,
// screen facts, top-level windows, an event pump and a drawing surface for paints.
// The operations form one table (WindowSystem); each backend implements it in its own
// file set, and the platform (platform.h) opens it. Nothing here names a type of the
// backend: windows are plain ids.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A rectangle in pixels: top left corner and size. Empty when width or height is <= 0.
struct WinRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool Empty() const { return width <= 0 || height <= 0; }
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  friend bool operator==(const WinRect&, const WinRect&) = default;
};

// The common part of two rectangles (an empty rectangle when they do not meet).
inline WinRect Intersect(const WinRect& a, const WinRect& b) {
  // Plain comparisons: a Windows header seen first may have made min and max macros.
  const int left = a.x > b.x ? a.x : b.x;
  const int top = a.y > b.y ? a.y : b.y;
  const int right = a.Right() < b.Right() ? a.Right() : b.Right();
  const int bottom = a.Bottom() < b.Bottom() ? a.Bottom() : b.Bottom();
  if (right <= left || bottom <= top) return WinRect{left, top, 0, 0};
  return WinRect{left, top, right - left, bottom - top};
}

// A colour as 8-bit red, green and blue.
struct RGBColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

// The window system's own id of a window (an X11 window id on X11); 0 is no window.
using WindowId = std::uint64_t;

// What the class library needs to know about the screen.
struct ScreenFacts {
  int width = 0;         // pixels
  int height = 0;        // pixels
  int depth = 0;         // significant bits of a pixel
  int bitsPerPixel = 0;  // storage bits of a pixel (32 at depth 24, 8 at depth 8)
  int planes = 1;        // colour planes; always 1 on X11
  bool palette = false;  // pixels are indices into a changeable colour map (8-bit screens)
  int dpi = 96;          // font resolution: the desktop's Xft.dpi, 96 when unset
  bool windowManager = false;  // a window manager runs on the screen
};

// Who owns the windows: shown by desktops on the application's taskbar entry.
struct AppIdentity {
  std::string instanceName;  // X11: WM_CLASS res_name (the program's name, "korvane")
  std::string className;     // X11: WM_CLASS res_class (the application title, "KORVANE")
  std::string title;         // UTF-8 title of the taskbar entry (X11: the icon name)
  // Icon: iconWidth x iconHeight pixels, rows from the top, each 0xAARRGGBB (not
  // premultiplied). No icon when empty.
  int iconWidth = 0;
  int iconHeight = 0;
  std::vector<std::uint32_t> iconArgb;
};

// How a top-level window is created. It starts hidden.
struct WindowParams {
  WinRect bounds;             // client area on the screen
  RGBColor background;        // what the window system shows before a paint
  std::string text;           // UTF-8 window text
  bool decorated = false;     // false: no title bar and no frame
  bool fixedSize = false;     // true: the user cannot resize it (minimum = maximum size)
};

enum class ShowMode {
  Normal,     // at its own position and size
  Maximized,  // covering the work area (the whole screen when no window manager runs)
};

enum class EventType {
  Paint,      // a part of the window (rect, window coordinates) must be drawn again
  Configure,  // the window now has the screen rectangle rect
  Close,      // the user asks to close the window
  Mapped,     // the window became visible
  Unmapped,   // the window was hidden (by us or by a window manager iconifying it)
  Restore,    // the user restored the minimised application (window is 0)
  Quit,       // the quit request posted with PostQuit came round (window is 0)
};

struct WindowEvent {
  EventType type = EventType::Paint;
  WindowId window = 0;
  WinRect rect;
};

// An image to copy to a surface. bitsPerPixel 24: rows of R, G, B bytes; 8: rows of
// indices into palette (paletteSize entries; an index past the end draws black).
struct ImageRef {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 24;
  int stride = 0;  // bytes from one row to the next
  const std::uint8_t* pixels = nullptr;
  const RGBColor* palette = nullptr;
  int paletteSize = 0;
};

// Drawing on a window during a paint. Every operation is clipped to the paint area.
class Surface {
 public:
  virtual ~Surface() = default;
  // Fills rect (window coordinates) with a colour.
  virtual bool FillRect(const WinRect& rect, RGBColor color) = 0;
  // Copies image with its top left corner at (x, y), only inside clip. On a palette
  // screen the image's colours are put into effect for the window. False on a bad image.
  virtual bool PutImage(const ImageRef& image, int x, int y, const WinRect& clip) = 0;
};

// One connection to the window system. Every member runs on the user-interface thread.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Short name for messages ("x11").
  virtual const char* Name() const = 0;
  // Screen facts, read now (the font resolution from the desktop's current resources).
  virtual ScreenFacts Screen() = 0;
  // Sets the identity carried by windows created afterwards and by the application's
  // own taskbar entry.
  virtual void SetApplication(const AppIdentity& identity) = 0;

  // Creates a hidden top-level window; 0 and a message in error when it fails.
  virtual WindowId CreateWindow(const WindowParams& params, std::string* error) = 0;
  // Destroys a window created here; unknown ids are ignored.
  virtual void DestroyWindow(WindowId window) = 0;
  // Makes a window visible; false when the window is unknown.
  virtual bool ShowWindow(WindowId window, ShowMode mode) = 0;
  // Hides a window (withdraws it from the window manager).
  virtual void HideWindow(WindowId window) = 0;
  // Moves and resizes a window's client area.
  virtual bool SetBounds(WindowId window, const WinRect& bounds) = 0;
  // Changes a window's text (UTF-8).
  virtual bool SetText(WindowId window, const std::string& text) = 0;
  // Asks for a Paint event covering area (window coordinates) of a visible window.
  virtual void Invalidate(WindowId window, const WinRect& area) = 0;

  // Shows the application only as a minimised taskbar entry. When the user restores it,
  // NextEvent reports Restore. False when nothing can represent it (no window manager):
  // then only RestoreApplication ends the minimised state.
  virtual bool MinimizeApplication() = 0;
  // Removes the minimised taskbar entry again.
  virtual void RestoreApplication() = 0;

  // Takes the next event for the application. With wait, blocks until one arrives;
  // without, returns false at once when none is queued. False also when the connection
  // was lost (Lost() tells).
  virtual bool NextEvent(WindowEvent& event, bool wait) = 0;
  // True once the connection to the window system is gone.
  virtual bool Lost() const = 0;
  // Posts the window system's own quit request, which NextEvent reports as Quit after the
  // messages already queued. False when the system has none (X11): then the caller keeps
  // the request itself.
  virtual bool PostQuit() { return false; }
  // A surface drawing on window, clipped to area (window coordinates); null for an
  // unknown window.
  virtual std::unique_ptr<Surface> BeginPaint(WindowId window, const WinRect& area) = 0;
  // Sends every queued request and waits until the window system has carried them out,
  // so that other clients see their effect.
  virtual void Flush() = 0;
};

}  // namespace platform
