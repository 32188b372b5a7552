// A switch plan carried out the way `xrandr --output O --mode M` does: the CRTC off if it
// would not fit, the screen resized, the CRTC set.
#include "randr_apply.h"

#include <X11/Xlib-xcb.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "x11_connection.h"

namespace platform::x11 {

static_assert(kRotate0 == RR_Rotate_0 && kRotate90 == RR_Rotate_90 && kRotate270 == RR_Rotate_270);
static_assert(kNoId == None);

namespace {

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
std::optional<HeldState> ReadHeldState(Display* display, Window root, RRCrtc crtcId, Time configTimestamp) {
  xcb_connection_t* xcb = XGetXCBConnection(display);
  const auto crtcQuestion = xcb_randr_get_crtc_info(xcb, static_cast<xcb_randr_crtc_t>(crtcId),
                                                    static_cast<xcb_timestamp_t>(configTimestamp));
  const auto geometryQuestion = xcb_get_geometry(xcb, static_cast<xcb_window_t>(root));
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
  if (BrokenAfterXcb(display)) held.reset();
  return held;
}

// True when the server still holds what the plan was made from. A change of outputs or
// modes moves the configuration timestamp, which the server itself checks in each step.
bool StillAsRead(const XRRScreenResources& resources, const SwitchPlan& plan, const ScreenArea& screen,
                 const HeldState& held) {
  const CrtcState& crtc = plan.crtc;
  return held.timestamp == resources.timestamp && held.mode == crtc.mode && held.x == crtc.x && held.y == crtc.y &&
         (held.mode == None || held.rotation == crtc.rotation) &&
         std::equal(held.outputs.begin(), held.outputs.end(), crtc.outputs.begin(), crtc.outputs.end()) &&
         held.screenWidth == screen.width && held.screenHeight == screen.height;
}

}  // namespace

// First, under the grab, the server is asked whether anyone changed the configuration
// since our reading: if so nothing is touched and the caller reads again. The steps then
// go out in one write, so that a connection that breaks meanwhile leaves the server all
// of them or none (never a dark output); through XCB, where Xlib would wait for each
// answer. A refused step puts back what the attempt changed, to what the server held
// under the grab.
Applied ApplyPlan(const Connection& connection, Window root, const XRRScreenResources& resources,
                  const SwitchPlan& plan, const ScreenArea& screen) {
  Display* display = connection.Get();
  xcb_connection_t* xcb = XGetXCBConnection(display);
  const auto configTime = static_cast<xcb_timestamp_t>(resources.configTimestamp);
  const auto crtcId = static_cast<xcb_randr_crtc_t>(plan.crtc.id);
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
    return xcb_randr_set_screen_size_checked(xcb, static_cast<xcb_window_t>(root), static_cast<uint16_t>(width),
                                             static_cast<uint16_t>(height), static_cast<uint32_t>(widthMM),
                                             static_cast<uint32_t>(heightMM));
  };

  Applied applied;
  XGrabServer(display);
  applied.ownFrom = NextRequest(display) - 1;  // the grab's own serial
  SwitchOutcome outcome = SwitchOutcome::Switched;
  unsigned int lastAnswered = 0;  // the XCB sequence number of the last request answered
  const std::optional<HeldState> held = ReadHeldState(display, root, plan.crtc.id, resources.configTimestamp);
  if (!held) {
    outcome = SwitchOutcome::Refused;  // what the server holds is unknown: touch nothing
  } else if (!StillAsRead(resources, plan, screen, *held)) {
    outcome = SwitchOutcome::ConfigurationChanged;
  } else {
    std::optional<xcb_randr_set_crtc_config_cookie_t> disabling;
    if (plan.disableFirst)
      disabling = xcb_randr_set_crtc_config(xcb, crtcId, XCB_CURRENT_TIME, configTime, 0, 0, XCB_NONE,
                                            XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr);
    std::optional<xcb_void_cookie_t> resizing;
    if (plan.resize) resizing = resizeTo(plan.screenWidth, plan.screenHeight, plan.screenWidthMM, plan.screenHeightMM);
    const auto setting = showMode(plan.mode, plan.x, plan.y, plan.rotation, plan.outputs);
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
    const bool broken = BrokenAfterXcb(display);
    const bool disabled = disabling && disableStatus == RRSetConfigSuccess;
    const bool crtcSet = setStatus == RRSetConfigSuccess;
    // What failed first decides: the rest was refused for want of room.
    outcome = disabling && !disabled ? checked(disableStatus, true) : checked(setStatus, !plan.resize || resized);
    if (broken) outcome = SwitchOutcome::Refused;
    if (outcome == SwitchOutcome::Switched) {
      applied.timestamp = newTimestamp;
    } else if (!broken) {
      std::optional<xcb_void_cookie_t> resizingBack;
      if (resized)
        resizingBack = resizeTo(held->screenWidth, held->screenHeight, screen.widthMM, screen.heightMM);
      std::optional<xcb_randr_set_crtc_config_cookie_t> settingBack;
      if (disabled || crtcSet) settingBack = showMode(held->mode, held->x, held->y, held->rotation, held->outputs);
      if (resizingBack) std::free(xcb_request_check(xcb, *resizingBack));
      setCrtc(settingBack);
      if (settingBack) lastAnswered = settingBack->sequence;
      BrokenAfterXcb(display);
    }
  }
  XUngrabServer(display);
  // The change events of what ran under the grab are ours; nobody else could act then.
  applied.ownUntil = NextRequest(display) - 1;  // the ungrab's own serial
  if (lastAnswered != 0 && !connection.Lost()) AnsweredThroughXcb(display, lastAnswered);
  XFlush(display);
  applied.outcome = outcome;
  return applied;
}

}  // namespace platform::x11
