// A switch plan carried out the way `xrandr --output O --mode M` does: the CRTC off if it
// would not fit, the screen resized, the CRTC set.
#include "randr_apply.h"

#include <X11/Xlib-xcb.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "outside_text.h"
#include "x11_connection.h"

namespace platform::x11 {

static_assert(kRotate0 == RR_Rotate_0 && kRotate90 == RR_Rotate_90 && kRotate270 == RR_Rotate_270);
static_assert(kNoId == None);

namespace {

// One CRTC shown as asked (mode None: off), and the screen resized: the requests both a
// switch and a layout send, as xrandr sends them.
xcb_randr_set_crtc_config_cookie_t SetCrtc(xcb_connection_t* xcb, Time configTimestamp, RRCrtc crtc, RRMode mode,
                                           int x, int y, unsigned rotation, const std::vector<xcb_randr_output_t>& outputs) {
  return xcb_randr_set_crtc_config(xcb, static_cast<xcb_randr_crtc_t>(crtc), XCB_CURRENT_TIME,
                                   static_cast<xcb_timestamp_t>(configTimestamp), static_cast<int16_t>(x),
                                   static_cast<int16_t>(y), static_cast<xcb_randr_mode_t>(mode),
                                   static_cast<uint16_t>(rotation), static_cast<uint32_t>(outputs.size()), outputs.data());
}

xcb_void_cookie_t Resize(xcb_connection_t* xcb, Window root, int width, int height, int widthMM, int heightMM) {
  return xcb_randr_set_screen_size_checked(xcb, static_cast<xcb_window_t>(root), static_cast<uint16_t>(width),
                                           static_cast<uint16_t>(height), static_cast<uint32_t>(widthMM),
                                           static_cast<uint32_t>(heightMM));
}

}  // namespace

HeldQuestions AskHeldState(Display* display, Window root, RRCrtc crtcId, Time configTimestamp) {
  xcb_connection_t* xcb = XGetXCBConnection(display);
  return {xcb_randr_get_crtc_info(xcb, static_cast<xcb_randr_crtc_t>(crtcId), static_cast<xcb_timestamp_t>(configTimestamp)),
          xcb_get_geometry(xcb, static_cast<xcb_window_t>(root))};
}

std::optional<HeldState> TakeHeldState(Display* display, const HeldQuestions& questions) {
  xcb_connection_t* xcb = XGetXCBConnection(display);
  xcb_randr_get_crtc_info_reply_t* crtc = xcb_randr_get_crtc_info_reply(xcb, questions.crtc, nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(xcb, questions.geometry, nullptr);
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

namespace {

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
  XGrabServer(display);
  const unsigned long grabSerial = NextRequest(display) - 1;  // the grab's own serial
  const std::optional<HeldState> held =
      TakeHeldState(display, AskHeldState(display, root, plan.crtc.id, resources.configTimestamp));
  return ApplyPlanHeld(connection, root, resources, plan, screen, held, grabSerial);
}

Applied ApplyPlanHeld(const Connection& connection, Window root, const XRRScreenResources& resources,
                      const SwitchPlan& plan, const ScreenArea& screen, const std::optional<HeldState>& held,
                      unsigned long grabSerial) {
  Display* display = connection.Get();
  xcb_connection_t* xcb = XGetXCBConnection(display);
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
    return SetCrtc(xcb, resources.configTimestamp, plan.crtc.id, mode, x, y, rotation,
                   std::vector<xcb_randr_output_t>(outputs.begin(), outputs.end()));
  };
  auto resizeTo = [&](int width, int height, int widthMM, int heightMM) {
    return Resize(xcb, root, width, height, widthMM, heightMM);
  };

  Applied applied;
  applied.ownFrom = grabSerial;
  SwitchOutcome outcome = SwitchOutcome::Switched;
  unsigned int lastAnswered = 0;  // the XCB sequence number of the last request answered
  if (!held) {
    outcome = SwitchOutcome::Refused;  // what the server holds is unknown: touch nothing
  } else if (!StillAsRead(resources, plan, screen, *held)) {
    outcome = SwitchOutcome::ConfigurationChanged;
  } else {
    std::optional<xcb_randr_set_crtc_config_cookie_t> disabling;
    if (plan.disableFirst)
      disabling = SetCrtc(xcb, resources.configTimestamp, plan.crtc.id, None, 0, 0, RR_Rotate_0, {});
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

namespace {

template <typename T>
std::vector<Xid> Ids(const T* ids, int count) {
  return std::vector<Xid>(ids, ids + std::max(count, 0));
}

// Every output and CRTC, the screen's size and range and the primary, asked together: one
// wait. nullopt when it cannot be known; changed when the server says the resources
// moved on since they were read.
std::optional<HeldLayout> ReadHeldLayout(Display* display, Window root, const XRRScreenResources& resources,
                                         bool hasPrimary, bool& changed, unsigned int& lastSequence) {
  xcb_connection_t* xcb = XGetXCBConnection(display);
  const auto configTime = static_cast<xcb_timestamp_t>(resources.configTimestamp);
  std::vector<xcb_randr_get_output_info_cookie_t> outputQuestions;
  for (int i = 0; i < resources.noutput; ++i)
    outputQuestions.push_back(
        xcb_randr_get_output_info(xcb, static_cast<xcb_randr_output_t>(resources.outputs[i]), configTime));
  std::vector<xcb_randr_get_crtc_info_cookie_t> crtcQuestions;
  for (int i = 0; i < resources.ncrtc; ++i)
    crtcQuestions.push_back(xcb_randr_get_crtc_info(xcb, static_cast<xcb_randr_crtc_t>(resources.crtcs[i]), configTime));
  const auto rangeQuestion = xcb_randr_get_screen_size_range(xcb, static_cast<xcb_window_t>(root));
  const auto geometryQuestion = xcb_get_geometry(xcb, static_cast<xcb_window_t>(root));
  std::optional<xcb_randr_get_output_primary_cookie_t> primaryQuestion;
  if (hasPrimary) primaryQuestion = xcb_randr_get_output_primary(xcb, static_cast<xcb_window_t>(root));
  lastSequence = primaryQuestion ? primaryQuestion->sequence : geometryQuestion.sequence;

  HeldLayout held;
  bool answered = true;
  for (std::size_t i = 0; i < outputQuestions.size(); ++i) {
    xcb_randr_get_output_info_reply_t* reply = xcb_randr_get_output_info_reply(xcb, outputQuestions[i], nullptr);
    if (reply == nullptr) {
      answered = false;
      continue;
    }
    if (reply->status != XCB_RANDR_SET_CONFIG_SUCCESS) changed = true;
    HeldOutput output;
    output.id = resources.outputs[i];
    output.name = CleanOutsideText(std::string_view(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(reply)),
                                                    static_cast<std::size_t>(xcb_randr_get_output_info_name_length(reply))));
    output.crtc = reply->crtc;
    const auto crtcs = Ids(xcb_randr_get_output_info_crtcs(reply), xcb_randr_get_output_info_crtcs_length(reply));
    output.crtcs.assign(crtcs.begin(), crtcs.end());
    const auto modes = Ids(xcb_randr_get_output_info_modes(reply), xcb_randr_get_output_info_modes_length(reply));
    output.modes.assign(modes.begin(), modes.end());
    output.preferred = reply->num_preferred;
    held.outputs.push_back(std::move(output));
    std::free(reply);
  }
  for (std::size_t i = 0; i < crtcQuestions.size(); ++i) {
    xcb_randr_get_crtc_info_reply_t* reply = xcb_randr_get_crtc_info_reply(xcb, crtcQuestions[i], nullptr);
    if (reply == nullptr) {
      answered = false;
      continue;
    }
    if (reply->status != XCB_RANDR_SET_CONFIG_SUCCESS) changed = true;
    LayoutCrtc crtc;
    crtc.state = {resources.crtcs[i], reply->mode, reply->x, reply->y, reply->width, reply->height, reply->rotation,
                  Ids(xcb_randr_get_crtc_info_outputs(reply), xcb_randr_get_crtc_info_outputs_length(reply))};
    crtc.rotations = reply->rotations;
    crtc.possible = Ids(xcb_randr_get_crtc_info_possible(reply), xcb_randr_get_crtc_info_possible_length(reply));
    held.crtcs.push_back(std::move(crtc));
    std::free(reply);
  }
  if (auto* range = xcb_randr_get_screen_size_range_reply(xcb, rangeQuestion, nullptr)) {
    held.range = {true, range->min_width, range->min_height, range->max_width, range->max_height};
    std::free(range);
  } else {
    answered = false;
  }
  if (auto* geometry = xcb_get_geometry_reply(xcb, geometryQuestion, nullptr)) {
    held.screenWidth = geometry->width;
    held.screenHeight = geometry->height;
    std::free(geometry);
  } else {
    answered = false;
  }
  if (primaryQuestion) {
    if (auto* primary = xcb_randr_get_output_primary_reply(xcb, *primaryQuestion, nullptr)) {
      held.primary = primary->output;
      std::free(primary);
    } else {
      answered = false;
    }
  }
  if (BrokenAfterXcb(display) || !answered) return std::nullopt;
  return held;
}

}  // namespace

SwitchOutcome ApplyLayout(const Connection& connection, Window root, const XRRScreenResources& resources,
                          bool hasPrimary, const ScreenArea& screen, const LayoutDecision& decide) {
  Display* display = connection.Get();
  xcb_connection_t* xcb = XGetXCBConnection(display);
  auto setCrtc = [&](const CrtcState& state) {
    return SetCrtc(xcb, resources.configTimestamp, state.id, state.mode, state.x, state.y, state.rotation,
                   std::vector<xcb_randr_output_t>(state.outputs.begin(), state.outputs.end()));
  };
  auto offCrtc = [&](Xid id) { return SetCrtc(xcb, resources.configTimestamp, id, None, 0, 0, RR_Rotate_0, {}); };
  auto resizeTo = [&](int width, int height, int widthMM, int heightMM) {
    return Resize(xcb, root, width, height, widthMM, heightMM);
  };
  auto makePrimary = [&](RROutput output) {
    return xcb_randr_set_output_primary_checked(xcb, static_cast<xcb_window_t>(root),
                                                static_cast<xcb_randr_output_t>(output));
  };
  // A CRTC request's status, RRSetConfigFailed without an answer; last keeps the XCB
  // sequence number of the last request answered.
  unsigned int last = 0;
  auto status = [&](xcb_randr_set_crtc_config_cookie_t question) {
    xcb_randr_set_crtc_config_reply_t* reply = xcb_randr_set_crtc_config_reply(xcb, question, nullptr);
    const int result = reply != nullptr ? reply->status : RRSetConfigFailed;
    std::free(reply);
    last = question.sequence;
    return result;
  };
  auto done = [&](xcb_void_cookie_t question) {
    xcb_generic_error_t* error = xcb_request_check(xcb, question);
    std::free(error);
    last = question.sequence;
    return error == nullptr;
  };
  auto outcomeOf = [](int crtcStatus) {
    if (crtcStatus == RRSetConfigInvalidConfigTime || crtcStatus == RRSetConfigInvalidTime)
      return SwitchOutcome::ConfigurationChanged;
    return crtcStatus == RRSetConfigSuccess ? SwitchOutcome::Switched : SwitchOutcome::Refused;
  };

  XGrabServer(display);
  SwitchOutcome outcome = SwitchOutcome::Switched;
  {
    ErrorTrap trap(display);
    bool changed = false;
    const std::optional<HeldLayout> held = ReadHeldLayout(display, root, resources, hasPrimary, changed, last);
    LayoutSteps steps;
    if (!held) {
      outcome = SwitchOutcome::Refused;  // what the server holds is unknown: touch nothing
    } else if (changed) {
      outcome = SwitchOutcome::ConfigurationChanged;
    } else if (!decide(*held, steps)) {
      outcome = SwitchOutcome::NotPlanned;
    } else {
      const LayoutPlan& plan = steps.plan;
      const std::size_t count = plan.changes.size();
      // Every step in one write, so that a connection that breaks meanwhile leaves the
      // server all of them or none.
      std::vector<std::optional<xcb_randr_set_crtc_config_cookie_t>> disabling(count), setting(count);
      for (std::size_t i = 0; i < count; ++i)
        if (plan.changes[i].disableFirst) disabling[i] = offCrtc(plan.changes[i].before.id);
      std::optional<xcb_void_cookie_t> resizing;
      if (plan.resize) resizing = resizeTo(plan.screenWidth, plan.screenHeight, plan.screenWidthMM, plan.screenHeightMM);
      for (std::size_t i = 0; i < count; ++i)
        if (plan.changes[i].after.mode != None) setting[i] = setCrtc(plan.changes[i].after);
      const bool setsPrimary = steps.setPrimary && hasPrimary;
      std::optional<xcb_void_cookie_t> primarySetting;
      if (setsPrimary) primarySetting = makePrimary(steps.primary);
      xcb_flush(xcb);

      // What failed first decides: the steps after it were refused for want of it.
      std::optional<SwitchOutcome> failed;
      std::vector<bool> disabled(count, false), set(count, false);
      for (std::size_t i = 0; i < count; ++i) {
        if (!disabling[i]) continue;
        const int result = status(*disabling[i]);
        disabled[i] = result == RRSetConfigSuccess;
        if (!disabled[i] && !failed) failed = outcomeOf(result);
      }
      const bool resized = resizing && done(*resizing);
      if (resizing && !resized && !failed) failed = SwitchOutcome::Refused;
      for (std::size_t i = 0; i < count; ++i) {
        if (!setting[i]) continue;
        const int result = status(*setting[i]);
        set[i] = result == RRSetConfigSuccess;
        if (!set[i] && !failed) failed = outcomeOf(result);
      }
      const bool primarySet = primarySetting && done(*primarySetting);
      if (primarySetting && !primarySet && !failed) failed = SwitchOutcome::Refused;
      if (trap.ErrorSoFar() != 0 && !failed) failed = SwitchOutcome::Refused;
      const bool broken = BrokenAfterXcb(display);
      outcome = broken ? SwitchOutcome::Refused : failed.value_or(SwitchOutcome::Switched);

      if (failed && !broken) {
        // Back to what the server held under the grab: what now would not fit the old
        // screen goes off, the screen takes its old size, every CRTC touched its old state.
        std::vector<xcb_randr_set_crtc_config_cookie_t> back;
        for (std::size_t i = 0; i < count; ++i) {
          const CrtcState& after = plan.changes[i].after;
          const bool fitsOld = after.x + static_cast<int>(after.width) <= held->screenWidth &&
                               after.y + static_cast<int>(after.height) <= held->screenHeight;
          if (set[i] && !fitsOld) back.push_back(offCrtc(after.id));
        }
        std::optional<xcb_void_cookie_t> resizingBack;
        if (resized) resizingBack = resizeTo(held->screenWidth, held->screenHeight, screen.widthMM, screen.heightMM);
        for (std::size_t i = 0; i < count; ++i) {
          const CrtcState& before = plan.changes[i].before;
          if (!disabled[i] && !set[i]) continue;
          back.push_back(before.mode != None ? setCrtc(before) : offCrtc(before.id));
        }
        std::optional<xcb_void_cookie_t> primaryBack;
        if (primarySet) primaryBack = makePrimary(held->primary);
        if (resizingBack) done(*resizingBack);
        for (const auto& question : back) status(question);
        if (primaryBack) done(*primaryBack);
        BrokenAfterXcb(display);
      }
    }
    // Every request of the trap has been answered: closing it costs no wait.
    if (last != 0 && !connection.Lost()) AnsweredThroughXcb(display, last);
  }
  XUngrabServer(display);
  XFlush(display);
  return outcome;
}

}  // namespace platform::x11
