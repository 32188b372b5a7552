// Display services with the shape the display-mode component needs: the desktop window,
// a device context, device capabilities, and enumeration and change of display modes
// through a 156-byte DEVMODEA record of our own writing (same member order and sizes as
// the Windows record, and checked against it where the system's header exists). The calls
// go to the display services of the one platform chosen at start (platform/platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  // The backend's own identity of a listed mode (X11: the RandR mode); 0 in records made
  // by hand. Pass listed records back whole so that each switches to its own mode.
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

// One display system: what the screen shows and which modes it can switch to.
class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  // Short name for messages ("win32", "x11", "scripted", "none").
  virtual const char* Name() const = 0;
  // GetDesktopWindow, GetDC, ReleaseDC and GetDeviceCaps. The defaults serve backends with
  // one screen and no handles of their own: fixed non-null tokens, and the token DC's
  // capabilities from DeviceCaps. A system with real handles (win32) passes them through.
  virtual HWND DesktopWindow();
  virtual HDC DesktopDC(HWND window);
  virtual int ReleaseDesktopDC(HWND window, HDC dc);
  virtual LONG DeviceCapsOf(HDC dc, int index);
  // The value of a GetDeviceCaps index for the screen in its present mode; 0 when unknown.
  virtual LONG DeviceCaps(int index) = 0;
  // Fills mode with the record of the index-th mode the driver offers; false past the last.
  virtual bool EnumMode(DWORD index, DEVMODEA& mode) = 0;
  // Switches to the mode a record describes; a DISP_CHANGE_* result.
  virtual LONG ChangeMode(const DEVMODEA* mode, DWORD flags) = 0;
  // True once the connection to the display has broken. From then on nothing is read and
  // every change fails, so whatever was read before may be cut short. A backend with no
  // connection to lose answers false.
  virtual bool Lost() const = 0;
  // True when the connection was given up on because the display stopped answering for
  // longer than KORVANE_CONNECT_TIMEOUT (Lost() is then true too).
  virtual bool TimedOut() const { return false; }
  // The display the backend works on, for messages (":7" on X11); empty when it has none.
  virtual std::string DisplayName() const = 0;
  // False when the display is switched off (an X output without a CRTC): its screen still
  // has a size, but it shows none of the listed modes.
  virtual bool ShowsAMode() { return true; }
};

// The Windows-shaped calls the component uses; they go to the display of the current
// platform (platform/platform.h).
HWND GetDesktopWindow();
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeIndex, DEVMODEA* devMode);
LONG ChangeDisplaySettingsA(DEVMODEA* devMode, DWORD flags);
// False when the current display is switched off (DisplayBackend::ShowsAMode).
bool DisplayShowsAMode();

}  // namespace platform
