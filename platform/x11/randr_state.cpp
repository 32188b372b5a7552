// The kept RandR reading of the X11 display backend.
#include "randr_state.h"

#include <X11/Xlib-xcb.h>

#include <cmath>
#include <cstdlib>

#include "outside_text.h"
#include "x11_modes.h"

namespace platform::x11 {

std::uint32_t RefreshMilliHz(const XRRModeInfo& mode) {
  double vTotal = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (mode.modeFlags & RR_Interlace) vTotal /= 2;
  if (mode.hTotal == 0 || vTotal <= 0) return 0;
  return static_cast<std::uint32_t>(std::lround(1000.0 * static_cast<double>(mode.dotClock) / (mode.hTotal * vTotal)));
}

const XRRModeInfo* FindModeInfo(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i) {
    if (resources.modes[i].id == id) return &resources.modes[i];
  }
  return nullptr;
}

std::string OutputName(const XRROutputInfo& output) {
  return CleanOutsideText(std::string_view(output.name, static_cast<std::size_t>(output.nameLen)));
}

DisplayMode ModeOf(const XRRModeInfo& info, const std::string& output, int bitsPerPixel) {
  DisplayMode mode;
  mode.width = static_cast<int>(info.width);
  mode.height = static_cast<int>(info.height);
  mode.bitsPerPixel = bitsPerPixel;
  mode.refreshMilliHz = RefreshMilliHz(info);
  mode.interlaced = (info.modeFlags & RR_Interlace) != 0;
  mode.output = output;
  mode.native = std::make_shared<RandrMode>(info.id, info.dotClock);
  return mode;
}

// The listed mode a request asks for: its own mode first (the clock guards against the
// id having been reused), else the first of that size and refresh (whole hertz match
// too, as a rounded refresh is all some callers know).
const XRRModeInfo* FindListedMode(const XRRScreenResources& resources, const RRMode* modes, int count,
                                  const DisplayMode& request) {
  auto fits = [&request](const XRRModeInfo* info) {
    return info != nullptr && static_cast<int>(info->width) == request.width &&
           static_cast<int>(info->height) == request.height &&
           (request.refreshMilliHz == 0 || RefreshMilliHz(*info) == request.refreshMilliHz ||
            ModeRefresh(*info) * 1000 == request.refreshMilliHz);
  };
  const auto* own = dynamic_cast<const RandrMode*>(request.native.get());
  for (int i = 0; i < count && own != nullptr; ++i) {
    const XRRModeInfo* info = FindModeInfo(resources, modes[i]);
    if (fits(info) && info->id == own->id && info->dotClock == own->dotClock) return info;
  }
  for (int i = 0; i < count; ++i) {
    const XRRModeInfo* info = FindModeInfo(resources, modes[i]);
    if (fits(info)) return info;
  }
  return nullptr;
}

const XRRModeInfo* FindTarget(const Configuration& config, const DisplayMode& request) {
  return FindListedMode(*config.resources, config.output->modes, config.output->nmode, request);
}

bool IsPreferred(const XRROutputInfo& output, RRMode id) {
  for (int i = 0; i < output.npreferred && i < output.nmode; ++i)
    if (output.modes[i] == id) return true;
  return false;
}

CrtcState StateOf(RRCrtc id, const XRRCrtcInfo& crtc) {
  return {id, crtc.mode, crtc.x, crtc.y, crtc.width, crtc.height, crtc.rotation,
          std::vector<Xid>(crtc.outputs, crtc.outputs + crtc.noutput)};
}

RandrState::RandrState(const Connection& connection, Window root, int eventBase, bool hasPrimary, int bitsPerPixel,
                       ScreenArea screen)
    : connection_(connection),
      display_(connection.Get()),
      root_(root),
      eventBase_(eventBase),
      hasPrimary_(hasPrimary),
      bitsPerPixel_(bitsPerPixel),
      screen_(screen) {}

bool RandrState::IsRandrEvent(const XEvent& event) const {
  return event.type >= eventBase_ && event.type < eventBase_ + RRNumberEvents;
}

// Other events on the queue belong to the window services sharing the connection and stay there.
void RandrState::TakeEvents() {
  if (Lost() || XEventsQueued(display_, QueuedAfterReading) == 0) return;
  XEvent event;
  auto isRandr = [](Display*, XEvent* candidate, XPointer self) -> Bool {
    return reinterpret_cast<RandrState*>(self)->IsRandrEvent(*candidate) ? True : False;
  };
  while (!Lost() && XCheckIfEvent(display_, &event, isRandr, reinterpret_cast<XPointer>(this))) Note(event);
}

void RandrState::Note(const XEvent& event) {
  if (event.type == eventBase_ + RRScreenChangeNotify) {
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
  if (ours && watchedCrtc_ != None && event.type == eventBase_ + RRNotify) {
    const auto& notify = reinterpret_cast<const XRRCrtcChangeNotifyEvent&>(event);
    if (notify.subtype == RRNotify_CrtcChange && notify.crtc == watchedCrtc_)
      shownAfterSwitch_ = Shown{notify.mode, static_cast<int>(notify.width), static_cast<int>(notify.height)};
  }
  if (serial >= newsFrom_ && !ours) {
    stale_ = true;
    ++news_;
  }
}

bool RandrState::Fresh() {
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

void RandrState::Watch(RRCrtc crtc) {
  watchedCrtc_ = crtc;
  shownAfterSwitch_.reset();
}

void RandrState::Choose(const std::string& outputName) {
  chosen_ = outputName;
  openingRead_ = false;
  opening_.reset();
  stale_ = true;
}

void RandrState::OwnRequests(unsigned long from, unsigned long until) {
  ownFrom_ = from;
  ownUntil_ = until;
}

// Without polling the hardware unless that answer is empty.
Resources RandrState::ReadResources() {
  Resources resources(XRRGetScreenResourcesCurrent(display_, root_));
  if (!Lost() && (!resources || resources->noutput == 0)) {
    resources.reset(XRRGetScreenResources(display_, root_));
  }
  if (Lost()) resources.reset();
  return resources;
}

// The primary output (primary: as the server named it) when it is connected and has modes,
// else the first connected output with a CRTC, else the first connected one.
void RandrState::FindDisplayOutput(Configuration& config, RROutput primary) {
  XRRScreenResources* resources = config.resources.get();
  if (!chosen_.empty()) {
    // The chosen output, connected or not: it lists what it lists.
    for (int i = 0; i < resources->noutput; ++i) {
      OutputInfo info(XRRGetOutputInfo(display_, resources, resources->outputs[i]));
      if (info && chosen_ == OutputName(*info)) {
        config.outputId = resources->outputs[i];
        config.output = std::move(info);
        return;
      }
    }
    return;
  }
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
std::unique_ptr<Configuration> RandrState::ReadConfiguration() {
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
    if (BrokenAfterXcb(display_)) return nullptr;
  }
  if (!config->resources || !primaryAnswered) return nullptr;
  config->primary = primary;
  FindDisplayOutput(*config, primary);
  if (config->output && config->output->crtc != None)
    config->crtc.reset(XRRGetCrtcInfo(display_, config->resources.get(), config->output->crtc));
  // Each request here had a reply, so every error has come with them.
  if (trap.ErrorSoFar() != 0 || Lost()) return nullptr;
  if (!openingRead_) {
    openingRead_ = true;
    const XRRModeInfo* shown = config->crtc ? FindModeInfo(*config->resources, config->crtc->mode) : nullptr;
    if (shown) opening_ = ModeOf(*shown, OutputName(*config->output), bitsPerPixel_);
  }
  return config;
}

// Xlib would wait for each answer in turn; through XCB every question goes out before the
// first answer is awaited.
RandrState::BoundsQuestions RandrState::AskScreenBounds() const {
  xcb_connection_t* xcb = XGetXCBConnection(display_);
  const Configuration& config = *config_;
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
bool RandrState::TakeScreenBounds(const BoundsQuestions& questions) {
  xcb_connection_t* xcb = XGetXCBConnection(display_);
  bool answered = true;
  ScreenBounds bounds;
  for (const auto& [id, question] : questions.crtcs) {
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_crtc_info_reply_t* crtc = xcb_randr_get_crtc_info_reply(xcb, question, &error);
    if (crtc == nullptr) answered = false;
    else if (crtc->mode != XCB_NONE)
      bounds.otherCrtcs.push_back({id, crtc->x + static_cast<std::int32_t>(crtc->width),
                                   crtc->y + static_cast<std::int32_t>(crtc->height)});
    std::free(crtc);
    std::free(error);
  }
  xcb_generic_error_t* error = nullptr;
  xcb_randr_get_screen_size_range_reply_t* range =
      xcb_randr_get_screen_size_range_reply(xcb, questions.range, &error);
  if (range != nullptr) bounds.range = {true, range->min_width, range->min_height, range->max_width, range->max_height};
  else answered = false;
  std::free(range);
  std::free(error);
  if (BrokenAfterXcb(display_) || !answered) return false;
  config_->bounds = std::move(bounds);
  return true;
}

void RandrState::DiscardScreenBounds(const BoundsQuestions& questions) const {
  xcb_connection_t* xcb = XGetXCBConnection(display_);
  for (const auto& entry : questions.crtcs) xcb_discard_reply(xcb, entry.second.sequence);
  xcb_discard_reply(xcb, questions.range.sequence);
}

}  // namespace platform::x11
