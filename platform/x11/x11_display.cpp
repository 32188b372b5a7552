// X11 display backend: reads and switches the mode of one X screen through Xlib and the
// RandR extension (1.2 or later for listing and switching).
//
// Decisions a caller should know:
// - The display is the primary output, else the first connected output that has a CRTC.
//   Its modes, in the server's order and with duplicates, are the mode list. RandR modes
//   carry no depth: every record reports the bits per pixel of the root window's depth.
// - EnumMode(0) reads the list from the server; later indices answer from that reading,
//   as the Windows call does after its index-0 call.
// - Each wait for the server costs a distant display its latency, so the RandR
//   configuration is read once and kept: the server's change events say when anyone
//   else changes it, and a switch of ours writes what it set. What must answer for the
//   present (DeviceCaps, EnumMode(0), ChangeMode) first waits once for the events so far,
//   and reads again only when one tells of another client's change. A device context
//   answers from the one reading it made until it is released.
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
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"
#include "x11_connection.h"
#include "x11_modes.h"
#include "x11_platform.h"
#include "x11_screen.h"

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

// The server's RandR configuration as this backend last read it, kept true between
// readings: the server's change events tell of anyone else's change, and a switch of our
// own writes what it set. Parts that only a switch needs are read when one first does.
struct Configuration {
  Resources resources;
  RROutput outputId = None;
  OutputInfo output;  // the display output; null when there is none
  CrtcInfo crtc;      // the CRTC that drives it; null when it has none

  struct CrtcArea {
    RRCrtc id;
    LONG right;
    LONG bottom;
  };
  // The active CRTCs other than the output's own, with where they end.
  std::optional<std::vector<CrtcArea>> otherCrtcs;
  struct SizeRange {
    bool known = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  };
  std::optional<SizeRange> sizeRange;
};

// How an attempt at a switch ended; ResultCode gives each its DISP_CHANGE_* code.
enum class SwitchOutcome {
  Switched,
  AlreadyShown,          // the output shows the requested mode already
  NoSuchMode,            // the output lists no mode of that size and refresh
  NoDisplayOutput,       // nothing to switch, or the configuration could not be read
  NoCrtc,                // no CRTC can drive the output
  ScreenTooLarge,        // the screen cannot grow to hold every active CRTC
  Refused,               // the server refused a step; what this attempt undid is put back
  ConfigurationChanged,  // someone changed the outputs or modes since our reading
};

LONG ResultCode(SwitchOutcome outcome) {
  switch (outcome) {
    case SwitchOutcome::Switched:
    case SwitchOutcome::AlreadyShown:
      return DISP_CHANGE_SUCCESSFUL;
    case SwitchOutcome::NoSuchMode:
      return DISP_CHANGE_BADMODE;
    case SwitchOutcome::NoDisplayOutput:
    case SwitchOutcome::NoCrtc:
    case SwitchOutcome::ScreenTooLarge:
    case SwitchOutcome::Refused:
    case SwitchOutcome::ConfigurationChanged:
      return DISP_CHANGE_FAILED;
  }
  return DISP_CHANGE_FAILED;
}

// What a switch will ask of the server, worked out before anything changes.
struct SwitchPlan {
  const XRRModeInfo* target = nullptr;
  RRCrtc crtcId = None;
  const XRRCrtcInfo* crtc = nullptr;  // the configuration's, or freeCrtc
  CrtcInfo freeCrtc;                  // read for an output that had no CRTC
  bool active = false;                // the CRTC shows a mode now
  Rotation rotation = RR_Rotate_0;
  int x = 0;
  int y = 0;
  LONG width = 0;  // the CRTC's size on the screen once it shows the target
  LONG height = 0;
  std::vector<RROutput> outputs;
  LONG screenWidth = 0;
  LONG screenHeight = 0;
  bool disableFirst = false;  // the CRTC as it is would not fit the new screen
  bool resize = false;
};

class X11Display final : public DisplayBackend {
 public:
  explicit X11Display(std::shared_ptr<x11::Connection> connection)
      : connection_(std::move(connection)), display_(connection_->Get()) {
    screenNumber_ = DefaultScreen(display_);
    screen_ = {DisplayWidth(display_, screenNumber_), DisplayHeight(display_, screenNumber_),
               DisplayWidthMM(display_, screenNumber_), DisplayHeightMM(display_, screenNumber_)};
    root_ = RootWindow(display_, screenNumber_);
    bitsPerPixel_ = x11::RootBitsPerPixel(display_, screenNumber_);
    // RandR was set up while the connection opened: this asks the server nothing.
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(display_, &randrEventBase_, &errorBase) &&
        XRRQueryVersion(display_, &major, &minor)) {
      hasRandr_ = major > 1 || (major == 1 && minor >= 2);
      hasPrimary_ = major > 1 || (major == 1 && minor >= 3);
    }
    // The change events say when a kept reading no longer holds, and keep the screen's
    // size and millimetres honest for the DPI of a resize.
    if (hasRandr_) {
      XRRSelectInput(display_, root_,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // The window services on this connection may take our events off the queue first.
    listener_ = connection_->Listen([this](const XEvent& event) {
      if (!IsRandrEvent(event)) return false;
      Note(event);
      return true;
    });
  }

  ~X11Display() override { connection_->StopListening(listener_); }

  const char* Name() const override { return "x11"; }
  bool Lost() const override { return connection_->Lost(); }
  bool TimedOut() const override { return connection_->TimedOut(); }
  // The kept reading serves: the capture that asks has just made it.
  bool ShowsAMode() override {
    if (!hasRandr_ || Lost()) return true;
    if (!config_ || stale_) Fresh();
    return !(config_ && config_->output && !config_->crtc);
  }
  std::string DisplayName() const override { return DisplayString(display_); }

  // A device context holds the size it first read until it is released: one reading
  // serves the whole capture.
  HDC DesktopDC(HWND window) override {
    HDC dc = DisplayBackend::DesktopDC(window);
    if (dc != nullptr) {
      captureDC_ = dc;
      captured_.reset();
    }
    return dc;
  }

  int ReleaseDesktopDC(HWND window, HDC dc) override {
    if (dc != nullptr && dc == captureDC_) {
      captureDC_ = nullptr;
      captured_.reset();
    }
    return DisplayBackend::ReleaseDesktopDC(window, dc);
  }

  LONG DeviceCapsOf(HDC dc, int index) override {
    if (dc == nullptr || dc != captureDC_ || (index != HORZRES && index != VERTRES) || Lost())
      return DisplayBackend::DeviceCapsOf(dc, index);
    if (!captured_) captured_ = CurrentSize();
    return index == HORZRES ? captured_->width : captured_->height;
  }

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
    SwitchOutcome outcome = TrySwitch(*mode);
    // Someone changed the configuration between our reading and our request: read again once.
    if (outcome == SwitchOutcome::ConfigurationChanged) {
      stale_ = true;
      outcome = TrySwitch(*mode);
    }
    return Lost() ? DISP_CHANGE_FAILED : ResultCode(outcome);
  }

 private:
  struct Size {
    LONG width;
    LONG height;
  };

  // Reads the screen resources without polling the hardware unless that answer is empty.
  Resources ReadResources() {
    Resources resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!Lost() && (!resources || resources->noutput == 0)) {
      resources.reset(XRRGetScreenResources(display_, root_));
    }
    if (Lost()) resources.reset();
    return resources;
  }

  // The primary output (primary: as the server named it) when it is connected and has modes,
  // else the first connected output with a CRTC, else the first connected one.
  void FindDisplayOutput(Configuration& config, RROutput primary) {
    XRRScreenResources* resources = config.resources.get();
    if (hasPrimary_ && primary != None) {
      // A primary that is disconnected or offers no mode shows nothing: as if none were named.
      OutputInfo info(XRRGetOutputInfo(display_, resources, primary));
      if (info && info->connection == RR_Connected && info->nmode > 0) {
        config.output = std::move(info);
        config.outputId = primary;
        return;
      }
    }
    for (int i = 0; i < resources->noutput; ++i) {
      OutputInfo info(XRRGetOutputInfo(display_, resources, resources->outputs[i]));
      if (!info || info->connection != RR_Connected) continue;
      const bool hasCrtc = info->crtc != None;
      if (hasCrtc || !config.output) {
        config.outputId = resources->outputs[i];
        config.output = std::move(info);
      }
      if (hasCrtc) return;
    }
  }

  // The resources, the display output and its CRTC as the server has them now.
  std::unique_ptr<Configuration> ReadConfiguration() {
    ErrorTrap trap(display_);
    // Change events from here on may tell of a change this reading missed.
    newsFrom_ = NextRequest(display_);
    auto config = std::make_unique<Configuration>();
    ++readings_;
    // The primary output's name needs no resources: asked first, it comes with them.
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    std::optional<xcb_randr_get_output_primary_cookie_t> primaryQuestion;
    if (hasPrimary_) primaryQuestion = xcb_randr_get_output_primary(xcb, static_cast<xcb_window_t>(root_));
    config->resources = ReadResources();
    RROutput primary = None;
    bool primaryAnswered = true;
    if (primaryQuestion) {
      xcb_generic_error_t* error = nullptr;
      xcb_randr_get_output_primary_reply_t* reply = xcb_randr_get_output_primary_reply(xcb, *primaryQuestion, &error);
      primaryAnswered = reply != nullptr;
      if (reply != nullptr) primary = reply->output;
      std::free(reply);
      std::free(error);
      if (x11::BrokenAfterXcb(display_)) return nullptr;
    }
    if (!config->resources || !primaryAnswered) return nullptr;
    FindDisplayOutput(*config, primary);
    if (config->output && config->output->crtc != None)
      config->crtc.reset(XRRGetCrtcInfo(display_, config->resources.get(), config->output->crtc));
    // Each request here had a reply, so every error has come with them.
    if (trap.ErrorSoFar() != 0 || Lost()) return nullptr;
    return config;
  }

  bool IsRandrEvent(const XEvent& event) const {
    return event.type >= randrEventBase_ && event.type < randrEventBase_ + RRNumberEvents;
  }

  // Takes the change events that have come without waiting for more: another client's
  // change means the reading we keep no longer holds. Other events on the queue belong to
  // the window services sharing the connection and stay there.
  void TakeEvents() {
    if (Lost() || XEventsQueued(display_, QueuedAfterReading) == 0) return;
    XEvent event;
    auto isRandr = [](Display*, XEvent* candidate, XPointer self) -> Bool {
      return reinterpret_cast<X11Display*>(self)->IsRandrEvent(*candidate) ? True : False;
    };
    while (!Lost() && XCheckIfEvent(display_, &event, isRandr, reinterpret_cast<XPointer>(this))) Note(event);
  }

  // What one change event tells the kept reading.
  void Note(const XEvent& event) {
    if (event.type == randrEventBase_ + RRScreenChangeNotify) {
      // What XRRUpdateConfiguration would keep, without the Render set-up it asks the
      // server for on first use.
      const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(event);
      const bool sideways = IsSideways(change.rotation);
      screen_.width = sideways ? change.height : change.width;
      screen_.height = sideways ? change.width : change.height;
      screen_.widthMM = sideways ? change.mheight : change.mwidth;
      screen_.heightMM = sideways ? change.mwidth : change.mheight;
    }
    const unsigned long serial = event.xany.serial;
    const bool ours = ownFrom_ < serial && serial < ownUntil_;
    if (serial >= newsFrom_ && !ours) stale_ = true;
  }

  // Makes config_ the server's configuration now: one wait to learn whether the reading
  // kept still holds, and a new reading when there is none or it no longer holds.
  bool Fresh() {
    if (Lost()) return false;
    if (config_) XSync(display_, False);
    TakeEvents();
    if (!config_ || stale_) {
      stale_ = false;
      config_ = ReadConfiguration();
      TakeEvents();  // a change during the reading leaves stale_ set for the next caller
    }
    return config_ != nullptr && !Lost();
  }

  // The size of the mode the display output shows (sideways when rotated), else the screen's.
  Size CurrentSize() {
    if (hasRandr_ && Fresh() && config_->crtc) {
      const XRRCrtcInfo& crtc = *config_->crtc;
      if (const XRRModeInfo* mode = FindModeInfo(*config_->resources, crtc.mode)) {
        Size size{static_cast<LONG>(mode->width), static_cast<LONG>(mode->height)};
        if (IsSideways(crtc.rotation)) std::swap(size.width, size.height);
        return size;
      }
    }
    if (Lost()) return {0, 0};
    const x11::RootSize root = x11::QueryRootSize(display_, screenNumber_);
    if (Lost()) return {0, 0};
    return {root.width, root.height};
  }

  // One record per mode of the display output, in the server's order.
  void ReadModes() {
    modes_.clear();
    modesRead_ = true;
    if (!hasRandr_ || !Fresh() || !config_->output) return;
    const XRROutputInfo& output = *config_->output;
    for (int i = 0; i < output.nmode; ++i) {
      const XRRModeInfo* info = FindModeInfo(*config_->resources, output.modes[i]);
      if (info == nullptr) continue;
      DEVMODEA mode;
      std::memset(&mode, 0, sizeof mode);
      std::strncpy(mode.dmDeviceName, output.name, CCHDEVICENAME - 1);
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
  }

  // Millimetres for a new screen size that keep the present dots per inch.
  void ScreenMillimetres(LONG width, LONG height, int& widthMM, int& heightMM) {
    const int oldWidth = screen_.width;
    const int oldHeight = screen_.height;
    const int oldWidthMM = screen_.widthMM;
    const int oldHeightMM = screen_.heightMM;
    const double dotsPerMM = 96.0 / 25.4;
    widthMM = oldWidth > 0 && oldWidthMM > 0
                  ? static_cast<int>(std::lround(static_cast<double>(width) * oldWidthMM / oldWidth))
                  : static_cast<int>(std::lround(width / dotsPerMM));
    heightMM = oldHeight > 0 && oldHeightMM > 0
                   ? static_cast<int>(std::lround(static_cast<double>(height) * oldHeightMM / oldHeight))
                   : static_cast<int>(std::lround(height / dotsPerMM));
    // The server refuses a screen of 0 mm, which a tiny physical size rounds to.
    widthMM = std::max(widthMM, 1);
    heightMM = std::max(heightMM, 1);
  }

  // The output's mode a record asks for: the record's own mode first (its clock guards
  // against the id having been reused), else the first of that size and refresh.
  static const XRRModeInfo* FindTarget(const Configuration& config, const DEVMODEA& request) {
    const XRROutputInfo& output = *config.output;
    auto fits = [&request](const XRRModeInfo* info) {
      return info != nullptr && info->width == request.dmPelsWidth && info->height == request.dmPelsHeight &&
             (request.dmDisplayFrequency == 0 || ModeRefresh(*info) == request.dmDisplayFrequency);
    };
    for (int i = 0; i < output.nmode && request.dmReserved1 != 0; ++i) {
      const XRRModeInfo* info = FindModeInfo(*config.resources, output.modes[i]);
      if (fits(info) && info->id == request.dmReserved1 && static_cast<DWORD>(info->dotClock) == request.dmReserved2)
        return info;
    }
    for (int i = 0; i < output.nmode; ++i) {
      const XRRModeInfo* info = FindModeInfo(*config.resources, output.modes[i]);
      if (fits(info)) return info;
    }
    return nullptr;
  }

  // The CRTC to drive, the output's own else a free one it can use, and where the target
  // puts it. nullopt: go on with the switch.
  std::optional<SwitchOutcome> ChooseCrtc(const Configuration& config, SwitchPlan& plan) {
    const XRROutputInfo& output = *config.output;
    if (output.crtc != None) {
      plan.crtcId = output.crtc;
      plan.crtc = config.crtc.get();
    } else {
      ErrorTrap trap(display_);
      for (int i = 0; i < output.ncrtc && !plan.crtc; ++i) {
        CrtcInfo candidate(XRRGetCrtcInfo(display_, config.resources.get(), output.crtcs[i]));
        if (candidate && candidate->mode == None && candidate->noutput == 0) {
          plan.crtcId = output.crtcs[i];
          plan.freeCrtc = std::move(candidate);
          plan.crtc = plan.freeCrtc.get();
        }
      }
      if (trap.ErrorSoFar() != 0) return SwitchOutcome::Refused;
    }
    if (plan.crtc == nullptr) return SwitchOutcome::NoCrtc;
    const XRRCrtcInfo& crtc = *plan.crtc;
    plan.active = crtc.mode != None;
    if (plan.active && crtc.mode == plan.target->id) return SwitchOutcome::AlreadyShown;
    plan.rotation = plan.active ? crtc.rotation : RR_Rotate_0;
    plan.x = plan.active ? crtc.x : 0;
    plan.y = plan.active ? crtc.y : 0;
    const bool sideways = IsSideways(plan.rotation);
    plan.width = static_cast<LONG>(sideways ? plan.target->height : plan.target->width);
    plan.height = static_cast<LONG>(sideways ? plan.target->width : plan.target->height);
    if (plan.active && crtc.noutput > 0) {
      plan.outputs.assign(crtc.outputs, crtc.outputs + crtc.noutput);
    } else {
      plan.outputs.push_back(config.outputId);
    }
    return std::nullopt;
  }

  // Where the active CRTCs other than the output's own end, and the sizes the screen may
  // take. Xlib would wait for each answer in turn; through XCB every question goes out
  // before the first answer is awaited, so they cost one wait together, which a first
  // switch shares with the check that its reading still holds. Kept with the reading.
  struct BoundsQuestions {
    std::vector<std::pair<RRCrtc, xcb_randr_get_crtc_info_cookie_t>> crtcs;
    xcb_randr_get_screen_size_range_cookie_t range;
  };

  BoundsQuestions AskScreenBounds(const Configuration& config) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    const xcb_timestamp_t configTime = static_cast<xcb_timestamp_t>(config.resources->configTimestamp);
    BoundsQuestions questions;
    for (int i = 0; i < config.resources->ncrtc; ++i) {
      const RRCrtc id = config.resources->crtcs[i];
      if (id == config.output->crtc) continue;
      questions.crtcs.emplace_back(id, xcb_randr_get_crtc_info(xcb, static_cast<xcb_randr_crtc_t>(id), configTime));
    }
    questions.range = xcb_randr_get_screen_size_range(xcb, static_cast<xcb_window_t>(root_));
    return questions;
  }

  // Every answer is taken, also after a failure, so that none is left for Xlib to find.
  bool TakeScreenBounds(Configuration& config, const BoundsQuestions& questions) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    bool answered = true;
    std::vector<Configuration::CrtcArea> areas;
    for (const auto& [id, question] : questions.crtcs) {
      xcb_generic_error_t* error = nullptr;
      xcb_randr_get_crtc_info_reply_t* crtc = xcb_randr_get_crtc_info_reply(xcb, question, &error);
      if (crtc == nullptr) answered = false;
      else if (crtc->mode != XCB_NONE)
        areas.push_back({id, crtc->x + static_cast<LONG>(crtc->width), crtc->y + static_cast<LONG>(crtc->height)});
      std::free(crtc);
      std::free(error);
    }
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_screen_size_range_reply_t* range =
        xcb_randr_get_screen_size_range_reply(xcb, questions.range, &error);
    Configuration::SizeRange sizeRange;
    if (range != nullptr) sizeRange = {true, range->min_width, range->min_height, range->max_width, range->max_height};
    else answered = false;
    std::free(range);
    std::free(error);
    if (x11::BrokenAfterXcb(display_) || !answered) return false;
    config.otherCrtcs = std::move(areas);
    config.sizeRange = sizeRange;
    return true;
  }

  void DiscardScreenBounds(const BoundsQuestions& questions) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    for (const auto& entry : questions.crtcs) xcb_discard_reply(xcb, entry.second.sequence);
    xcb_discard_reply(xcb, questions.range.sequence);
  }

  // The screen's new size: the bounding box of every active CRTC once ours shows the
  // target, within the sizes the server allows. nullopt: go on with the switch.
  std::optional<SwitchOutcome> FitScreen(Configuration& config, SwitchPlan& plan) {
    if ((!config.otherCrtcs || !config.sizeRange) && !TakeScreenBounds(config, AskScreenBounds(config))) {
      stale_ = true;
      return SwitchOutcome::Refused;
    }
    plan.screenWidth = plan.x + plan.width;
    plan.screenHeight = plan.y + plan.height;
    for (const Configuration::CrtcArea& area : *config.otherCrtcs) {
      if (area.id == plan.crtcId) continue;
      plan.screenWidth = std::max(plan.screenWidth, area.right);
      plan.screenHeight = std::max(plan.screenHeight, area.bottom);
    }
    if (const Configuration::SizeRange& range = *config.sizeRange; range.known) {
      if (plan.screenWidth > range.maxWidth || plan.screenHeight > range.maxHeight)
        return SwitchOutcome::ScreenTooLarge;
      plan.screenWidth = std::max<LONG>(plan.screenWidth, range.minWidth);
      plan.screenHeight = std::max<LONG>(plan.screenHeight, range.minHeight);
    }
    const XRRCrtcInfo& crtc = *plan.crtc;
    plan.disableFirst = plan.active && (plan.x + static_cast<LONG>(crtc.width) > plan.screenWidth ||
                                        plan.y + static_cast<LONG>(crtc.height) > plan.screenHeight);
    plan.resize = plan.screenWidth != screen_.width || plan.screenHeight != screen_.height;
    return std::nullopt;
  }

  // The CRTC and the screen as the server holds them under our grab: what a plan made from
  // the kept reading is checked against, and what a refused step is put back to.
  struct HeldState {
    Time timestamp = 0;  // when anyone last set a CRTC
    RRMode mode = None;
    int x = 0;
    int y = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
    int screenWidth = 0;
    int screenHeight = 0;
  };

  // Reads HeldState with the server grabbed: one wait. nullopt when it cannot be known.
  std::optional<HeldState> ReadHeldState(RRCrtc crtcId, Time configTimestamp) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    const auto root = static_cast<xcb_window_t>(root_);
    const auto crtcQuestion = xcb_randr_get_crtc_info(xcb, static_cast<xcb_randr_crtc_t>(crtcId),
                                                      static_cast<xcb_timestamp_t>(configTimestamp));
    const auto geometryQuestion = xcb_get_geometry(xcb, root);
    xcb_randr_get_crtc_info_reply_t* crtc = xcb_randr_get_crtc_info_reply(xcb, crtcQuestion, nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(xcb, geometryQuestion, nullptr);
    std::optional<HeldState> held;
    if (crtc != nullptr && geometry != nullptr && crtc->status == XCB_RANDR_SET_CONFIG_SUCCESS) {
      held.emplace();
      held->timestamp = crtc->timestamp;
      held->mode = crtc->mode;
      held->x = crtc->x;
      held->y = crtc->y;
      held->rotation = crtc->rotation;
      const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc);
      held->outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(crtc));
      held->screenWidth = geometry->width;
      held->screenHeight = geometry->height;
    }
    std::free(crtc);
    std::free(geometry);
    if (x11::BrokenAfterXcb(display_)) held.reset();
    return held;
  }

  // True when the server still holds what the plan was made from. A change of outputs or
  // modes moves the configuration timestamp, which the server itself checks in each step.
  bool StillAsRead(const Configuration& config, const SwitchPlan& plan, const HeldState& held) const {
    const XRRCrtcInfo& crtc = *plan.crtc;
    return held.timestamp == config.resources->timestamp &&
           held.mode == crtc.mode && held.x == crtc.x && held.y == crtc.y &&
           (held.mode == None || held.rotation == crtc.rotation) &&
           std::equal(held.outputs.begin(), held.outputs.end(), crtc.outputs, crtc.outputs + crtc.noutput) &&
           held.screenWidth == screen_.width && held.screenHeight == screen_.height;
  }

  // Carries the plan out with the server grabbed, the way `xrandr --output O --mode M`
  // does: the CRTC off if it would not fit, the screen resized, the CRTC set. First, under
  // the grab, the server is asked whether anyone changed the configuration since our
  // reading: if so nothing is touched and the caller reads again. The steps then go out in
  // one write, so that a connection that breaks meanwhile leaves the server all of them
  // or none (never a dark output); through XCB, where Xlib would wait for each answer. A
  // refused step puts back what the attempt changed, to what the server held under the grab.
  SwitchOutcome Apply(Configuration& config, const SwitchPlan& plan) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    const auto configTime = static_cast<xcb_timestamp_t>(config.resources->configTimestamp);
    const auto crtcId = static_cast<xcb_randr_crtc_t>(plan.crtcId);
    auto checked = [](int status, bool answered) {
      if (status == RRSetConfigInvalidConfigTime || status == RRSetConfigInvalidTime)
        return SwitchOutcome::ConfigurationChanged;
      return answered && status == RRSetConfigSuccess ? SwitchOutcome::Switched : SwitchOutcome::Refused;
    };
    // One CRTC request's status; RRSetConfigFailed when it has none.
    auto setCrtc = [&](std::optional<xcb_randr_set_crtc_config_cookie_t> question, Time* newTimestamp = nullptr) {
      if (!question) return static_cast<int>(RRSetConfigSuccess);
      xcb_randr_set_crtc_config_reply_t* reply = xcb_randr_set_crtc_config_reply(xcb, *question, nullptr);
      const int status = reply != nullptr ? reply->status : RRSetConfigFailed;
      if (reply != nullptr && newTimestamp != nullptr) *newTimestamp = reply->timestamp;
      std::free(reply);
      return status;
    };
    auto showMode = [&](RRMode mode, int x, int y, Rotation rotation, const std::vector<RROutput>& outputs) {
      std::vector<xcb_randr_output_t> ids(outputs.begin(), outputs.end());
      return xcb_randr_set_crtc_config(xcb, crtcId, XCB_CURRENT_TIME, configTime, static_cast<int16_t>(x),
                                       static_cast<int16_t>(y), static_cast<xcb_randr_mode_t>(mode),
                                       static_cast<uint16_t>(rotation), static_cast<uint32_t>(ids.size()), ids.data());
    };
    auto resizeTo = [&](int width, int height, int widthMM, int heightMM) {
      return xcb_randr_set_screen_size_checked(xcb, static_cast<xcb_window_t>(root_), static_cast<uint16_t>(width),
                                               static_cast<uint16_t>(height), static_cast<uint32_t>(widthMM),
                                               static_cast<uint32_t>(heightMM));
    };

    XGrabServer(display_);
    ownFrom_ = NextRequest(display_) - 1;  // the grab's own serial
    SwitchOutcome outcome = SwitchOutcome::Switched;
    unsigned int lastAnswered = 0;  // the XCB sequence number of the last request answered
    const std::optional<HeldState> held = ReadHeldState(plan.crtcId, config.resources->configTimestamp);
    if (!held) {
      outcome = SwitchOutcome::Refused;  // what the server holds is unknown: touch nothing
    } else if (!StillAsRead(config, plan, *held)) {
      outcome = SwitchOutcome::ConfigurationChanged;
    } else {
      std::optional<xcb_randr_set_crtc_config_cookie_t> disabling;
      if (plan.disableFirst)
        disabling = xcb_randr_set_crtc_config(xcb, crtcId, XCB_CURRENT_TIME, configTime, 0, 0, XCB_NONE,
                                              XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr);
      std::optional<xcb_void_cookie_t> resizing;
      if (plan.resize) {
        int widthMM = 0, heightMM = 0;
        ScreenMillimetres(plan.screenWidth, plan.screenHeight, widthMM, heightMM);
        resizing = resizeTo(plan.screenWidth, plan.screenHeight, widthMM, heightMM);
      }
      const auto setting = showMode(plan.target->id, plan.x, plan.y, plan.rotation, plan.outputs);
      xcb_flush(xcb);
      const int disableStatus = setCrtc(disabling);
      Time newTimestamp = 0;
      const int setStatus = setCrtc(setting, &newTimestamp);
      lastAnswered = setting.sequence;
      bool resized = false;
      if (resizing) {
        xcb_generic_error_t* error = xcb_request_check(xcb, *resizing);
        resized = error == nullptr;
        std::free(error);
      }
      const bool broken = x11::BrokenAfterXcb(display_);
      const bool disabled = disabling && disableStatus == RRSetConfigSuccess;
      const bool crtcSet = setStatus == RRSetConfigSuccess;
      // What failed first decides: the rest was refused for want of room.
      outcome = disabling && !disabled ? checked(disableStatus, true) : checked(setStatus, !plan.resize || resized);
      if (broken) outcome = SwitchOutcome::Refused;
      if (outcome == SwitchOutcome::Switched) {
        config.resources->timestamp = newTimestamp;  // our own change is no news to the reading
      } else if (!broken) {
        std::optional<xcb_void_cookie_t> resizingBack;
        if (resized)
          resizingBack = resizeTo(held->screenWidth, held->screenHeight, screen_.widthMM, screen_.heightMM);
        std::optional<xcb_randr_set_crtc_config_cookie_t> settingBack;
        if (disabled || crtcSet) settingBack = showMode(held->mode, held->x, held->y, held->rotation, held->outputs);
        if (resizingBack) std::free(xcb_request_check(xcb, *resizingBack));
        setCrtc(settingBack);
        if (settingBack) lastAnswered = settingBack->sequence;
        x11::BrokenAfterXcb(display_);
      }
    }
    XUngrabServer(display_);
    // The change events of what ran under the grab are ours; nobody else could act then.
    ownUntil_ = NextRequest(display_) - 1;  // the ungrab's own serial
    if (lastAnswered != 0 && !Lost()) x11::AnsweredThroughXcb(display_, lastAnswered);
    XFlush(display_);
    return outcome;
  }

  // What a switch of ours set, written into the reading instead of reading it again.
  void Remember(Configuration& config, const SwitchPlan& plan) {
    if (plan.crtc != config.crtc.get()) {
      stale_ = true;  // a CRTC newly taken: read the output again
      return;
    }
    config.crtc->mode = plan.target->id;
    config.crtc->width = static_cast<unsigned>(plan.width);
    config.crtc->height = static_cast<unsigned>(plan.height);
  }

  // One attempt at switching the display output to the mode a record describes.
  SwitchOutcome TrySwitch(const DEVMODEA& request) {
    std::optional<BoundsQuestions> bounds;
    if (config_ && !stale_ && config_->output && !config_->otherCrtcs && !Lost()) bounds = AskScreenBounds(*config_);
    const unsigned long reading = readings_;
    const bool fresh = Fresh();
    if (bounds) {
      // Answers about a reading that Fresh replaced are of no use.
      if (fresh && reading == readings_) TakeScreenBounds(*config_, *bounds);
      else DiscardScreenBounds(*bounds);
    }
    if (!fresh || !config_->output) return SwitchOutcome::NoDisplayOutput;
    Configuration& config = *config_;
    SwitchPlan plan;
    plan.target = FindTarget(config, request);
    if (plan.target == nullptr) return SwitchOutcome::NoSuchMode;
    if (auto outcome = ChooseCrtc(config, plan)) return *outcome;
    if (auto outcome = FitScreen(config, plan)) return *outcome;
    const SwitchOutcome outcome = Apply(config, plan);
    if (outcome == SwitchOutcome::Switched) Remember(config, plan);
    else stale_ = true;
    return outcome;
  }

  // The screen's size in pixels and millimetres, as its change events last said.
  struct ScreenArea {
    int width = 0;
    int height = 0;
    int widthMM = 0;
    int heightMM = 0;
  };

  std::shared_ptr<x11::Connection> connection_;
  Display* display_;
  int listener_ = 0;
  int screenNumber_ = 0;
  ScreenArea screen_;
  Window root_ = None;
  int bitsPerPixel_ = 0;
  int randrEventBase_ = 0;
  bool hasRandr_ = false;
  bool hasPrimary_ = false;
  bool modesRead_ = false;
  std::vector<DEVMODEA> modes_;
  // The kept reading; stale_ once a change event says it no longer holds.
  std::unique_ptr<Configuration> config_;
  bool stale_ = false;
  unsigned long readings_ = 0;  // how many readings were made, so a switch can tell its own
  // Serials: change events from newsFrom_ on are news to the kept reading, except those
  // strictly between ownFrom_ and ownUntil_, which tell of our own last switch.
  unsigned long newsFrom_ = 0;
  unsigned long ownFrom_ = 0;
  unsigned long ownUntil_ = 0;
  // The device context of a capture under way and the size it read.
  HDC captureDC_ = nullptr;
  std::optional<Size> captured_;
};

}  // namespace

std::shared_ptr<DisplayBackend> OpenX11DisplayBackend(const char* displayName, std::string* error) {
  // A display that cannot be opened is an ordinary answer (no X here), so it stays quiet.
  std::shared_ptr<x11::Connection> connection = x11::Connection::Open(displayName, error);
  if (!connection) return nullptr;
  return OpenX11DisplayBackend(std::move(connection));
}

std::shared_ptr<DisplayBackend> OpenX11DisplayBackend(std::shared_ptr<x11::Connection> connection) {
  return std::make_shared<X11Display>(std::move(connection));
}

}  // namespace platform
