// Win32 window services (user32 and gdi32): the WindowSystem table of platform/window.h.
//
// How the class library's notions map onto Windows:
//   application identity  a hidden application window (class "KorvaneApplication") with
//                         the application title as its text and MAINICON as its icon; it
//                         owns every top-level window, so the taskbar entry is its own.
//                         Shown at zero size with the first window, as the taskbar entry.
//   borderless window     WS_POPUP, no frame: the window rectangle is the client area
//   message loop          GetMessage / PeekMessage, TranslateMessage, DispatchMessage;
//                         what the window procedures hear is queued and handed out by
//                         NextEvent; WM_PAINT is handed out as a Paint event and painted
//                         between BeginPaint and EndPaint of the surface
//   quit request          PostQuitMessage; WM_QUIT comes back as a Quit event
//   images                SetDIBitsToDevice from a top-down DIB; on a palette screen 8-bit
//                         images go through a logical palette of their colours, selected
//                         and realised when painting and when the system asks
//                         (WM_QUERYNEWPALETTE, WM_PALETTECHANGED)
#include "platform/window.h"

#include "win32_window.h"

#include "windows_header.h"
// Our interface has members of these names; the system's are called by their W names.
#undef CreateWindow

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr wchar_t kApplicationClass[] = L"KorvaneApplication";
constexpr wchar_t kWindowClass[] = L"KorvaneWindow";

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string LastError(const char* what) {
  return std::string("Win32: ") + what + " failed (error " + std::to_string(GetLastError()) + ")";
}

WindowId Id(HWND window) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window)); }
HWND Handle(WindowId window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

struct WindowData {
  HBRUSH background = nullptr;
  DWORD style = 0;
  HPALETTE palette = nullptr;           // the colours of the last 8-bit image drawn
  std::vector<RGBColor> paletteColors;  // ... as given, to reuse it for the same image
};

class Win32WindowSystem;
Win32WindowSystem* gSystem = nullptr;  // one per thread's message queue, and there is one thread

class Win32Surface final : public Surface {
 public:
  Win32Surface(Win32WindowSystem& system, HWND window, WindowData& data, const WinRect& area);
  ~Win32Surface() override;
  bool FillRect(const WinRect& rect, RGBColor color) override;
  bool PutImage(const ImageRef& image, int x, int y, const WinRect& clip) override;

 private:
  Win32WindowSystem& FSystem;
  HWND FWindow;
  WindowData& FData;
  WinRect FArea;
  PAINTSTRUCT FPaint{};
  HDC FDC = nullptr;
  bool FPainting = false;  // between BeginPaint and EndPaint (else a plain GetDC)
};

class Win32WindowSystem final : public WindowSystem {
 public:
  Win32WindowSystem() : FInstance(GetModuleHandleW(nullptr)) {
    gSystem = this;
    WNDCLASSEXW app{};
    app.cbSize = sizeof app;
    app.lpfnWndProc = &Win32WindowSystem::ApplicationProc;
    app.hInstance = FInstance;
    app.hIcon = LoadIconW(FInstance, L"MAINICON");
    app.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    app.lpszClassName = kApplicationClass;
    RegisterClassExW(&app);
    WNDCLASSEXW win{};
    win.cbSize = sizeof win;
    win.style = CS_DBLCLKS;
    win.lpfnWndProc = &Win32WindowSystem::WindowProc;
    win.hInstance = FInstance;
    win.hIcon = app.hIcon;
    win.hCursor = app.hCursor;
    win.lpszClassName = kWindowClass;
    RegisterClassExW(&win);
  }

  ~Win32WindowSystem() override {
    for (auto& [window, data] : FWindows) {
      ::DestroyWindow(window);
      Release(data);
    }
    FWindows.clear();
    if (FApplication) ::DestroyWindow(FApplication);
    UnregisterClassW(kWindowClass, FInstance);
    UnregisterClassW(kApplicationClass, FInstance);
    if (gSystem == this) gSystem = nullptr;
  }

  const char* Name() const override { return "win32"; }

  ScreenFacts Screen() override {
    ScreenFacts facts;
    HDC dc = GetDC(nullptr);
    if (!dc) return facts;
    facts.width = GetDeviceCaps(dc, HORZRES);
    facts.height = GetDeviceCaps(dc, VERTRES);
    facts.bitsPerPixel = GetDeviceCaps(dc, BITSPIXEL);
    facts.planes = GetDeviceCaps(dc, PLANES);
    facts.depth = facts.bitsPerPixel * facts.planes;
    facts.palette = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0;
    facts.dpi = GetDeviceCaps(dc, LOGPIXELSY);
    facts.windowManager = true;  // the shell places, frames and restores windows
    ReleaseDC(nullptr, dc);
    return facts;
  }

  void SetApplication(const AppIdentity& identity) override {
    const std::wstring title = Widen(identity.title);
    if (!FApplication) {
      // As the taskbar entry: no size, in the middle of the screen, never activated itself.
      const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
      FApplication = CreateWindowExW(0, kApplicationClass, title.c_str(),
                                     WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0,
                                     0, nullptr, nullptr, FInstance, nullptr);
    } else {
      SetWindowTextW(FApplication, title.c_str());
    }
  }

  WindowId CreateWindow(const WindowParams& params, std::string* error) override {
    WindowData data;
    data.style = params.decorated ? (WS_OVERLAPPEDWINDOW & ~(params.fixedSize ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0))
                                  : WS_POPUP;
    data.style |= WS_CLIPCHILDREN;
    data.background = CreateSolidBrush(RGB(params.background.r, params.background.g, params.background.b));
    const RECT outer = Outer(params.bounds, data.style);
    const std::wstring text = Widen(params.text);
    HWND window = CreateWindowExW(0, kWindowClass, text.c_str(), data.style, outer.left, outer.top,
                                  outer.right - outer.left, outer.bottom - outer.top, FApplication, nullptr,
                                  FInstance, nullptr);
    if (!window) {
      if (error) *error = LastError("CreateWindowEx");
      Release(data);
      return 0;
    }
    FWindows.emplace(window, data);
    return Id(window);
  }

  void DestroyWindow(WindowId id) override {
    auto it = FWindows.find(Handle(id));
    if (it == FWindows.end()) return;
    ::DestroyWindow(it->first);
    Release(it->second);
    FWindows.erase(it);
    std::erase_if(FEvents, [id](const WindowEvent& event) { return event.window == id; });
  }

  bool ShowWindow(WindowId id, ShowMode mode) override {
    HWND window = Known(id);
    if (!window) return false;
    ::ShowWindow(window, mode == ShowMode::Maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    // The application's taskbar entry appears with its first window.
    if (FApplication && !IsWindowVisible(FApplication)) ::ShowWindow(FApplication, SW_SHOWNA);
    return true;
  }

  void HideWindow(WindowId id) override {
    if (HWND window = Known(id)) ::ShowWindow(window, SW_HIDE);
  }

  bool SetBounds(WindowId id, const WinRect& bounds) override {
    HWND window = Known(id);
    if (!window) return false;
    const RECT outer = Outer(bounds, FWindows[window].style);
    return SetWindowPos(window, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                        SWP_NOZORDER | SWP_NOACTIVATE) != 0;
  }

  bool SetText(WindowId id, const std::string& text) override {
    HWND window = Known(id);
    return window && SetWindowTextW(window, Widen(text).c_str()) != 0;
  }

  void Invalidate(WindowId id, const WinRect& area) override {
    HWND window = Known(id);
    if (!window || area.Empty()) return;
    const RECT rect{area.x, area.y, area.Right(), area.Bottom()};
    InvalidateRect(window, &rect, FALSE);
  }

  bool MinimizeApplication() override {
    if (!FApplication) return false;
    ::ShowWindow(FApplication, SW_SHOWMINNOACTIVE);
    return true;
  }

  void RestoreApplication() override {
    if (FApplication && IsIconic(FApplication)) ::ShowWindow(FApplication, SW_RESTORE);
  }

  bool NextEvent(WindowEvent& event, bool wait) override {
    for (;;) {
      if (!FEvents.empty()) {
        event = FEvents.front();
        FEvents.pop_front();
        return true;
      }
      // A paint handed out and never painted would come back for ever.
      if (FUnpainted) {
        ValidateRect(FUnpainted, nullptr);
        FUnpainted = nullptr;
      }
      MSG msg;
      if (wait) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) return false;
        if (got == 0) {
          event = WindowEvent{EventType::Quit, 0, {}};
          return true;
        }
      } else {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
        if (msg.message == WM_QUIT) {
          event = WindowEvent{EventType::Quit, 0, {}};
          return true;
        }
      }
      if (msg.message == WM_PAINT && FWindows.contains(msg.hwnd)) {
        RECT update;
        if (GetUpdateRect(msg.hwnd, &update, FALSE)) {
          FUnpainted = msg.hwnd;
          event = WindowEvent{EventType::Paint, Id(msg.hwnd),
                              WinRect{update.left, update.top, update.right - update.left, update.bottom - update.top}};
          return true;
        }
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  bool Lost() const override { return false; }

  bool PostQuit() override {
    PostQuitMessage(0);
    return true;
  }

  std::unique_ptr<Surface> BeginPaint(WindowId id, const WinRect& area) override {
    HWND window = Known(id);
    if (!window) return nullptr;
    if (FUnpainted == window) FUnpainted = nullptr;
    return std::make_unique<Win32Surface>(*this, window, FWindows[window], area);
  }

  void Flush() override { GdiFlush(); }

  // Makes the window's logical palette hold these colours; null on a screen without one.
  HPALETTE PaletteFor(WindowData& data, const RGBColor* colors, int count) {
    if (!PaletteScreen() || count <= 0) return nullptr;
    count = std::min(count, 256);
    if (data.palette && data.paletteColors.size() == static_cast<std::size_t>(count) &&
        std::equal(data.paletteColors.begin(), data.paletteColors.end(), colors))
      return data.palette;
    std::vector<std::uint8_t> memory(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<std::size_t>(count));
    auto* logical = reinterpret_cast<LOGPALETTE*>(memory.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(count);
    for (int i = 0; i < count; ++i) logical->palPalEntry[i] = PALETTEENTRY{colors[i].r, colors[i].g, colors[i].b, 0};
    HPALETTE palette = CreatePalette(logical);
    if (!palette) return nullptr;
    if (data.palette) DeleteObject(data.palette);
    data.palette = palette;
    data.paletteColors.assign(colors, colors + count);
    return palette;
  }

 private:
  // Known at start: the screen's kind does not change with a mode switch here.
  bool PaletteScreen() {
    if (FPaletteScreen < 0) {
      HDC dc = GetDC(nullptr);
      FPaletteScreen = dc && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) ? 1 : 0;
      if (dc) ReleaseDC(nullptr, dc);
    }
    return FPaletteScreen == 1;
  }

  static RECT Outer(const WinRect& client, DWORD style) {
    RECT rect{client.x, client.y, client.Right(), client.Bottom()};
    AdjustWindowRectEx(&rect, style, FALSE, 0);
    return rect;
  }

  static void Release(WindowData& data) {
    if (data.background) DeleteObject(data.background);
    if (data.palette) DeleteObject(data.palette);
    data = WindowData{};
  }

  HWND Known(WindowId id) {
    HWND window = Handle(id);
    return FWindows.contains(window) ? window : nullptr;
  }

  void Push(EventType type, HWND window, WinRect rect = {}) { FEvents.push_back(WindowEvent{type, Id(window), rect}); }

  // Puts the window's palette into effect; true when the colours on the screen changed.
  static bool Realize(HWND window, HPALETTE palette, bool background) {
    HDC dc = GetDC(window);
    HPALETTE old = SelectPalette(dc, palette, background ? TRUE : FALSE);
    const UINT changed = RealizePalette(dc);
    SelectPalette(dc, old, TRUE);
    ReleaseDC(window, dc);
    return changed != 0 && changed != GDI_ERROR;
  }

  static LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (gSystem && message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_RESTORE && IsIconic(window))
      gSystem->FEvents.push_back(WindowEvent{EventType::Restore, 0, {}});
    if (message == WM_CLOSE) return 0;  // the application ends through its main window
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32WindowSystem* system = gSystem;
    if (!system) return DefWindowProcW(window, message, wParam, lParam);
    auto it = system->FWindows.find(window);
    if (it == system->FWindows.end()) return DefWindowProcW(window, message, wParam, lParam);
    WindowData& data = it->second;
    switch (message) {
      case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, data.background);
        return 1;
      }
      case WM_PAINT:
        // Sent directly (UpdateWindow): left invalid, so that it comes through the queue.
        return 0;
      case WM_WINDOWPOSCHANGED: {
        RECT client;
        GetClientRect(window, &client);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        system->Push(EventType::Configure, window, WinRect{origin.x, origin.y, client.right, client.bottom});
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (pos->flags & SWP_SHOWWINDOW) system->Push(EventType::Mapped, window);
        if (pos->flags & SWP_HIDEWINDOW) system->Push(EventType::Unmapped, window);
        return 0;
      }
      case WM_CLOSE:
        system->Push(EventType::Close, window);
        return 0;
      case WM_QUERYNEWPALETTE:
        if (!data.palette) return FALSE;
        if (Realize(window, data.palette, false)) InvalidateRect(window, nullptr, FALSE);
        return TRUE;
      case WM_PALETTECHANGED:
        if (data.palette && reinterpret_cast<HWND>(wParam) != window && Realize(window, data.palette, true))
          InvalidateRect(window, nullptr, FALSE);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  HINSTANCE FInstance;
  HWND FApplication = nullptr;
  std::map<HWND, WindowData> FWindows;
  std::deque<WindowEvent> FEvents;
  HWND FUnpainted = nullptr;
  int FPaletteScreen = -1;
};

Win32Surface::Win32Surface(Win32WindowSystem& system, HWND window, WindowData& data, const WinRect& area)
    : FSystem(system), FWindow(window), FData(data), FArea(area) {
  RECT update;
  if (GetUpdateRect(window, &update, FALSE)) {
    FDC = ::BeginPaint(window, &FPaint);  // clipped to what needs painting, and validates it
    FPainting = true;
  } else {
    FDC = GetDC(window);
  }
  if (FDC) IntersectClipRect(FDC, area.x, area.y, area.Right(), area.Bottom());
}

Win32Surface::~Win32Surface() {
  if (!FDC) return;
  GdiFlush();
  if (FPainting)
    EndPaint(FWindow, &FPaint);
  else
    ReleaseDC(FWindow, FDC);
}

bool Win32Surface::FillRect(const WinRect& rect, RGBColor color) {
  if (!FDC) return false;
  const WinRect part = Intersect(rect, FArea);
  if (part.Empty()) return true;
  HBRUSH brush = CreateSolidBrush(RGB(color.r, color.g, color.b));
  const RECT r{part.x, part.y, part.Right(), part.Bottom()};
  const bool done = ::FillRect(FDC, &r, brush) != 0;
  DeleteObject(brush);
  return done;
}

bool Win32Surface::PutImage(const ImageRef& image, int x, int y, const WinRect& clip) {
  if (!FDC || !image.pixels || image.width <= 0 || image.height <= 0) return false;
  if (image.bitsPerPixel != 24 && image.bitsPerPixel != 8) return false;
  const int bytesPerPixel = image.bitsPerPixel / 8;
  if (image.stride < image.width * bytesPerPixel) return false;
  if (image.bitsPerPixel == 8 && (!image.palette || image.paletteSize <= 0 || image.paletteSize > 256)) return false;
  const WinRect part = Intersect(Intersect(WinRect{x, y, image.width, image.height}, clip), FArea);
  if (part.Empty()) return true;

  // A top-down DIB of the visible part: 32-bit BGRX for colour images (the DIB order),
  // or the image's own indices with its colours as the colour table.
  const int columns = part.width, rows = part.height;
  const int srcX = part.x - x, srcY = part.y - y;
  std::vector<std::uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
  auto* info = reinterpret_cast<BITMAPINFO*>(header.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = columns;
  info->bmiHeader.biHeight = -rows;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bits;
  HPALETTE oldPalette = nullptr;
  if (image.bitsPerPixel == 24) {
    info->bmiHeader.biBitCount = 32;
    bits.resize(static_cast<std::size_t>(columns) * rows * 4);
    for (int row = 0; row < rows; ++row) {
      const std::uint8_t* from = image.pixels + static_cast<std::size_t>(srcY + row) * image.stride + srcX * 3;
      std::uint8_t* to = bits.data() + static_cast<std::size_t>(row) * columns * 4;
      for (int column = 0; column < columns; ++column, from += 3, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 0;
      }
    }
  } else {
    info->bmiHeader.biBitCount = 8;
    // One black entry behind the image's colours for the indices past its end.
    const int black = std::min(image.paletteSize, 255);
    info->bmiHeader.biClrUsed = static_cast<DWORD>(black + 1);
    for (int i = 0; i < image.paletteSize; ++i)
      info->bmiColors[i] = RGBQUAD{image.palette[i].b, image.palette[i].g, image.palette[i].r, 0};
    if (black == image.paletteSize) info->bmiColors[black] = RGBQUAD{0, 0, 0, 0};
    const int stride = (columns + 3) & ~3;
    bits.assign(static_cast<std::size_t>(stride) * rows, 0);
    for (int row = 0; row < rows; ++row) {
      const std::uint8_t* from = image.pixels + static_cast<std::size_t>(srcY + row) * image.stride + srcX;
      std::uint8_t* to = bits.data() + static_cast<std::size_t>(row) * stride;
      for (int column = 0; column < columns; ++column)
        to[column] = from[column] < image.paletteSize ? from[column] : static_cast<std::uint8_t>(black);
    }
    if (HPALETTE palette = FSystem.PaletteFor(FData, image.palette, image.paletteSize)) {
      oldPalette = SelectPalette(FDC, palette, FALSE);
      RealizePalette(FDC);
    }
  }
  const int lines = SetDIBitsToDevice(FDC, part.x, part.y, static_cast<DWORD>(columns), static_cast<DWORD>(rows), 0, 0,
                                      0, static_cast<UINT>(rows), bits.data(), info, DIB_RGB_COLORS);
  if (oldPalette) SelectPalette(FDC, oldPalette, TRUE);
  return lines > 0;
}

}  // namespace

std::unique_ptr<WindowSystem> OpenWin32WindowSystem(std::string* error) {
  if (gSystem) {
    if (error) *error = "Win32: the window services are already open";
    return nullptr;
  }
  return std::make_unique<Win32WindowSystem>();
}

}  // namespace platform
