// X11 display backend: reads and switches the mode of one X screen through Xlib and the
// RandR extension (1.2 or later for listing and switching).
//
// Decisions a caller should know:
// - The display is the primary output, else the first connected output that has a CRTC.
//   Its modes, in the server's order and with duplicates, are the mode list. RandR modes
//   carry no depth: every record reports the bits per pixel of the root window's depth.
// - EnumMode(0) reads the list from the server; later indices answer from that reading,
//   as the Windows call does after its index-0 call.
// - ChangeMode accepts flags 0 and CDS_FULLSCREEN (4); both mean "switch now, store
//   nothing", which is all an X server can do. Other flags give DISP_CHANGE_BADFLAGS.
//   A null record gives DISP_CHANGE_BADMODE: there is no stored mode to go back to.
//   A record read from the list switches to its own RandR mode, even where another mode
//   has the same size and rounded refresh (60.00 and 59.94 Hz): it carries the mode's id
//   in dmReserved1 and its dot clock in dmReserved2, the driver's private part of the
//   record. Where that mode is gone, or no longer fits the record's size and refresh, and
//   for records made by hand (dmReserved1 0), a record is matched on dmPelsWidth,
//   dmPelsHeight, dmBitsPerPel and, when non-zero, dmDisplayFrequency (rounded Hz); with a
//   frequency of 0 the first mode of that size in the list is set. dmFields and
//   dmDisplayFlags are not consulted.
// - Without RandR 1.2 the screen size and depth are still reported, no mode is listed and
//   every change that passes the argument checks gives DISP_CHANGE_FAILED.
// - A switch the server refuses is DISP_CHANGE_FAILED and nothing more: the caller
//   records failures, nobody is shown them.
// - If the connection to the server breaks, the backend says so once on stderr and from
//   then on reports nothing: DeviceCaps 0, no modes, changes DISP_CHANGE_FAILED; Lost()
//   tells the caller, who cannot otherwise tell it from an empty answer. The
//   connection and the Xlib handlers that make this possible are x11_connection's, shared
//   with the window services; refused requests run inside its ErrorTrap.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "x11_connection.h"
#include "x11_modes.h"
#include "x11_platform.h"

namespace platform {
namespace {

using x11::ErrorTrap;
using x11::IsSideways;
using x11::ModeRefresh;

constexpr DWORD kCdsFullscreen = 0x00000004;
constexpr WORD kDevModeSpecVersion = 0x0401;

struct ResourcesDeleter {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputInfoDeleter {
  void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcInfoDeleter {
  void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputInfoDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcInfoDeleter>;

// The mode description with a given id in the resources, or null.
const XRRModeInfo* FindModeInfo(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i) {
    if (resources.modes[i].id == id) return &resources.modes[i];
  }
  return nullptr;
}

// The output whose modes are the display's modes, with its description.
struct DisplayOutput {
  RROutput id = None;
  OutputInfo info;
};

class X11Display final : public DisplayBackend {
 public:
  explicit X11Display(std::unique_ptr<x11::Connection> connection)
      : connection_(std::move(connection)), display_(connection_->Get()) {
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    bitsPerPixel_ = RootBitsPerPixel();
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(display_, &randrEventBase_, &errorBase) &&
        XRRQueryVersion(display_, &major, &minor)) {
      hasRandr_ = major > 1 || (major == 1 && minor >= 2);
      hasPrimary_ = major > 1 || (major == 1 && minor >= 3);
    }
    // Screen-change events keep DisplayWidth/DisplayWidthMM honest for the DPI of a resize.
    if (hasRandr_) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  }

  const char* Name() const override { return "x11"; }
  bool Lost() const override { return connection_->Lost(); }
  std::string DisplayName() const override { return DisplayString(display_); }

  LONG DeviceCaps(int index) override {
    if (Lost()) return 0;
    switch (index) {
      case BITSPIXEL: return bitsPerPixel_;
      case PLANES: return 1;
      case HORZRES: return CurrentSize().width;
      case VERTRES: return CurrentSize().height;
      default: return 0;
    }
  }

  bool EnumMode(DWORD index, DEVMODEA& mode) override {
    if (Lost()) return false;
    if (index == 0 || !modesRead_) ReadModes();
    if (Lost() || index >= modes_.size()) return false;
    mode = modes_[index];
    return true;
  }

  LONG ChangeMode(const DEVMODEA* mode, DWORD flags) override {
    if ((flags & ~kCdsFullscreen) != 0) return DISP_CHANGE_BADFLAGS;
    if (mode == nullptr) return DISP_CHANGE_BADMODE;
    if (Lost() || !hasRandr_) return DISP_CHANGE_FAILED;
    if (mode->dmBitsPerPel != static_cast<DWORD>(bitsPerPixel_)) return DISP_CHANGE_BADMODE;
    LONG result = TrySwitch(*mode);
    // Someone changed the configuration between our reading and our request: read again once.
    if (result == kRetry) result = TrySwitch(*mode);
    if (result == kRetry) result = DISP_CHANGE_FAILED;
    return Lost() ? DISP_CHANGE_FAILED : result;
  }

 private:
  struct Size {
    LONG width;
    LONG height;
  };
  static constexpr LONG kRetry = 1000;

  // Bits per pixel of the pixmap format of the root window's depth.
  int RootBitsPerPixel() {
    const int depth = DefaultDepth(display_, screen_);
    int count = 0;
    int bits = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display_, &count)) {
      for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
      }
      XFree(formats);
    }
    if (bits == 0) bits = depth > 16 ? 32 : depth > 8 ? 16 : depth;
    return bits;
  }

  // Reads the screen resources without polling the hardware unless that answer is empty.
  Resources ReadResources() {
    Resources resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!Lost() && (!resources || resources->noutput == 0)) {
      resources.reset(XRRGetScreenResources(display_, root_));
    }
    if (Lost()) resources.reset();
    return resources;
  }

  // The primary output, else the first connected output with a CRTC, else the first connected one.
  DisplayOutput FindDisplayOutput(const XRRScreenResources& resources) {
    DisplayOutput found;
    if (hasPrimary_) {
      const RROutput primary = XRRGetOutputPrimary(display_, root_);
      if (primary != None) {
        found.info.reset(XRRGetOutputInfo(display_, const_cast<XRRScreenResources*>(&resources), primary));
        if (found.info) {
          found.id = primary;
          return found;
        }
      }
    }
    DisplayOutput firstConnected;
    for (int i = 0; i < resources.noutput; ++i) {
      OutputInfo info(XRRGetOutputInfo(display_, const_cast<XRRScreenResources*>(&resources),
                                       resources.outputs[i]));
      if (!info || info->connection != RR_Connected) continue;
      if (info->crtc != None) {
        found.id = resources.outputs[i];
        found.info = std::move(info);
        return found;
      }
      if (!firstConnected.info) {
        firstConnected.id = resources.outputs[i];
        firstConnected.info = std::move(info);
      }
    }
    return firstConnected;
  }

  // The root window's size asked from the server now, not the size cached at connection.
  Size ScreenSize() {
    Window root;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    if (!XGetGeometry(display_, root_, &root, &x, &y, &width, &height, &border, &depth)) return {0, 0};
    return {static_cast<LONG>(width), static_cast<LONG>(height)};
  }

  // The size of the mode the display output shows (sideways when rotated), else the screen's.
  Size CurrentSize() {
    if (hasRandr_) {
      ErrorTrap trap(display_);
      if (Resources resources = ReadResources()) {
        DisplayOutput output = FindDisplayOutput(*resources);
        if (output.info && output.info->crtc != None) {
          CrtcInfo crtc(XRRGetCrtcInfo(display_, resources.get(), output.info->crtc));
          const XRRModeInfo* mode = crtc ? FindModeInfo(*resources, crtc->mode) : nullptr;
          if (mode != nullptr) {
            Size size{static_cast<LONG>(mode->width), static_cast<LONG>(mode->height)};
            if (IsSideways(crtc->rotation)) std::swap(size.width, size.height);
            return size;
          }
        }
      }
    }
    if (Lost()) return {0, 0};
    return ScreenSize();
  }

  // One record per mode of the display output, in the server's order.
  void ReadModes() {
    modes_.clear();
    modesRead_ = true;
    if (!hasRandr_) return;
    ErrorTrap trap(display_);
    Resources resources = ReadResources();
    if (!resources) return;
    DisplayOutput output = FindDisplayOutput(*resources);
    if (!output.info) return;
    for (int i = 0; i < output.info->nmode; ++i) {
      const XRRModeInfo* info = FindModeInfo(*resources, output.info->modes[i]);
      if (info == nullptr) continue;
      DEVMODEA mode;
      std::memset(&mode, 0, sizeof mode);
      std::strncpy(mode.dmDeviceName, output.info->name, CCHDEVICENAME - 1);
      mode.dmSpecVersion = kDevModeSpecVersion;
      mode.dmSize = sizeof(DEVMODEA);
      mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                      DM_DISPLAYFREQUENCY;
      mode.dmBitsPerPel = static_cast<DWORD>(bitsPerPixel_);
      mode.dmPelsWidth = info->width;
      mode.dmPelsHeight = info->height;
      mode.dmDisplayFlags = (info->modeFlags & RR_Interlace) ? DM_INTERLACED : 0;
      mode.dmDisplayFrequency = ModeRefresh(*info);
      mode.dmReserved1 = static_cast<DWORD>(info->id);
      mode.dmReserved2 = static_cast<DWORD>(info->dotClock);
      modes_.push_back(mode);
    }
    if (trap.Sync() != 0 || Lost()) modes_.clear();
  }

  // Applies pending screen-change events so DisplayWidth and DisplayWidthMM are current.
  void UpdateScreenConfiguration() {
    XSync(display_, False);
    while (!Lost() && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XRRUpdateConfiguration(&event);
    }
  }

  // Millimetres for a new screen size that keep the present dots per inch.
  void ScreenMillimetres(LONG width, LONG height, int& widthMM, int& heightMM) {
    const int oldWidth = DisplayWidth(display_, screen_);
    const int oldHeight = DisplayHeight(display_, screen_);
    const int oldWidthMM = DisplayWidthMM(display_, screen_);
    const int oldHeightMM = DisplayHeightMM(display_, screen_);
    const double dotsPerMM = 96.0 / 25.4;
    widthMM = oldWidth > 0 && oldWidthMM > 0
                  ? static_cast<int>(std::lround(static_cast<double>(width) * oldWidthMM / oldWidth))
                  : static_cast<int>(std::lround(width / dotsPerMM));
    heightMM = oldHeight > 0 && oldHeightMM > 0
                   ? static_cast<int>(std::lround(static_cast<double>(height) * oldHeightMM / oldHeight))
                   : static_cast<int>(std::lround(height / dotsPerMM));
  }

  // One attempt at switching the display output to the mode a record describes, the way
  // `xrandr --output O --mode M` does; kRetry when the configuration changed under us.
  LONG TrySwitch(const DEVMODEA& request) {
    UpdateScreenConfiguration();
    ErrorTrap trap(display_);
    Resources resources = ReadResources();
    if (!resources) return DISP_CHANGE_FAILED;
    DisplayOutput output = FindDisplayOutput(*resources);
    if (!output.info) return DISP_CHANGE_FAILED;

    auto fits = [&request](const XRRModeInfo* info) {
      return info != nullptr && info->width == request.dmPelsWidth && info->height == request.dmPelsHeight &&
             (request.dmDisplayFrequency == 0 || ModeRefresh(*info) == request.dmDisplayFrequency);
    };
    // The record's own mode first; the clock guards against its id having been reused.
    const XRRModeInfo* target = nullptr;
    for (int i = 0; i < output.info->nmode && target == nullptr && request.dmReserved1 != 0; ++i) {
      const XRRModeInfo* info = FindModeInfo(*resources, output.info->modes[i]);
      if (fits(info) && info->id == request.dmReserved1 && static_cast<DWORD>(info->dotClock) == request.dmReserved2)
        target = info;
    }
    for (int i = 0; i < output.info->nmode && target == nullptr; ++i) {
      const XRRModeInfo* info = FindModeInfo(*resources, output.info->modes[i]);
      if (fits(info)) target = info;
    }
    if (target == nullptr) return DISP_CHANGE_BADMODE;

    // The CRTC to drive: the output's own, else a free one it can use.
    RRCrtc crtcId = output.info->crtc;
    CrtcInfo crtc;
    if (crtcId != None) {
      crtc.reset(XRRGetCrtcInfo(display_, resources.get(), crtcId));
    } else {
      for (int i = 0; i < output.info->ncrtc && !crtc; ++i) {
        CrtcInfo candidate(XRRGetCrtcInfo(display_, resources.get(), output.info->crtcs[i]));
        if (candidate && candidate->mode == None && candidate->noutput == 0) {
          crtcId = output.info->crtcs[i];
          crtc = std::move(candidate);
        }
      }
    }
    if (!crtc) return DISP_CHANGE_FAILED;  // no CRTC can drive the output
    const bool active = crtc->mode != None;
    if (active && crtc->mode == target->id) return DISP_CHANGE_SUCCESSFUL;

    const Rotation rotation = active ? crtc->rotation : RR_Rotate_0;
    const int x = active ? crtc->x : 0;
    const int y = active ? crtc->y : 0;
    LONG newWidth = static_cast<LONG>(IsSideways(rotation) ? target->height : target->width);
    LONG newHeight = static_cast<LONG>(IsSideways(rotation) ? target->width : target->height);
    std::vector<RROutput> outputs;
    if (active && crtc->noutput > 0) {
      outputs.assign(crtc->outputs, crtc->outputs + crtc->noutput);
    } else {
      outputs.push_back(output.id);
    }

    // The screen must be the bounding box of every active CRTC once ours shows the new mode.
    LONG screenWidth = x + newWidth;
    LONG screenHeight = y + newHeight;
    for (int i = 0; i < resources->ncrtc; ++i) {
      if (resources->crtcs[i] == crtcId) continue;
      CrtcInfo other(XRRGetCrtcInfo(display_, resources.get(), resources->crtcs[i]));
      if (!other || other->mode == None) continue;
      screenWidth = std::max<LONG>(screenWidth, other->x + static_cast<LONG>(other->width));
      screenHeight = std::max<LONG>(screenHeight, other->y + static_cast<LONG>(other->height));
    }
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (XRRGetScreenSizeRange(display_, root_, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
      if (screenWidth > maxWidth || screenHeight > maxHeight) return DISP_CHANGE_FAILED;
      screenWidth = std::max<LONG>(screenWidth, minWidth);
      screenHeight = std::max<LONG>(screenHeight, minHeight);
    }
    if (trap.Sync() != 0 || Lost()) return DISP_CHANGE_FAILED;

    const LONG oldScreenWidth = DisplayWidth(display_, screen_);
    const LONG oldScreenHeight = DisplayHeight(display_, screen_);
    const int oldWidthMM = DisplayWidthMM(display_, screen_);
    const int oldHeightMM = DisplayHeightMM(display_, screen_);
    bool disabled = false;
    bool resized = false;
    LONG result = DISP_CHANGE_SUCCESSFUL;

    XGrabServer(display_);
    // A CRTC larger than the new screen would make the resize fail: switch it off first.
    if (active && (x + static_cast<LONG>(crtc->width) > screenWidth ||
                   y + static_cast<LONG>(crtc->height) > screenHeight)) {
      const Status status =
          XRRSetCrtcConfig(display_, resources.get(), crtcId, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
      if (status == RRSetConfigInvalidConfigTime) result = kRetry;
      else if (status != RRSetConfigSuccess || trap.Sync() != 0) result = DISP_CHANGE_FAILED;
      else disabled = true;
    }
    if (result == DISP_CHANGE_SUCCESSFUL &&
        (screenWidth != oldScreenWidth || screenHeight != oldScreenHeight)) {
      int widthMM = 0, heightMM = 0;
      ScreenMillimetres(screenWidth, screenHeight, widthMM, heightMM);
      XRRSetScreenSize(display_, root_, screenWidth, screenHeight, widthMM, heightMM);
      if (trap.Sync() != 0) result = DISP_CHANGE_FAILED;  // the server refused the size
      else resized = true;
    }
    if (result == DISP_CHANGE_SUCCESSFUL) {
      const Status status = XRRSetCrtcConfig(display_, resources.get(), crtcId, CurrentTime, x, y,
                                             target->id, rotation, outputs.data(),
                                             static_cast<int>(outputs.size()));
      if (status == RRSetConfigInvalidConfigTime) {
        result = kRetry;
      } else if (status != RRSetConfigSuccess || trap.Sync() != 0) {
        result = DISP_CHANGE_FAILED;  // the server refused the mode on this output
      }
    }
    if (result != DISP_CHANGE_SUCCESSFUL && !Lost()) {
      // Put back what this attempt undid, as far as the server lets us.
      if (resized) XRRSetScreenSize(display_, root_, oldScreenWidth, oldScreenHeight, oldWidthMM, oldHeightMM);
      if (disabled) {
        XRRSetCrtcConfig(display_, resources.get(), crtcId, CurrentTime, crtc->x, crtc->y, crtc->mode,
                         crtc->rotation, crtc->outputs, crtc->noutput);
      }
      trap.Sync();
    }
    XUngrabServer(display_);
    trap.Sync();
    UpdateScreenConfiguration();
    return result;
  }

  std::unique_ptr<x11::Connection> connection_;
  Display* display_;
  int screen_ = 0;
  Window root_ = None;
  int bitsPerPixel_ = 0;
  int randrEventBase_ = 0;
  bool hasRandr_ = false;
  bool hasPrimary_ = false;
  bool modesRead_ = false;
  std::vector<DEVMODEA> modes_;
};

}  // namespace

std::shared_ptr<DisplayBackend> OpenX11DisplayBackend(const char* displayName, std::string* error) {
  // A display that cannot be opened is an ordinary answer (no X here), so it stays quiet.
  auto connection = x11::Connection::Open(displayName, error);
  if (!connection) return nullptr;
  return std::make_shared<X11Display>(std::move(connection));
}

}  // namespace platform
