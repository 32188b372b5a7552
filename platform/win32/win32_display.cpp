// Win32 display backend: the system's own display services from user32 and gdi32,
// passed through. Our DEVMODEA is the system's record member for member (checked below),
// so the records the driver fills reach ModeTable byte for byte and go back unchanged.
//
// Decisions a caller should know:
// - The desktop window and its device context are the system's handles; GetDeviceCaps
//   is asked on the DC the caller holds.
// - Records are copied into a DEVMODEA of the system's own type around each call: ours is
//   packed and may sit at any address, the system's wants its natural alignment.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/display.h"
#include "win32_platform.h"

namespace platform {
namespace {

// Our constants, read before <windows.h> turns their names into its own macros.
struct OurConstants {
  int horzres = HORZRES, vertres = VERTRES, bitspixel = BITSPIXEL, planes = PLANES;
  DWORD bitsPerPel = DM_BITSPERPEL, pelsWidth = DM_PELSWIDTH, pelsHeight = DM_PELSHEIGHT;
  DWORD displayFlags = DM_DISPLAYFLAGS, displayFrequency = DM_DISPLAYFREQUENCY, interlaced = DM_INTERLACED;
  LONG successful = DISP_CHANGE_SUCCESSFUL, restart = DISP_CHANGE_RESTART, failed = DISP_CHANGE_FAILED;
  LONG badMode = DISP_CHANGE_BADMODE, notUpdated = DISP_CHANGE_NOTUPDATED, badFlags = DISP_CHANGE_BADFLAGS;
  std::size_t deviceName = CCHDEVICENAME, formName = CCHFORMNAME;
};
constexpr OurConstants kOurs;

}  // namespace
}  // namespace platform

#include "windows_header.h"

namespace platform {
namespace {

using Ours = platform::DEVMODEA;
using Theirs = ::DEVMODEA;

static_assert(std::is_trivially_copyable_v<Ours> && std::is_trivially_copyable_v<Theirs>);
static_assert(sizeof(Ours) == sizeof(Theirs), "our DEVMODEA must be the system's size");

// Every member at the system's offset, with the system's size.
#define KORVANE_SAME_MEMBER(ours, theirs)                                        \
  static_assert(offsetof(Ours, ours) == offsetof(Theirs, theirs), #ours);          \
  static_assert(sizeof(Ours::ours) == sizeof(Theirs::theirs), #ours)
KORVANE_SAME_MEMBER(dmDeviceName, dmDeviceName);
KORVANE_SAME_MEMBER(dmSpecVersion, dmSpecVersion);
KORVANE_SAME_MEMBER(dmDriverVersion, dmDriverVersion);
KORVANE_SAME_MEMBER(dmSize, dmSize);
KORVANE_SAME_MEMBER(dmDriverExtra, dmDriverExtra);
KORVANE_SAME_MEMBER(dmFields, dmFields);
KORVANE_SAME_MEMBER(printer.dmOrientation, dmOrientation);
KORVANE_SAME_MEMBER(printer.dmPaperSize, dmPaperSize);
KORVANE_SAME_MEMBER(printer.dmPaperLength, dmPaperLength);
KORVANE_SAME_MEMBER(printer.dmPaperWidth, dmPaperWidth);
KORVANE_SAME_MEMBER(printer.dmScale, dmScale);
KORVANE_SAME_MEMBER(printer.dmCopies, dmCopies);
KORVANE_SAME_MEMBER(printer.dmDefaultSource, dmDefaultSource);
KORVANE_SAME_MEMBER(printer.dmPrintQuality, dmPrintQuality);
KORVANE_SAME_MEMBER(display.dmPosition, dmPosition);
KORVANE_SAME_MEMBER(display.dmPosition.x, dmPosition.x);
KORVANE_SAME_MEMBER(display.dmPosition.y, dmPosition.y);
KORVANE_SAME_MEMBER(display.dmDisplayOrientation, dmDisplayOrientation);
KORVANE_SAME_MEMBER(display.dmDisplayFixedOutput, dmDisplayFixedOutput);
KORVANE_SAME_MEMBER(dmColor, dmColor);
KORVANE_SAME_MEMBER(dmDuplex, dmDuplex);
KORVANE_SAME_MEMBER(dmYResolution, dmYResolution);
KORVANE_SAME_MEMBER(dmTTOption, dmTTOption);
KORVANE_SAME_MEMBER(dmCollate, dmCollate);
KORVANE_SAME_MEMBER(dmFormName, dmFormName);
KORVANE_SAME_MEMBER(dmLogPixels, dmLogPixels);
KORVANE_SAME_MEMBER(dmBitsPerPel, dmBitsPerPel);
KORVANE_SAME_MEMBER(dmPelsWidth, dmPelsWidth);
KORVANE_SAME_MEMBER(dmPelsHeight, dmPelsHeight);
KORVANE_SAME_MEMBER(dmDisplayFlags, dmDisplayFlags);
KORVANE_SAME_MEMBER(dmNup, dmNup);
KORVANE_SAME_MEMBER(dmDisplayFrequency, dmDisplayFrequency);
KORVANE_SAME_MEMBER(dmICMMethod, dmICMMethod);
KORVANE_SAME_MEMBER(dmICMIntent, dmICMIntent);
KORVANE_SAME_MEMBER(dmMediaType, dmMediaType);
KORVANE_SAME_MEMBER(dmDitherType, dmDitherType);
KORVANE_SAME_MEMBER(dmReserved1, dmReserved1);
KORVANE_SAME_MEMBER(dmReserved2, dmReserved2);
KORVANE_SAME_MEMBER(dmPanningWidth, dmPanningWidth);
KORVANE_SAME_MEMBER(dmPanningHeight, dmPanningHeight);
#undef KORVANE_SAME_MEMBER

// The constants our header spells out are the system's.
static_assert(kOurs.horzres == HORZRES && kOurs.vertres == VERTRES && kOurs.bitspixel == BITSPIXEL &&
              kOurs.planes == PLANES);
static_assert(kOurs.bitsPerPel == DM_BITSPERPEL && kOurs.pelsWidth == DM_PELSWIDTH &&
              kOurs.pelsHeight == DM_PELSHEIGHT && kOurs.displayFlags == DM_DISPLAYFLAGS &&
              kOurs.displayFrequency == DM_DISPLAYFREQUENCY && kOurs.interlaced == DM_INTERLACED);
static_assert(kOurs.successful == DISP_CHANGE_SUCCESSFUL && kOurs.restart == DISP_CHANGE_RESTART &&
              kOurs.failed == DISP_CHANGE_FAILED && kOurs.badMode == DISP_CHANGE_BADMODE &&
              kOurs.notUpdated == DISP_CHANGE_NOTUPDATED && kOurs.badFlags == DISP_CHANGE_BADFLAGS);
static_assert(kOurs.deviceName == CCHDEVICENAME && kOurs.formName == CCHFORMNAME);

// Our opaque handles carry the system's handles unchanged.
platform::HWND Wrap(::HWND window) { return reinterpret_cast<platform::HWND>(window); }
platform::HDC Wrap(::HDC dc) { return reinterpret_cast<platform::HDC>(dc); }
::HWND Unwrap(platform::HWND window) { return reinterpret_cast<::HWND>(window); }
::HDC Unwrap(platform::HDC dc) { return reinterpret_cast<::HDC>(dc); }

// The record goes to the system in its own type, at its natural alignment.
BOOL SystemEnumDisplaySettings(const char* deviceName, DWORD modeIndex, Ours* mode) {
  Theirs record;
  std::memcpy(&record, mode, sizeof record);
  if (!::EnumDisplaySettingsA(deviceName, modeIndex, &record)) return FALSE;
  std::memcpy(mode, &record, sizeof *mode);
  return TRUE;
}
platform::HDC SystemGetDC(platform::HWND window) { return Wrap(::GetDC(Unwrap(window))); }
int SystemReleaseDC(platform::HWND window, platform::HDC dc) { return ::ReleaseDC(Unwrap(window), Unwrap(dc)); }

Win32DisplayCalls gCalls = SystemDisplayCalls();

class Win32Display final : public DisplayBackend {
 public:
  const char* Name() const override { return "win32"; }

  platform::HWND DesktopWindow() override { return Wrap(::GetDesktopWindow()); }
  platform::HDC DesktopDC(platform::HWND window) override { return gCalls.getDC(window); }
  int ReleaseDesktopDC(platform::HWND window, platform::HDC dc) override { return gCalls.releaseDC(window, dc); }
  LONG DeviceCapsOf(platform::HDC dc, int index) override { return ::GetDeviceCaps(Unwrap(dc), index); }

  // The screen in its present mode, on a DC of its own.
  LONG DeviceCaps(int index) override {
    const platform::HWND desktop = DesktopWindow();
    const platform::HDC dc = gCalls.getDC(desktop);
    if (dc == nullptr) return 0;
    const LONG value = ::GetDeviceCaps(Unwrap(dc), index);
    gCalls.releaseDC(desktop, dc);
    return value;
  }

  bool EnumMode(DWORD index, Ours& mode) override { return gCalls.enumDisplaySettings(nullptr, index, &mode) != 0; }

  // The desktop is part of the system: there is no connection to lose.
  bool Lost() const override { return false; }
  std::string DisplayName() const override { return {}; }

  LONG ChangeMode(const Ours* mode, DWORD flags) override {
    if (mode == nullptr) return ::ChangeDisplaySettingsA(nullptr, flags);
    Theirs record;
    std::memcpy(&record, mode, sizeof record);
    return ::ChangeDisplaySettingsA(&record, flags);
  }
};

}  // namespace

std::shared_ptr<DisplayBackend> OpenWin32DisplayBackend() { return std::make_shared<Win32Display>(); }

Win32DisplayCalls SystemDisplayCalls() { return {&SystemEnumDisplaySettings, &SystemGetDC, &SystemReleaseDC}; }

Win32DisplayCalls SetWin32DisplayCalls(const Win32DisplayCalls& calls) {
  const Win32DisplayCalls before = gCalls;
  gCalls = calls;
  return before;
}

}  // namespace platform
