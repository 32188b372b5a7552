// X11 display backend: reads and switches the mode of one X screen through Xlib and the
// RandR extension (1.2 or later for listing and switching).
//
// Decisions a caller should know:
// - The display is the primary output, else the first connected output that has a CRTC,
//   unless SelectOutput chose one by name. Outputs lists them all, with the monitor's
//   make, model and serial from each EDID property; modes the monitor prefers are marked.
//   Its modes, in the server's order and with duplicates, are the mode list. RandR modes
//   carry no depth: every mode reports the bits per pixel of the root window's depth, and
//   a switch to another depth is a bad mode.
// - Each wait for the server costs a distant display its latency, so the RandR
//   configuration is read once and kept: the server's change events say when anyone
//   else changes it, and a switch of ours writes what it set. What must answer for the
//   present (ScreenSize, Current, Modes, Switch) first waits once for the events so far,
//   and reads again only when one tells of another client's change.
// - A listed mode switches to its own RandR mode, even where another mode has the same
//   size and rounded refresh (60.00 and 59.94 Hz): its native identity holds the mode's
//   id and dot clock. Where that mode is gone, or no longer fits the mode's size and
//   refresh, and for modes made by hand, the mode is matched on width, height and, when
//   non-zero, refresh; with a refresh of 0 the first mode of that size in the list is set.
// - A custom mode is a CVT timing (reduced blanking at 60 Hz where it holds, else normal
//   blanking) whose picture is the size asked for, a width off the 8-pixel cell included,
//   named WxH_RATE (R for reduced blanking) by the refresh it really gives, to two
//   decimals. A size and refresh no timing gives (a clock of 0, no room for the syncs, a
//   refresh off by more than the timing's rounding) is a bad mode the server never sees.
// - A switch is done only when the server's notify of our own CRTC change, which comes
//   with the switch's reply, shows the mode asked for; nothing else is waited for.
//   Restore switches to the mode the display output showed at the first reading; an
//   output switched off then (no CRTC) shows no mode (ShowsAMode false), and Restore fails.
//   Under Xwayland (outputs named XWAYLAND..., or a vendor string that says so) a switch
//   is emulated for this client alone, so it fails as emulated, never done, with a
//   reason that says to switch in the Wayland session instead; the capabilities and the
//   description say Xwayland.
// - The whole configuration: every output with its CRTC's place, turn and reflection (as
//   layout_plan.h maps RandR's bits) and mode; an output shows an earlier one's picture
//   (mirrorOf) on its CRTC, or at its place and turn in a mode of the same numbers. A
//   configuration is applied under one grab, from a plan made of what the server holds
//   under it, as xrandr applies several --output options, and the next reading (the
//   policy's read-back) is made afresh. RandR tests nothing without applying it and has
//   no scale of an output; it turns and reflects only where the CRTCs can. A place left
//   of or above the screen's origin is refused: RandR has none.
// - Without RandR 1.2 the screen size and depth are still reported, no mode is listed and
//   every switch is not supported.
// - If the connection to the server breaks, the backend reports nothing from then on:
//   sizes 0, no modes, switches lost; Lost() tells the caller, who cannot otherwise tell
//   it from an empty answer. The connection and the Xlib handlers that make this possible
//   are x11_connection's, shared with the window services; refused requests run inside
//   its ErrorTrap.
//
// The parts: randr_state keeps the reading and its change events, switch_plan works out
// a switch from a reading and layout_plan a whole configuration, randr_apply carries
// either out; this class ties them together.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "edid.h"
#include "outside_text.h"
#include "layout_plan.h"
#include "platform/display_policy.h"
#include "platform/display_system.h"
#include "randr_apply.h"
#include "randr_state.h"
#include "switch_plan.h"
#include "cvt_timing.h"
#include "x11_connection.h"
#include "x11_modes.h"
#include "x11_platform.h"
#include "x11_screen.h"
#include "platform_internal.h"

namespace platform {
namespace {

using x11::Configuration;
using x11::ErrorTrap;
using x11::FindModeInfo;
using x11::FindTarget;
using x11::IsSideways;
using x11::PlanVerdict;
using x11::RandrState;
using x11::SwitchOutcome;
using x11::SwitchPlan;

// What to do instead, since a switch on Xwayland shows for this client alone.
const char kXwaylandReason[] =
    "x11: this X server is Xwayland: a mode switch here would change nothing outside this program; run in the Wayland session (WAYLAND_DISPLAY) to switch the compositor's output";

// Two RandR descriptions of the same picture and timing, whatever their ids and names.
bool SameTiming(const XRRModeInfo& a, const XRRModeInfo& b) {
  return a.width == b.width && a.height == b.height && a.dotClock == b.dotClock && a.hSyncStart == b.hSyncStart &&
         a.hSyncEnd == b.hSyncEnd && a.hTotal == b.hTotal && a.hSkew == b.hSkew && a.vSyncStart == b.vSyncStart &&
         a.vSyncEnd == b.vSyncEnd && a.vTotal == b.vTotal && a.modeFlags == b.modeFlags;
}

SwitchResult Result(SwitchOutcome outcome) {
  switch (outcome) {
    case SwitchOutcome::Switched:
    case SwitchOutcome::AlreadyShown:
      return {};
    case SwitchOutcome::NoSuchMode:
      return {SwitchKind::BadMode, "x11: the display output lists no mode of that size and refresh"};
    case SwitchOutcome::NoDisplayOutput:
      return {SwitchKind::Refused, "x11: no connected output to switch, or its configuration could not be read"};
    case SwitchOutcome::NoCrtc:
      return {SwitchKind::Refused, "x11: no CRTC can drive the display output"};
    case SwitchOutcome::ScreenTooLarge:
      return {SwitchKind::Refused, "x11: the screen cannot grow to hold every active CRTC"};
    case SwitchOutcome::Refused:
      return {SwitchKind::Refused, "x11: the server refused the CRTC configuration"};
    case SwitchOutcome::ConfigurationChanged:
      return {SwitchKind::Refused, "x11: another client kept changing the configuration"};
    case SwitchOutcome::Emulated:
      return {SwitchKind::Emulated, kXwaylandReason};
    case SwitchOutcome::NotPlanned:
      break;
  }
  return {SwitchKind::Refused, "x11: the switch failed"};
}

// What a configuration read here keeps of its reading: the resources' configuration
// time, which moves when outputs or modes come or go.
struct RandrReading final : NativeConfiguration {
  explicit RandrReading(Time time) : configTimestamp(time) {}
  Time configTimestamp;
};

// Two modes with the same picture and refresh, whatever their ids.
bool SameNumbers(const XRRModeInfo& a, const XRRModeInfo& b) {
  return a.width == b.width && a.height == b.height && x11::RefreshMilliHz(a) == x11::RefreshMilliHz(b) &&
         (a.modeFlags & RR_Interlace) == (b.modeFlags & RR_Interlace);
}

class X11Display final : public DisplaySystem {
 public:
  explicit X11Display(std::shared_ptr<x11::Connection> connection)
      : connection_(std::move(connection)), display_(connection_->Get()) {
    screenNumber_ = DefaultScreen(display_);
    const x11::ScreenArea screen = {DisplayWidth(display_, screenNumber_), DisplayHeight(display_, screenNumber_),
                                    DisplayWidthMM(display_, screenNumber_), DisplayHeightMM(display_, screenNumber_)};
    root_ = RootWindow(display_, screenNumber_);
    bitsPerPixel_ = x11::RootBitsPerPixel(display_, screenNumber_);
    xwaylandVendor_ = std::strstr(ServerVendor(display_), "Xwayland") != nullptr;
    // RandR was set up while the connection opened: this asks the server nothing.
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    int eventBase = 0;
    if (XRRQueryExtension(display_, &eventBase, &errorBase) && XRRQueryVersion(display_, &major, &minor)) {
      randrMajor_ = major;
      randrMinor_ = minor;
      hasRandr_ = major > 1 || (major == 1 && minor >= 2);
      hasPrimary_ = major > 1 || (major == 1 && minor >= 3);
    }
    state_ = std::make_unique<RandrState>(*connection_, root_, eventBase, hasPrimary_, bitsPerPixel_, screen);
    // The change events say when a kept reading no longer holds, and keep the screen's
    // size and millimetres honest for the DPI of a resize.
    if (hasRandr_) {
      XRRSelectInput(display_, root_,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // The window services on this connection may take our events off the queue first.
    listener_ = connection_->Listen([this](const XEvent& event) {
      if (!state_->IsRandrEvent(event)) return false;
      state_->Note(event);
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
    if (!state_->Reading() || state_->Stale()) state_->Fresh();
    const Configuration* config = state_->Reading();
    return !(config && config->output && !config->crtc);
  }
  std::string DisplayName() const override { return DisplayString(display_); }

  std::string Description() const override {
    std::string text = std::string("x11 on ") + DisplayString(display_) + ", ";
    if (randrMajor_ == 0 && randrMinor_ == 0 && !hasRandr_) return text + "no RandR (no switching)";
    text += "RandR " + std::to_string(randrMajor_) + "." + std::to_string(randrMinor_);
    if (OnXwayland()) text += ", Xwayland (modes emulated for this program alone)";
    return hasRandr_ ? text : text + " (switching needs 1.2)";
  }

  DisplayCapabilities Capabilities() const override {
    DisplayCapabilities capabilities;
    capabilities.emulated = OnXwayland();
    capabilities.customModes = hasRandr_ && !capabilities.emulated;
    capabilities.lasts = SwitchLasts::UntilChangedBack;  // nothing on an X server stores a mode
    return capabilities;
  }

  Size ScreenSize() override {
    if (Lost()) return {};
    return CurrentSize();
  }

  int BitsPerPixel() override { return Lost() ? 0 : bitsPerPixel_; }
  int Planes() override { return Lost() ? 0 : 1; }

  std::optional<DisplayMode> Current() override {
    if (Lost() || !hasRandr_ || !state_->Fresh() || !state_->Reading()->crtc) return std::nullopt;
    const Configuration& config = *state_->Reading();
    const XRRModeInfo* info = FindModeInfo(*config.resources, config.crtc->mode);
    if (info == nullptr || !config.output) return std::nullopt;
    DisplayMode mode = x11::ModeOf(*info, x11::OutputName(*config.output), bitsPerPixel_);
    mode.preferred = x11::IsPreferred(*config.output, info->id);
    return mode;
  }

  std::vector<DisplayMode> Modes() override {
    std::vector<DisplayMode> modes;
    if (Lost() || !hasRandr_ || !state_->Fresh() || !state_->Reading()->output) return modes;
    const Configuration& config = *state_->Reading();
    const XRROutputInfo& output = *config.output;
    const std::string name = x11::OutputName(output);
    for (int i = 0; i < output.nmode; ++i) {
      if (const XRRModeInfo* info = FindModeInfo(*config.resources, output.modes[i])) {
        modes.push_back(x11::ModeOf(*info, name, bitsPerPixel_));
        modes.back().preferred = i < output.npreferred;
      }
    }
    return modes;
  }

  // Every output of the screen in the server's order, from the kept resources, asked
  // through XCB in two batches whatever their number: every output (with the EDID atom
  // the first time), then every CRTC that drives one and every EDID. Two waits.
  platform::Configuration ReadConfiguration() override {
    platform::Configuration result;
    if (Lost() || !hasRandr_ || !state_->Fresh()) return result;
    const Configuration& config = *state_->Reading();
    const XRRScreenResources* resources = config.resources.get();
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    const auto configTime = static_cast<xcb_timestamp_t>(resources->configTimestamp);
    struct Free {
      void operator()(void* reply) const { std::free(reply); }
    };
    using OutputReply = std::unique_ptr<xcb_randr_get_output_info_reply_t, Free>;
    using CrtcReply = std::unique_ptr<xcb_randr_get_crtc_info_reply_t, Free>;
    using PropertyReply = std::unique_ptr<xcb_randr_get_output_property_reply_t, Free>;

    std::optional<xcb_intern_atom_cookie_t> atomQuestion;
    if (edidAtom_ == None) atomQuestion = xcb_intern_atom(xcb, 0, 4, "EDID");
    std::vector<xcb_randr_get_output_info_cookie_t> outputQuestions;
    for (int i = 0; i < resources->noutput; ++i)
      outputQuestions.push_back(
          xcb_randr_get_output_info(xcb, static_cast<xcb_randr_output_t>(resources->outputs[i]), configTime));
    unsigned int last = outputQuestions.empty() ? 0 : outputQuestions.back().sequence;
    if (atomQuestion) {
      if (auto* atom = xcb_intern_atom_reply(xcb, *atomQuestion, nullptr)) {
        edidAtom_ = atom->atom;
        std::free(atom);
      }
    }
    std::vector<OutputReply> infos;
    for (const auto& question : outputQuestions) infos.emplace_back(xcb_randr_get_output_info_reply(xcb, question, nullptr));
    if (x11::BrokenAfterXcb(display_)) return {};

    std::vector<std::optional<xcb_randr_get_crtc_info_cookie_t>> crtcQuestions(infos.size());
    std::vector<std::optional<xcb_randr_get_output_property_cookie_t>> edidQuestions(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
      if (!infos[i]) continue;
      if (infos[i]->crtc != XCB_NONE) {
        crtcQuestions[i] = xcb_randr_get_crtc_info(xcb, infos[i]->crtc, configTime);
        last = crtcQuestions[i]->sequence;
      }
      // 256 longs hold a base block and seven extensions; only the base block is read.
      if (edidAtom_ != None) {
        edidQuestions[i] = xcb_randr_get_output_property(xcb, static_cast<xcb_randr_output_t>(resources->outputs[i]),
                                                         static_cast<xcb_atom_t>(edidAtom_), XCB_GET_PROPERTY_TYPE_ANY,
                                                         0, 256, 0, 0);
        last = edidQuestions[i]->sequence;
      }
    }
    std::vector<OutputInfo> outputs;
    std::vector<RRCrtc> shownBy;  // each output's CRTC when it shows a mode, else None
    for (std::size_t i = 0; i < infos.size(); ++i) {
      CrtcReply crtc(crtcQuestions[i] ? xcb_randr_get_crtc_info_reply(xcb, *crtcQuestions[i], nullptr) : nullptr);
      PropertyReply edid(edidQuestions[i] ? xcb_randr_get_output_property_reply(xcb, *edidQuestions[i], nullptr)
                                          : nullptr);
      const xcb_randr_get_output_info_reply_t* info = infos[i].get();
      if (info == nullptr) continue;
      OutputInfo output;
      output.name = CleanOutsideText(
          std::string_view(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                           static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info))));
      output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
      output.primary = resources->outputs[i] == config.primary;
      if (edid && edid->format == 8) {
        const std::span<const std::uint8_t> bytes(xcb_randr_get_output_property_data(edid.get()),
                                                  static_cast<std::size_t>(xcb_randr_get_output_property_data_length(edid.get())));
        if (const auto identity = ParseEdid(bytes)) {
          output.make = identity->make;
          output.model = identity->model;
          output.serial = identity->serial;
        }
      }
      RRCrtc shown = None;
      if (crtc) NoteRotations(crtc->rotations);
      if (crtc && crtc->mode != XCB_NONE) {
        shown = info->crtc;
        output.enabled = true;
        output.x = crtc->x;
        output.y = crtc->y;
        output.transform = x11::TransformOf(crtc->rotation);
        if (const XRRModeInfo* mode = FindModeInfo(*resources, crtc->mode)) {
          output.mode = x11::ModeOf(*mode, output.name, bitsPerPixel_);
          const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info);
          for (int m = 0; m < info->num_preferred && m < info->num_modes; ++m)
            output.mode->preferred = output.mode->preferred || modes[m] == mode->id;
        }
      }
      outputs.push_back(std::move(output));
      shownBy.push_back(shown);
    }
    if (x11::BrokenAfterXcb(display_)) return {};
    if (last != 0) x11::AnsweredThroughXcb(display_, last);
    // A server with no primary: the display output stands in, as for every other reading.
    if (config.primary == None && config.output) {
      const std::string displayOutput = x11::OutputName(*config.output);
      for (OutputInfo& output : outputs) output.primary = output.name == displayOutput;
    }
    // A mirror shows an earlier output's picture: on its CRTC, or on its own at the same
    // place, turned the same way, in a mode of the same numbers.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      for (std::size_t j = 0; j < i && outputs[i].enabled && outputs[i].mirrorOf.empty(); ++j) {
        const OutputInfo& earlier = outputs[j];
        if (!earlier.enabled) continue;
        const bool sameCrtc = shownBy[i] == shownBy[j];
        const bool samePicture = outputs[i].x == earlier.x && outputs[i].y == earlier.y &&
                                 outputs[i].transform == earlier.transform && outputs[i].mode && earlier.mode &&
                                 SameMode(*outputs[i].mode, *earlier.mode);
        if (sameCrtc || samePicture) outputs[i].mirrorOf = earlier.name;
      }
    }
    if (Lost()) return {};
    result.outputs = std::move(outputs);
    result.native = std::make_shared<RandrReading>(resources->configTimestamp);
    return result;
  }

  std::vector<OutputInfo> Outputs() override { return ReadConfiguration().outputs; }

  // RandR has no test of a layout, and no scale of an output (xrandr's --scale is a
  // transform filter); rotation and reflection where the CRTCs can show them.
  LayoutCapabilities Layout() const override {
    LayoutCapabilities can;
    can.tests = false;
    can.oneStep = true;
    can.logicalPlaces = false;
    can.scale = false;
    if (!hasRandr_ || connection_->Lost()) return can;
    can.modes = true;
    // A switch there shows for this client alone: ApplyConfiguration says so.
    if (OnXwayland()) return can;
    can.positions = true;
    can.onOff = true;
    can.mirror = true;
    can.primary = hasPrimary_;
    const x11::RotationBits rotations = CrtcRotations();
    can.rotation = (rotations & (x11::kRotate90 | x11::kRotate180 | x11::kRotate270)) != 0;
    can.reflection = (rotations & (x11::kReflectX | x11::kReflectY)) != 0;
    return can;
  }

  // Every CRTC under one grab, as xrandr does with several --output options.
  SwitchResult ApplyConfiguration(const platform::Configuration& from, const platform::Configuration& wanted,
                                  ApplyHow how) override {
    if (Gone()) return LostResult();
    if (!hasRandr_) return NoSwitching();
    if (how == ApplyHow::Test)
      return {SwitchKind::NotSupported, "x11: RandR cannot test a layout without applying it", std::nullopt};
    if (from.outputs.size() != wanted.outputs.size())
      return {SwitchKind::NotSupported, "x11: outputs cannot be added or taken away, only configured", std::nullopt};
    for (const OutputInfo& output : wanted.outputs) {
      if (output.enabled && output.mode && output.mode->bitsPerPixel && *output.mode->bitsPerPixel != bitsPerPixel_)
        return OtherDepth();
    }
    if (!state_->Fresh()) return Lost() ? LostResult() : Result(SwitchOutcome::NoDisplayOutput);
    if (IsXwayland(*state_->Reading())) return Result(SwitchOutcome::Emulated);
    // The plan is made from what the server holds under the grab, matching outputs by
    // name and modes by their own ids or numbers, so a reading that outputs or modes have
    // moved on from (another configuration time in from.native) still applies.
    SwitchResult refusal;
    SwitchOutcome outcome = TryLayout(from, wanted, refusal);
    // Someone changed outputs or modes between our reading and our grab: read again once.
    if (outcome == SwitchOutcome::ConfigurationChanged) {
      state_->MarkStale();
      if (state_->Fresh()) outcome = TryLayout(from, wanted, refusal);
    }
    // The caller reads back; that reading must be the server's, never ours.
    state_->MarkStale();
    if (Lost()) return LostResult();
    if (outcome == SwitchOutcome::NotPlanned) return refusal;
    return Result(outcome);
  }

  bool SelectOutput(const std::string& name, std::string& whyNot) override {
    if (Lost()) {
      whyNot = LostResult().reason;
      return false;
    }
    for (const OutputInfo& output : Outputs()) {
      if (output.name == name) {
        state_->Choose(name);
        return true;
      }
    }
    whyNot = Lost() ? LostResult().reason : "x11: the screen has no output named '" + name + "'";
    return false;
  }

  SwitchResult Switch(const DisplayMode& mode) override {
    if (Gone()) return LostResult();
    if (!hasRandr_) return NoSwitching();
    if (mode.bitsPerPixel && *mode.bitsPerPixel != bitsPerPixel_) return OtherDepth();
    SwitchOutcome outcome = TrySwitch(mode);
    // Someone changed the configuration between our reading and our request: read again once.
    if (outcome == SwitchOutcome::ConfigurationChanged) {
      state_->MarkStale();
      outcome = TrySwitch(mode);
    }
    if (Lost()) return LostResult();
    if (outcome == SwitchOutcome::Emulated) return {SwitchKind::Emulated, kXwaylandReason};
    // The read-back: the server's notify of our CRTC change, which came before its reply.
    const auto& shown = state_->ShownAfterSwitch();
    if (outcome == SwitchOutcome::Switched && !shown) {
      return {SwitchKind::Refused, "x11: asked for " + std::to_string(mode.width) + "x" + std::to_string(mode.height) +
                                       ", the server told of no change of the display's CRTC"};
    }
    if (outcome == SwitchOutcome::Switched && shown->id != askedFor_) {
      return {SwitchKind::Refused, "x11: asked for " + std::to_string(mode.width) + "x" + std::to_string(mode.height) +
                                       ", the display still shows " + std::to_string(shown->width) + "x" +
                                       std::to_string(shown->height)};
    }
    return Result(outcome);
  }

  // A CVT timing (reduced blanking at 60 Hz where it holds) made into a RandR mode, named
  // by the refresh it gives, added to the display output, and switched to. The mode
  // stays listed afterwards, as one added with xrandr does.
  SwitchResult SwitchCustom(int width, int height, std::uint32_t refreshMilliHz) override {
    if (Gone()) return LostResult();
    if (!hasRandr_) return NoSwitching();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < 8 || height < 1 || width > 32767 || height > 32767 || refreshMilliHz > 1000000)
      return {SwitchKind::BadMode, "x11: no custom mode can be " + size, std::nullopt};
    if (!state_->Fresh() || !state_->Reading()->output) return Lost() ? LostResult() : Result(SwitchOutcome::NoDisplayOutput);
    Configuration& config = *state_->Reading();
    if (IsXwayland(config)) return Result(SwitchOutcome::Emulated);
    const double hz = refreshMilliHz != 0 ? refreshMilliHz / 1000.0 : 60.0;
    const x11::CvtTiming t = x11::CustomModeTiming(width, height, hz);
    char asked[32];
    std::snprintf(asked, sizeof asked, "%.3f Hz", hz);
    // A mode is a promise of its size and refresh: a timing that gives others is refused.
    if (!x11::CvtTimingHolds(t, hz) || t.width != width || t.height != height) {
      char given[64] = "its dot clock would be 0";
      if (t.pixelClockKHz > 0) std::snprintf(given, sizeof given, "it would run at %.3f Hz", t.refreshHz);
      return {SwitchKind::BadMode, "x11: no CVT timing shows " + size + " at " + asked + " (" + given + ")",
              std::nullopt};
    }
    // RandR carries the dot clock in 32 bits of hertz and the totals in 16 bits.
    constexpr long kMaxClockKHz = 4294967;
    if (t.pixelClockKHz > kMaxClockKHz || t.hTotal > 65535 || t.vTotal > 65535)
      return {SwitchKind::BadMode,
              "x11: " + size + " at " + asked + " needs a dot clock or totals past what RandR carries", std::nullopt};
    char name[64];
    std::snprintf(name, sizeof name, "%dx%d_%.2f%s", t.width, t.height, t.refreshHz, t.reducedBlanking ? "R" : "");
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(t.width);
    info.height = static_cast<unsigned>(t.height);
    info.dotClock = static_cast<unsigned long>(t.pixelClockKHz) * 1000;
    info.hSyncStart = static_cast<unsigned>(t.hSyncStart);
    info.hSyncEnd = static_cast<unsigned>(t.hSyncEnd);
    info.hTotal = static_cast<unsigned>(t.hTotal);
    info.vSyncStart = static_cast<unsigned>(t.vSyncStart);
    info.vSyncEnd = static_cast<unsigned>(t.vSyncEnd);
    info.vTotal = static_cast<unsigned>(t.vTotal);
    info.name = name;
    info.nameLength = static_cast<unsigned>(std::strlen(name));
    info.modeFlags = (t.hSyncPositive ? RR_HSyncPositive : RR_HSyncNegative) |
                     (t.vSyncPositive ? RR_VSyncPositive : RR_VSyncNegative);
    // A mode of that name made before (by us, or by hand with the same timing) is reused;
    // one of that name with other timings would be switched to under a false name.
    RRMode id = None;
    for (int i = 0; i < config.resources->nmode; ++i) {
      const XRRModeInfo& made = config.resources->modes[i];
      if (std::strcmp(made.name, name) != 0) continue;
      if (!SameTiming(made, info))
        return {SwitchKind::Refused, std::string("x11: the server has a mode named ") + name + " with other timings",
                std::nullopt};
      id = made.id;
    }
    bool listed = false;
    for (int i = 0; i < config.output->nmode && id != None; ++i) listed = listed || config.output->modes[i] == id;
    if (!listed) {
      ErrorTrap trap(display_);
      if (id == None) id = XRRCreateMode(display_, root_, &info);
      if (trap.ErrorSoFar() == 0 && id != None) XRRAddOutputMode(display_, config.outputId, id);
      const std::string error = trap.Check();
      if (Lost()) return LostResult();
      if (!error.empty() || id == None)
        return {SwitchKind::Refused, std::string("x11: the server refused to add custom mode ") + name + ": " + error,
                std::nullopt};
      state_->MarkStale();
    }
    info.id = id;
    return Switch(x11::ModeOf(info, x11::OutputName(*config.output), bitsPerPixel_));
  }

  Opening OpeningMode() override {
    if (Gone()) return {std::nullopt, LostResult()};
    if (!hasRandr_) return {std::nullopt, NoSwitching()};
    if (!state_->Opening() && !state_->Fresh())
      return {std::nullopt, Lost() ? LostResult() : Result(SwitchOutcome::NoDisplayOutput)};
    if (!state_->Opening())
      return {std::nullopt, {SwitchKind::Refused, "x11: the display output showed no mode when it was first read"}};
    return {state_->Opening(), {}};
  }

 private:
  // The size of the mode the display output shows (sideways when rotated), else the screen's.
  Size CurrentSize() {
    if (hasRandr_ && state_->Fresh() && state_->Reading()->crtc) {
      const Configuration& config = *state_->Reading();
      const XRRCrtcInfo& crtc = *config.crtc;
      if (const XRRModeInfo* mode = FindModeInfo(*config.resources, crtc.mode)) {
        Size size{static_cast<int>(mode->width), static_cast<int>(mode->height)};
        if (IsSideways(crtc.rotation)) std::swap(size.width, size.height);
        return size;
      }
    }
    if (Lost()) return {0, 0};
    const x11::RootSize root = x11::QueryRootSize(display_, screenNumber_);
    if (Lost()) return {0, 0};
    return {root.width, root.height};
  }

  // Xwayland names its outputs XWAYLAND0...; some builds also say so in the vendor string
  // (Debian's says "The X.Org Foundation", as Xorg does). Its outputs' "RANDR Emulation"
  // property would cost every X server a wait, so it is not asked.
  bool IsXwayland(const Configuration& config) const {
    return xwaylandVendor_ || (config.output && std::strncmp(config.output->name, "XWAYLAND", 8) == 0);
  }
  // From the reading, made here when none is kept yet.
  bool OnXwayland() const {
    if (xwaylandVendor_) return true;
    if (!hasRandr_ || connection_->Lost()) return false;
    if (!state_->Reading() || state_->Stale()) state_->Fresh();
    return state_->Reading() && IsXwayland(*state_->Reading());
  }

  void NoteRotations(Rotation rotations) const {
    crtcRotations_ |= rotations;
    rotationsKnown_ = true;
  }

  // The turns and reflections the CRTCs can show: those read so far, else every CRTC's,
  // asked together (one wait).
  x11::RotationBits CrtcRotations() const {
    if (rotationsKnown_ || connection_->Lost()) return crtcRotations_;
    if (!state_->Reading() && !state_->Fresh()) return crtcRotations_;
    const XRRScreenResources& resources = *state_->Reading()->resources;
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    std::vector<xcb_randr_get_crtc_info_cookie_t> questions;
    for (int i = 0; i < resources.ncrtc; ++i)
      questions.push_back(xcb_randr_get_crtc_info(xcb, static_cast<xcb_randr_crtc_t>(resources.crtcs[i]),
                                                  static_cast<xcb_timestamp_t>(resources.configTimestamp)));
    for (const auto& question : questions) {
      if (auto* crtc = xcb_randr_get_crtc_info_reply(xcb, question, nullptr)) {
        NoteRotations(crtc->rotations);
        std::free(crtc);
      }
    }
    if (!x11::BrokenAfterXcb(display_) && !questions.empty()) x11::AnsweredThroughXcb(display_, questions.back().sequence);
    return crtcRotations_;
  }

  // One attempt at a layout, planned from what the server holds under the grab.
  SwitchOutcome TryLayout(const platform::Configuration& from, const platform::Configuration& wanted,
                          SwitchResult& refusal) {
    const Configuration& config = *state_->Reading();
    const XRRScreenResources& resources = *config.resources;
    const x11::ScreenArea screen = state_->Screen();
    return x11::ApplyLayout(*connection_, root_, resources, hasPrimary_, screen,
                            [&](const x11::HeldLayout& held, x11::LayoutSteps& steps) {
                              for (const x11::LayoutCrtc& crtc : held.crtcs) NoteRotations(crtc.rotations);
                              refusal = PlanLayout(resources, held, screen, from, wanted, steps);
                              return refusal.Done();
                            });
  }

  // The mode an output is to show: the one asked for, from its own list (by its id where
  // it still lists it, else by its numbers); with none asked, the one it shows, else the
  // first it lists (the preferred come first).
  static const XRRModeInfo* ModeToShow(const XRRScreenResources& resources, const x11::HeldOutput& output,
                                       const std::optional<DisplayMode>& asked, RRMode shown) {
    if (asked) return x11::FindListedMode(resources, output.modes.data(), static_cast<int>(output.modes.size()), *asked);
    if (shown != None) return FindModeInfo(resources, shown);
    return output.modes.empty() ? nullptr : FindModeInfo(resources, output.modes.front());
  }

  // The layout plan of wanted over what the server holds; not done, with the reason, when
  // it cannot be planned.
  SwitchResult PlanLayout(const XRRScreenResources& resources, const x11::HeldLayout& held,
                          const x11::ScreenArea& screen, const platform::Configuration& from,
                          const platform::Configuration& wanted, x11::LayoutSteps& steps) const {
    auto refused = [](const std::string& why) { return SwitchResult{SwitchKind::Refused, "x11: " + why, std::nullopt}; };
    auto heldIndex = [&](const std::string& name) -> int {
      for (std::size_t h = 0; h < held.outputs.size(); ++h)
        if (held.outputs[h].name == name) return static_cast<int>(h);
      return -1;
    };
    auto crtcOf = [&](RRCrtc id) -> const x11::LayoutCrtc* {
      for (const x11::LayoutCrtc& crtc : held.crtcs)
        if (crtc.state.id == id && id != None) return &crtc;
      return nullptr;
    };
    x11::LayoutInput input;
    input.crtcs = held.crtcs;
    input.range = held.range;
    // The millimetres the change events kept give the dots per inch.
    input.screen = {held.screenWidth, held.screenHeight, screen.widthMM, screen.heightMM};
    if (screen.width > 0 && screen.height > 0 && (screen.width != held.screenWidth || screen.height != held.screenHeight)) {
      input.screen.widthMM = static_cast<int>(std::lround(static_cast<double>(screen.widthMM) * held.screenWidth / screen.width));
      input.screen.heightMM =
          static_cast<int>(std::lround(static_cast<double>(screen.heightMM) * held.screenHeight / screen.height));
    }
    std::vector<int> wantedAt(held.outputs.size(), -1);
    for (std::size_t w = 0; w < wanted.outputs.size(); ++w) {
      const int h = heldIndex(wanted.outputs[w].name);
      if (h < 0) return refused("the screen has no output named '" + wanted.outputs[w].name + "'");
      wantedAt[static_cast<std::size_t>(h)] = static_cast<int>(w);
    }
    // The outputs, as asked or, when not asked of, as they are; the modes of the ones that
    // show their own picture first, since a mirror takes its lead's.
    std::vector<const XRRModeInfo*> modes(held.outputs.size(), nullptr);
    for (std::size_t h = 0; h < held.outputs.size(); ++h) {
      const x11::HeldOutput& output = held.outputs[h];
      const x11::LayoutCrtc* now = crtcOf(output.crtc);
      const RRMode shown = now ? now->state.mode : None;
      x11::LayoutOutput planned;
      planned.id = output.id;
      planned.crtc = output.crtc;
      planned.crtcs.assign(output.crtcs.begin(), output.crtcs.end());
      if (wantedAt[h] < 0) {
        planned.enabled = shown != None;
        if (now) {
          planned.x = now->state.x;
          planned.y = now->state.y;
          planned.transform = x11::TransformOf(now->state.rotation);
        }
        if (planned.enabled) modes[h] = FindModeInfo(resources, shown);
      } else {
        const OutputInfo& asked = wanted.outputs[static_cast<std::size_t>(wantedAt[h])];
        planned.enabled = asked.enabled;
        planned.x = asked.x;
        planned.y = asked.y;
        planned.transform = asked.transform;
        if (asked.enabled && !asked.mirrorOf.empty()) {
          const int target = heldIndex(asked.mirrorOf);
          const int targetAt = target < 0 ? -1 : wantedAt[static_cast<std::size_t>(target)];
          if (target < 0) return refused(asked.name + " cannot mirror " + asked.mirrorOf + ", which the screen does not have");
          // A reading names the earlier of two outputs that show one picture as the one mirrored.
          if (targetAt > wantedAt[h] || target > static_cast<int>(h))
            return refused(asked.name + " can mirror only an output listed before it, and " + asked.mirrorOf +
                           " comes after it");
          planned.mirrorOf = target;
        } else if (asked.enabled) {
          modes[h] = ModeToShow(resources, output, asked.mode, shown);
          if (modes[h] == nullptr)
            return {SwitchKind::BadMode,
                    "x11: " + asked.name + " lists no mode " + (asked.mode ? DescribeMode(*asked.mode) : std::string("at all")),
                    std::nullopt};
        }
      }
      input.outputs.push_back(std::move(planned));
    }
    // A mirror shows its lead's mode: by the lead's own id where it lists it (so that it
    // can share the lead's CRTC), else its own mode of the same numbers.
    for (std::size_t h = 0; h < held.outputs.size(); ++h) {
      if (!input.outputs[h].enabled || input.outputs[h].mirrorOf < 0) continue;
      std::size_t lead = h;
      for (std::size_t hops = 0; input.outputs[lead].mirrorOf >= 0 && hops <= held.outputs.size(); ++hops)
        lead = static_cast<std::size_t>(input.outputs[lead].mirrorOf);
      const XRRModeInfo* leadMode = modes[lead];
      if (leadMode == nullptr) continue;  // off, or a circle: the plan refuses it
      for (RRMode id : held.outputs[h].modes) {
        const XRRModeInfo* info = FindModeInfo(resources, id);
        if (info != nullptr && (info->id == leadMode->id || (!modes[h] && SameNumbers(*info, *leadMode)))) modes[h] = info;
        if (modes[h] == leadMode) break;
      }
      if (modes[h] == nullptr)
        return {SwitchKind::BadMode,
                "x11: " + held.outputs[h].name + " lists no mode like " + held.outputs[lead].name + "'s " +
                    DescribeMode(x11::ModeOf(*leadMode, held.outputs[lead].name, bitsPerPixel_)),
                std::nullopt};
    }
    for (std::size_t h = 0; h < held.outputs.size(); ++h) {
      if (modes[h] == nullptr) continue;
      input.outputs[h].mode = modes[h]->id;
      input.outputs[h].modeWidth = modes[h]->width;
      input.outputs[h].modeHeight = modes[h]->height;
    }

    steps.plan = x11::PlanLayout(input);
    std::string about;
    Transform turned = Transform::Normal;  // of the output a refusal is about, as it takes it from its lead
    if (steps.plan.output >= 0) {
      std::size_t at = static_cast<std::size_t>(steps.plan.output);
      about = held.outputs[at].name;
      for (std::size_t hops = 0; input.outputs[at].mirrorOf >= 0 && hops <= held.outputs.size(); ++hops)
        at = static_cast<std::size_t>(input.outputs[at].mirrorOf);
      turned = input.outputs[at].transform;
    }
    switch (steps.plan.verdict) {
      case x11::LayoutVerdict::Go:
        break;
      case x11::LayoutVerdict::NoCrtc:
        return refused("no CRTC is left that can drive " + about);
      case x11::LayoutVerdict::BadRotation:
        return {SwitchKind::NotSupported,
                std::string("x11: the CRTC of ") + about + " cannot show it " + TransformName(turned), std::nullopt};
      case x11::LayoutVerdict::OffScreen:
        return refused(about + " would sit left of or above the screen's origin, where RandR places nothing");
      case x11::LayoutVerdict::ScreenTooLarge:
        return Result(SwitchOutcome::ScreenTooLarge);
      case x11::LayoutVerdict::BadMirror:
        return refused(about + " mirrors an output that is off");
    }
    // The primary only where the caller changed it (a server with none reads as the
    // display output being primary): the first marked, or none.
    bool primaryChanged = false;
    for (std::size_t i = 0; i < wanted.outputs.size(); ++i)
      primaryChanged = primaryChanged || from.outputs[i].primary != wanted.outputs[i].primary;
    if (primaryChanged) {
      steps.setPrimary = true;
      steps.primary = None;
      for (const OutputInfo& output : wanted.outputs) {
        if (!output.primary) continue;
        steps.primary = held.outputs[static_cast<std::size_t>(heldIndex(output.name))].id;
        break;
      }
    }
    return {};
  }

  // Lost(), after a look at the connection that costs no wait: a switch that sends
  // nothing must still tell a broken connection from a refusal.
  bool Gone() {
    if (!Lost()) XEventsQueued(display_, QueuedAfterReading);
    return Lost();
  }

  // A mode of another depth than the screen's.
  SwitchResult OtherDepth() const {
    return {SwitchKind::BadMode,
            "x11: the screen has " + std::to_string(bitsPerPixel_) + " bits per pixel and RandR cannot change depth",
            std::nullopt};
  }

  SwitchResult NoSwitching() const {
    return {SwitchKind::NotSupported, std::string("x11: the server on \"") + DisplayString(display_) + "\" has " +
                                          (randrMajor_ == 0 && randrMinor_ == 0 ? std::string("no RandR")
                                                                                : "RandR " + std::to_string(randrMajor_) + "." +
                                                                                      std::to_string(randrMinor_)) +
                                          ", and switching needs RandR 1.2"};
  }

  SwitchResult LostResult() const {
    if (TimedOut())
      return {SwitchKind::TimedOut, std::string("x11: display \"") + DisplayString(display_) + "\" stopped answering"};
    return {SwitchKind::Lost, std::string("x11: the connection to display \"") + DisplayString(display_) + "\" was lost"};
  }

  // The CRTCs the output can use, read in its order up to the first free one. False when
  // the server refused a reading.
  bool ReadCandidates(const Configuration& config, std::vector<x11::CrtcState>& candidates) {
    const XRROutputInfo& output = *config.output;
    ErrorTrap trap(display_);
    for (int i = 0; i < output.ncrtc && (candidates.empty() || !x11::IsFreeCrtc(candidates.back())); ++i) {
      x11::CrtcInfo candidate(XRRGetCrtcInfo(display_, config.resources.get(), output.crtcs[i]));
      if (candidate) candidates.push_back(x11::StateOf(output.crtcs[i], *candidate));
    }
    return trap.ErrorSoFar() == 0;
  }

  // The plan for switching to a target, with the screen bounds read when it needs them.
  // nullopt: carry the plan out.
  std::optional<SwitchOutcome> Plan(Configuration& config, const XRRModeInfo& target, SwitchPlan& plan) {
    x11::PlanInput input;
    input.targetMode = target.id;
    input.targetWidth = target.width;
    input.targetHeight = target.height;
    input.output = config.outputId;
    input.screen = state_->Screen();
    if (config.output->crtc != None) {
      if (config.crtc) input.ownCrtc = x11::StateOf(config.output->crtc, *config.crtc);
    } else if (!ReadCandidates(config, input.candidates)) {
      return SwitchOutcome::Refused;
    }
    if (config.bounds) input.bounds = &*config.bounds;
    plan = x11::PlanSwitch(input);
    if (plan.verdict == PlanVerdict::NeedsBounds) {
      if (!state_->TakeScreenBounds(state_->AskScreenBounds())) {
        state_->MarkStale();
        return SwitchOutcome::Refused;
      }
      input.bounds = &*config.bounds;
      plan = x11::PlanSwitch(input);
    }
    switch (plan.verdict) {
      case PlanVerdict::Go:
        return std::nullopt;
      case PlanVerdict::AlreadyShown:
        return SwitchOutcome::AlreadyShown;
      case PlanVerdict::NoCrtc:
        return SwitchOutcome::NoCrtc;
      case PlanVerdict::ScreenTooLarge:
        return SwitchOutcome::ScreenTooLarge;
      case PlanVerdict::NeedsBounds:
        break;
    }
    return SwitchOutcome::Refused;
  }

  // What a switch of ours set, written into the reading instead of reading it again.
  void Remember(Configuration& config, const SwitchPlan& plan) {
    if (plan.takesFreeCrtc) {
      state_->MarkStale();  // a CRTC newly taken: read the output again
      return;
    }
    config.crtc->mode = plan.mode;
    config.crtc->width = static_cast<unsigned>(plan.width);
    config.crtc->height = static_cast<unsigned>(plan.height);
  }

  // A switch from the kept reading with one wait fewer: whether the reading still holds is
  // learnt from the read of what the server holds under the grab (the change events of
  // anyone else come before its answer), asked with the screen bounds a first switch
  // needs. nullopt, with nothing changed and the grab let go: the reading no longer holds,
  // or it does not say enough (no such mode in it), and the full path reads again.
  std::optional<SwitchOutcome> TrySwitchOnTheReading(Configuration& config, const DisplayMode& request) {
    const XRRModeInfo* target = FindTarget(config, request);
    if (target == nullptr) return std::nullopt;
    XGrabServer(display_);
    const unsigned long grabSerial = NextRequest(display_) - 1;
    std::optional<RandrState::BoundsQuestions> bounds;
    if (!config.bounds) bounds = state_->AskScreenBounds();
    const x11::HeldQuestions questions =
        x11::AskHeldState(display_, root_, config.output->crtc, config.resources->configTimestamp);
    const std::optional<x11::HeldState> held = x11::TakeHeldState(display_, questions);
    if (bounds && held) state_->TakeScreenBounds(*bounds);
    else if (bounds) state_->DiscardScreenBounds(*bounds);
    if (!Lost()) x11::AnsweredThroughXcb(display_, bounds ? bounds->range.sequence : questions.geometry.sequence);
    state_->TakeEvents();
    SwitchPlan plan;
    std::optional<SwitchOutcome> outcome;
    if (held && !state_->Stale() && !Lost() && config.bounds) {
      outcome = Plan(config, *target, plan);
      if (!outcome) {
        askedFor_ = plan.mode;
        state_->Watch(plan.crtc.id);
        return TakeApplied(config, plan,
                           x11::ApplyPlanHeld(*connection_, root_, *config.resources, plan, state_->Screen(), held,
                                              grabSerial));
      }
    }
    XUngrabServer(display_);
    XFlush(display_);
    return outcome;
  }

  // What an attempt's outcome tells the kept reading.
  SwitchOutcome TakeApplied(Configuration& config, const SwitchPlan& plan, const x11::Applied& applied) {
    state_->OwnRequests(applied.ownFrom, applied.ownUntil);
    if (applied.outcome == SwitchOutcome::Switched)
      config.resources->timestamp = applied.timestamp;  // our own change is no news to the reading
    // The read-back: the notify of our CRTC change has come with the reply; take it
    // without waiting for anything more.
    state_->TakeEvents();
    state_->StopWatching();
    const auto& shown = state_->ShownAfterSwitch();
    if (applied.outcome == SwitchOutcome::Switched && shown && shown->id == askedFor_) Remember(config, plan);
    else state_->MarkStale();
    return applied.outcome;
  }

  // One attempt at switching the display output to the mode a request describes.
  SwitchOutcome TrySwitch(const DisplayMode& request) {
    if (Configuration* reading = state_->Reading(); reading && !state_->Stale() && reading->output &&
                                                      reading->crtc && reading->output->crtc != None && !Lost() &&
                                                      !IsXwayland(*reading)) {
      if (const std::optional<SwitchOutcome> outcome = TrySwitchOnTheReading(*reading, request)) return *outcome;
    }
    std::optional<RandrState::BoundsQuestions> bounds;
    const Configuration* kept = state_->Reading();
    if (kept && !state_->Stale() && kept->output && !kept->bounds && !Lost()) bounds = state_->AskScreenBounds();
    const unsigned long reading = state_->Readings();
    const bool fresh = state_->Fresh();
    if (bounds) {
      // Answers about a reading that Fresh replaced are of no use.
      if (fresh && reading == state_->Readings()) state_->TakeScreenBounds(*bounds);
      else state_->DiscardScreenBounds(*bounds);
    }
    if (!fresh || !state_->Reading()->output) return SwitchOutcome::NoDisplayOutput;
    Configuration& config = *state_->Reading();
    if (IsXwayland(config)) return SwitchOutcome::Emulated;
    const XRRModeInfo* target = FindTarget(config, request);
    if (target == nullptr) return SwitchOutcome::NoSuchMode;
    SwitchPlan plan;
    if (auto outcome = Plan(config, *target, plan)) return *outcome;
    askedFor_ = plan.mode;
    state_->Watch(plan.crtc.id);
    return TakeApplied(config, plan, x11::ApplyPlan(*connection_, root_, *config.resources, plan, state_->Screen()));
  }

  std::shared_ptr<x11::Connection> connection_;
  Display* display_;
  int listener_ = 0;
  int screenNumber_ = 0;
  Window root_ = None;
  int bitsPerPixel_ = 0;
  bool hasRandr_ = false;
  bool hasPrimary_ = false;  // RandR 1.3
  bool xwaylandVendor_ = false;
  int randrMajor_ = 0;
  int randrMinor_ = 0;
  std::unique_ptr<RandrState> state_;
  Atom edidAtom_ = None;
  // What the CRTCs read so far can show (their rotations masks).
  mutable x11::RotationBits crtcRotations_ = 0;
  mutable bool rotationsKnown_ = false;
  RRMode askedFor_ = None;  // the mode the last switch asked for, for its read-back

 public:
  // The RandR change events selected at opening, waited for on the connection's socket:
  // nothing is asked of the server while it waits, and the watchdog, with nothing owed,
  // sleeps. A change of anyone else's since the last call (taken off the queue by any
  // reading meanwhile) is told at once; our own switches are no news.
  Change WaitForChange(std::int64_t timeoutMs) override {
    if (Lost()) return Change::Lost;
    if (!hasRandr_) return Change::NotSupported;
    if (!listening_) {
      listening_ = true;
      state_->TakeEvents();
      toldNews_ = state_->News();
    }
    const WaitDeadline deadline(timeoutMs);
    for (;;) {
      // Every request answered first: an idle connection owes the server nothing.
      x11::Settle(display_);
      state_->TakeEvents();
      if (Lost()) return Change::Lost;
      if (state_->News() != toldNews_) {
        toldNews_ = state_->News();
        return Change::Changed;
      }
      const std::int64_t left = deadline.LeftMs();
      connection_->PauseWatching();
      const Readiness ready = WaitReadable(ConnectionNumber(display_), left);
      connection_->ResumeWatching();
      switch (ready) {
        case Readiness::Readable:
          break;  // read with the next TakeEvents
        case Readiness::TimedOut:
          return Change::Quiet;
        case Readiness::Stopped:
          return Change::Stopped;
        case Readiness::Failed:
          XEventsQueued(display_, QueuedAfterReading);  // Xlib learns of the break
          return Lost() ? Change::Lost : Change::Quiet;
      }
    }
  }

 private:
  bool listening_ = false;
  unsigned long toldNews_ = 0;  // the change events told so far
};

}  // namespace

std::shared_ptr<DisplaySystem> OpenX11Display(const char* displayName, std::string* error) {
  // A display that cannot be opened is an ordinary answer (no X here), so it stays quiet.
  std::shared_ptr<x11::Connection> connection = x11::Connection::Open(displayName, error);
  if (!connection) return nullptr;
  return OpenX11Display(std::move(connection));
}

std::shared_ptr<DisplaySystem> OpenX11Display(std::shared_ptr<x11::Connection> connection) {
  return std::make_shared<X11Display>(std::move(connection));
}

std::shared_ptr<WindowsShapedDisplay> OpenX11WindowsShape(const char* displayName, std::string* error) {
  auto display = OpenX11Display(displayName, error);
  if (!display) return nullptr;
  return WindowsShape(std::move(display));
}

}  // namespace platform
