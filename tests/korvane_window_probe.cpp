// korvane_window_probe.exe [PROGRAM.exe] [--decoded]: a test build of korvane's main window for the
// Windows tests, run under Wine and watched from the X server by test_windows_under_wine.
//
// With PROGRAM.exe it first reads that executable's resources through the system's
// resource calls and prints them:
//   TFORM1 <hex bytes of the RCDATA resource>
//   MAINICON <width> <height> <hex of each pixel as 0xAARRGGBB, rows from the top>
// (alpha 00 where the icon's mask makes the pixel transparent, ff elsewhere).
// Then it builds the main window from its layout as korvane does, but with a show handler
// that neither switches the mode nor ends the program, shows it, takes messages until the
// title picture has been painted and nothing is left to do, prints (with --decoded) the
// decoded picture, and "decodes N", and asks "painted?". Answered "again", it paints the whole window once more and asks again;
// answered anything else, it ends with status 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "classlib/Forms.h"
#include "classlib/JPEGImage.h"

// After our headers: <windows.h> makes macros of names they use (CreateWindow, BITSPIXEL).
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

std::wstring Widen(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

void PrintHex(const std::uint8_t* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  std::fputs(text.c_str(), stdout);
}

// The executable's resources as another program sees them: loaded as data, not run.
int PrintResources(const char* path) {
  HMODULE module = LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
    return 1;
  }
  HRSRC found = FindResourceW(module, L"TFORM1", MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* layout = loaded ? LockResource(loaded) : nullptr;
  std::fputs("TFORM1 ", stdout);
  if (layout) PrintHex(static_cast<const std::uint8_t*>(layout), SizeofResource(module, found));
  std::fputs("\n", stdout);

  std::fputs("MAINICON", stdout);
  HICON icon = static_cast<HICON>(LoadImageW(module, L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_CREATEDIBSECTION));
  ICONINFO info{};
  if (icon && GetIconInfo(icon, &info)) {
    BITMAP colour{};
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    const int width = colour.bmWidth, height = colour.bmHeight;
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = width;
    request.bmiHeader.biHeight = -height;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height), mask(pixels.size());
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(height), pixels.data(), &request, DIB_RGB_COLORS);
    GetDIBits(dc, info.hbmMask, 0, static_cast<UINT>(height), mask.data(), &request, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    std::printf(" %d %d ", width, height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // The mask read as colours: white where the pixel is transparent.
      const std::uint32_t argb = (mask[i] & 0xFFFFFF) ? 0 : (0xFF000000u | (pixels[i] & 0xFFFFFF));
      std::printf("%08x", static_cast<unsigned>(argb));
    }
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  FreeLibrary(module);
  return 0;
}

// The decoded picture as the program holds it, its part the window shows:
// "decoded <bits per pixel> <palette entries> <hex RGB of each pixel, through the palette>".
void PrintDecoded() {
  auto* jpeg = dynamic_cast<vcl::TJPEGImage*>(Form1->Image1->Picture().Graphic());
  if (!jpeg) return;
  const vcl::TBitmap& bitmap = jpeg->Bitmap();
  std::printf("decoded %d %zu ", bitmap.PixelFormat() == vcl::pf8bit ? 8 : 24, bitmap.Palette().size());
  for (int y = 0; y < std::min(bitmap.Height(), Form1->ClientHeight()); ++y)
    for (int x = 0; x < std::min(bitmap.Width(), Form1->ClientWidth()); ++x) {
      const platform::RGBColor c = bitmap.PixelColor(x, y);
      std::printf("%02x%02x%02x", c.r, c.g, c.b);
    }
  std::printf("\n");
}

int Decodes() {
  auto* jpeg = dynamic_cast<vcl::TJPEGImage*>(Form1->Image1->Picture().Graphic());
  return jpeg ? jpeg->DecodeCount() : -1;
}

HWND Window() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(Form1->Handle())); }

// Blocks until a message (or a paint) is there, including one already waiting.
void WaitForMessage() { MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE); }

// Takes messages until the window has nothing left to paint and none is waiting; finding
// the queue empty is also when the system hands what was drawn to the screen.
void Settle() {
  for (;;) {
    vcl::Application->ProcessMessages();
    RECT update;
    MSG msg;
    if (!GetUpdateRect(Window(), &update, FALSE) && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
    WaitForMessage();
  }
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n alone, as the test reads them
  bool printDecoded = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--decoded")
      printDecoded = true;
    else if (PrintResources(argv[i]) != 0)
      return 1;
  }
  try {
    vcl::Application->Initialize();
    vcl::Application->SetTitle("KORVANE");
    vcl::Application->CreateForm(Form1);
    Form1->OnShow = nullptr;  // no second switch, no end
    Form1->Show();
    while (Decodes() < 1) {
      vcl::Application->ProcessMessages();
      if (Decodes() < 1) WaitForMessage();
    }
    for (;;) {
      Settle();
      if (printDecoded) PrintDecoded();
      std::printf("decodes %d\npainted?\n", Decodes());
      std::fflush(stdout);
      std::string answer;
      if (!std::getline(std::cin, answer) || answer != "again") break;
      RedrawWindow(Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvane_window_probe: %s\n", error.what());
    return 1;
  }
  return 0;
}
