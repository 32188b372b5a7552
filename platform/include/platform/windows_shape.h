// The Windows shape of the display services, the one the display-mode component uses:
// the desktop window, a device context, device capabilities, and enumeration and change
// of display modes through a 156-byte DEVMODEA record of our own writing (same member
// order and sizes as the Windows record, and checked against it where the system's header
// exists). One adapter (windows_shape.cpp) maps it onto the neutral display of the platform
// chosen at start (display_system.h, platform.h); no backend but win32 sees this shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/display_mode.h"
#include "platform/display_system.h"

namespace platform {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using CHAR = char;
using SHORT = std::int16_t;

struct POINTL {
  LONG x;
  LONG y;
};

constexpr std::size_t CCHDEVICENAME = 32;
constexpr std::size_t CCHFORMNAME = 32;

#pragma pack(push, 1)
struct DEVMODEA {
  CHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  union {
    struct {
      SHORT dmOrientation;
      SHORT dmPaperSize;
      SHORT dmPaperLength;
      SHORT dmPaperWidth;
      SHORT dmScale;
      SHORT dmCopies;
      SHORT dmDefaultSource;
      SHORT dmPrintQuality;
    } printer;
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    } display;
  };
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
#pragma pack(pop)

static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA must keep the platform's 156-byte layout");
static_assert(offsetof(DEVMODEA, dmFields) == 40);
static_assert(offsetof(DEVMODEA, dmBitsPerPel) == 104);
static_assert(offsetof(DEVMODEA, dmPelsWidth) == 108);
static_assert(offsetof(DEVMODEA, dmPelsHeight) == 112);
static_assert(offsetof(DEVMODEA, dmDisplayFlags) == 116);
static_assert(offsetof(DEVMODEA, dmDisplayFrequency) == 120);

// dmFields bits.
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFLAGS = 0x00200000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;
// dmDisplayFlags bits.
constexpr DWORD DM_INTERLACED = 0x00000002;

// GetDeviceCaps indices.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;

// ChangeDisplaySettingsA results.
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_RESTART = 1;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;
constexpr LONG DISP_CHANGE_NOTUPDATED = -3;
constexpr LONG DISP_CHANGE_BADFLAGS = -4;

// Opaque handles.
struct DesktopWindowTag;
struct DeviceContextTag;
using HWND = DesktopWindowTag*;
using HDC = DeviceContextTag*;

// A system's own record as a mode's native identity (win32; the scripted double plays a
// system of that kind): the record listed is the record read back.
struct WindowsRecord final : NativeMode {
  explicit WindowsRecord(const DEVMODEA& own) : record(own) {}
  DEVMODEA record;
};

// The neutral mode of a system's own record, carrying the record as its identity.
DisplayMode ModeOfRecord(const DEVMODEA& record);

// ChangeDisplaySettingsA flags every system takes: switch now, store nothing.
constexpr DWORD CDS_FULLSCREEN = 0x00000004;

// The Windows-shaped calls on one display. WindowsShape gives the adapter over a neutral
// display; the scripted test double answers them itself, so that a test sees each call.
// It keeps the last change's result with the system's reason, for those who print it.
class WindowsShapedDisplay {
 public:
  virtual ~WindowsShapedDisplay() = default;
  // GetDesktopWindow, GetDC, ReleaseDC and GetDeviceCaps: one screen, fixed non-null
  // tokens for handles, and the token DC's capabilities from DeviceCaps.
  virtual HWND DesktopWindow();
  virtual HDC DesktopDC(HWND window);
  virtual int ReleaseDesktopDC(HWND window, HDC dc);
  virtual LONG DeviceCapsOf(HDC dc, int index);
  // The value of a GetDeviceCaps index for the screen in its present mode; 0 when unknown.
  virtual LONG DeviceCaps(int index) = 0;
  // Fills mode with the record of the index-th mode the driver offers; false past the
  // last. Index 0 reads the list afresh; later indices answer from that reading.
  virtual bool EnumMode(DWORD index, DEVMODEA& mode) = 0;
  // Switches to the mode a record describes, or back to the opening mode for a null
  // record; the DISP_CHANGE_* code of its result, which is kept.
  LONG ChangeMode(const DEVMODEA* mode, DWORD flags);
  // The last ChangeMode's result with the system's reason; done before the first.
  SwitchResult LastResult() const { return last_; }
  // The last ChangeMode's result, once: none when no change was asked since it was last
  // taken, so that a failure is never given the reason of an earlier switch.
  std::optional<SwitchResult> TakeLastResult();
  // False when the display is switched off (an X output without a CRTC): its screen still
  // has a size, but it shows none of the listed modes.
  virtual bool ShowsAMode() { return true; }

 protected:
  // The change ChangeMode asks for, as a result.
  virtual SwitchResult Change(const DEVMODEA* mode, DWORD flags) = 0;

 private:
  SwitchResult last_;
  bool untaken_ = false;
};

// The adapter: the Windows shape over a neutral display. Records of listed modes carry
// the system's own record where it has one (win32), else one of our writing; a record
// passed back that came from the list switches to the listed mode itself.
std::unique_ptr<WindowsShapedDisplay> WindowsShape(std::shared_ptr<DisplaySystem> system);

// The DISP_CHANGE_* code the component gets for a result.
LONG DispChangeCode(const SwitchResult& result);

// The Windows-shaped calls the component uses; they go to the display of the current
// platform (platform/platform.h), whose Shape() keeps the last change's result.
HWND GetDesktopWindow();
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeIndex, DEVMODEA* devMode);
LONG ChangeDisplaySettingsA(DEVMODEA* devMode, DWORD flags);
// False when the current display is switched off (WindowsShapedDisplay::ShowsAMode).
bool DisplayShowsAMode();

}  // namespace platform
