// GNOME display backend: reads and switches Mutter's monitors through its DisplayConfig
// service on the session bus.
//
// Decisions a caller should know:
// - The display is the monitor of the primary logical monitor, else the first monitor
//   that shows a mode; SelectOutput picks another by its connector. Its modes, in
//   Mutter's order, are the mode list, with the exact refresh (59.94 Hz is 59940 mHz).
// - Mutter has no depth: every mode reports 32 bits per pixel, as an X server of depth 24
//   does, and a switch to another depth is a bad mode. It takes no custom modes.
// - A switch applies the configuration temporarily (Mutter forgets it at its end), never
//   persistently, which would ask the user through a dialog; every other monitor keeps
//   its mode, and those beyond the target's right or bottom edge move with it. Test()
//   asks Mutter to verify the same configuration without applying it.
// - The whole configuration: every monitor Mutter lists is an output; one in no logical
//   monitor is off; several in one logical monitor mirror the first of them and share its
//   place, scale and transform, the first being the primary if they are. Mutter's
//   transforms 0-7 are wl_output's; "unknown", its word for what a monitor without an
//   EDID does not tell, is read as nothing known. Places are logical pixels where Mutter's
//   layout mode is logical, else physical, also where Mutter does not say (on X11 it lays
//   out only in physical pixels). A configuration is applied as one ApplyMonitorsConfig;
//   Mutter's own rules (gaps, overlaps, a scale the mode does not support, one primary)
//   come back as its message.
// - Mutter takes a configuration only on the serial of the reading it was planned on:
//   when it answers that the reading is stale and its serial moved, the backend reads
//   again and tries once more. Any other error is a refusal with Mutter's message. A
//   switch is done only when a reading after it shows the mode.
// - One reading serves every question and plans the next change, until the backend
//   changes something or Mutter signals MonitorsChanged (it keeps its serial when another
//   client applies a layout on Wayland): then the next question reads afresh (a switch
//   reads back at once). A command costs one reading, its change and one reading back. A
//   reading that fails is dropped.
// - KORVANE_CONNECT_TIMEOUT bounds all the waits of the backend's life together, not each
//   call. A service that does not answer in time, a broken bus, or the service leaving the
//   bus ends the backend: it reports nothing from then on and every switch fails as timed
//   out or lost.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display_config_bus.h"
#include "gnome_platform.h"
#include "monitors_state.h"
#include "platform/display_system.h"
#include "platform/platform.h"

namespace platform {
namespace {

using gnome::CallResult;
using gnome::DisplayConfigBus;
using gnome::Monitor;
using gnome::MonitorMode;
using gnome::State;

constexpr int kBitsPerPixel = 32;

// A listed mode's identity: Mutter's mode id on its monitor.
class GnomeNativeMode final : public NativeMode {
 public:
  GnomeNativeMode(std::string connector, std::string id) : connector(std::move(connector)), id(std::move(id)) {}
  std::string connector;
  std::string id;
};

// The serial of the reading a configuration came from.
class GnomeNativeConfiguration final : public NativeConfiguration {
 public:
  explicit GnomeNativeConfiguration(std::uint32_t serial) : serial(serial) {}
  std::uint32_t serial;
};

// Mutter says "unknown" for what a monitor without an EDID does not tell.
std::string Known(const std::string& text) { return text == "unknown" ? std::string() : text; }

// Mutter's transform is wl_output's: 0-3 quarter turns, 4-7 the same flipped.
Transform TransformOf(std::uint32_t mutter) {
  return mutter <= static_cast<std::uint32_t>(Transform::Flipped270) ? static_cast<Transform>(mutter)
                                                                        : Transform::Normal;
}

std::uint32_t MilliHz(double hertz) { return static_cast<std::uint32_t>(std::llround(hertz * 1000)); }

DisplayMode Neutral(const Monitor& monitor, const MonitorMode& mode) {
  DisplayMode out;
  out.width = mode.width;
  out.height = mode.height;
  out.bitsPerPixel = kBitsPerPixel;
  out.refreshMilliHz = MilliHz(mode.refresh);
  out.interlaced = mode.interlaced;
  out.preferred = mode.preferred;
  out.output = monitor.connector;
  out.native = std::make_shared<GnomeNativeMode>(monitor.connector, mode.id);
  return out;
}

// The monitor shown by the primary logical monitor, else the first showing a mode, else the first.
std::string DefaultTarget(const State& state) {
  for (const gnome::LogicalMonitor& logical : state.logicalMonitors)
    if (logical.primary && !logical.connectors.empty()) return logical.connectors.front();
  for (const Monitor& monitor : state.monitors)
    if (monitor.Current() != nullptr) return monitor.connector;
  return state.monitors.empty() ? std::string() : state.monitors.front().connector;
}

// The listed mode a request names: its own id where still listed, else the first of its
// size, refresh (0: any) and scan.
const MonitorMode* Match(const Monitor& monitor, const DisplayMode& request) {
  if (const auto* native = dynamic_cast<const GnomeNativeMode*>(request.native.get());
      native != nullptr && native->connector == monitor.connector) {
    for (const MonitorMode& mode : monitor.modes)
      if (mode.id == native->id &&
          (request.width == 0 || (mode.width == request.width && mode.height == request.height)))
        return &mode;
  }
  for (const MonitorMode& mode : monitor.modes)
    if (mode.width == request.width && mode.height == request.height && mode.interlaced == request.interlaced &&
        (request.refreshMilliHz == 0 || MilliHz(mode.refresh) == request.refreshMilliHz))
      return &mode;
  return nullptr;
}

bool MaybeStale(const CallResult& result) {
  return result.kind == CallResult::Kind::Error && result.errorName == "org.freedesktop.DBus.Error.AccessDenied";
}

// Every monitor of a reading as an output, in Mutter's order.
std::vector<OutputInfo> OutputsOf(const State& state) {
  std::vector<OutputInfo> outputs;
  for (const Monitor& monitor : state.monitors) {
    OutputInfo output;
    output.name = monitor.connector;
    output.make = Known(monitor.vendor);
    output.model = Known(monitor.product);
    output.serial = Known(monitor.serial);
    const gnome::LogicalMonitor* logical = state.LogicalOf(monitor.connector);
    const MonitorMode* mode = monitor.Current();
    output.enabled = logical != nullptr && mode != nullptr;
    if (output.enabled) {
      output.mode = Neutral(monitor, *mode);
      // A logical monitor is primary; of its monitors the one the others mirror.
      output.primary = logical->primary && logical->connectors.front() == monitor.connector;
      output.x = logical->x;
      output.y = logical->y;
      output.scale = logical->scale;
      output.transform = TransformOf(logical->transform);
      if (logical->connectors.front() != monitor.connector) output.mirrorOf = logical->connectors.front();
    }
    outputs.push_back(std::move(output));
  }
  return outputs;
}

SwitchResult Refusal(const std::string& why) { return {SwitchKind::Refused, "gnome: " + why, std::nullopt}; }

// The configuration that shows wanted over a reading: one logical monitor for each output
// on that mirrors none, each mirror in its target's, outputs off left out. Refused, with
// the reason, when the reading's monitors are not wanted's or a mirror cannot be shown so.
SwitchResult PlanLayout(const State& state, const Configuration& wanted, gnome::MonitorsConfig& config) {
  config = {};
  bool same = state.monitors.size() == wanted.outputs.size();
  for (std::size_t i = 0; same && i < wanted.outputs.size(); ++i)
    same = state.monitors[i].connector == wanted.outputs[i].name;
  if (!same) return Refusal("the monitors changed since they were read");
  if (state.supportsChangingLayoutMode) config.layoutMode = state.layoutMode;
  std::map<std::string, std::size_t> logicalOf;  // an output that mirrors none: its logical monitor
  for (int mirrors = 0; mirrors < 2; ++mirrors) {
    for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
      const OutputInfo& output = wanted.outputs[i];
      if (!output.enabled || output.mirrorOf.empty() != (mirrors == 0)) continue;
      const Monitor& monitor = state.monitors[i];
      const MonitorMode* mode = nullptr;
      if (output.mode) {
        if (output.mode->bitsPerPixel && *output.mode->bitsPerPixel != kBitsPerPixel)
          return {SwitchKind::BadMode, "gnome: Mutter shows every mode at 32 bits per pixel, not " +
                                           std::to_string(*output.mode->bitsPerPixel), std::nullopt};
        mode = Match(monitor, *output.mode);
      } else {
        // Turned on with no mode named: the one the monitor prefers, else its first.
        for (const MonitorMode& listed : monitor.modes)
          if (mode == nullptr || (listed.preferred && !mode->preferred)) mode = &listed;
      }
      if (mode == nullptr)
        return {SwitchKind::BadMode, "gnome: monitor '" + output.name + "' lists no mode of that size and refresh",
                std::nullopt};
      if (mirrors == 0) {
        logicalOf[output.name] = config.logicalMonitors.size();
        config.logicalMonitors.push_back({output.x, output.y, gnome::SupportedScale(*mode, output.scale),
                                          static_cast<std::uint32_t>(output.transform), output.primary,
                                          {{output.name, mode->id}}});
        continue;
      }
      // A mirror is shown in its target's logical monitor, so at its target's place, scale and
      // transform; the target is the primary, if either.
      const auto target = logicalOf.find(output.mirrorOf);
      if (target == logicalOf.end())
        return Refusal(output.name + " cannot mirror " + output.mirrorOf +
                       ", which is not an output on that mirrors none");
      const OutputInfo* shown = nullptr;
      for (const OutputInfo& candidate : wanted.outputs)
        if (candidate.name == output.mirrorOf) shown = &candidate;
      if (output.x != shown->x || output.y != shown->y || std::fabs(output.scale - shown->scale) > gnome::kSameScale ||
          output.transform != shown->transform)
        return Refusal(output.name + " mirrors " + output.mirrorOf +
                       " and so shows at its place, scale and transform: ask for the same");
      if (output.primary)
        return Refusal(output.name + " mirrors " + output.mirrorOf + ": make " + output.mirrorOf + " primary instead");
      config.logicalMonitors[target->second].monitors.push_back({output.name, mode->id});
    }
  }
  return {};
}

class GnomeDisplay final : public DisplaySystem {
 public:
  GnomeDisplay(std::unique_ptr<DisplayConfigBus> bus, const State& first, double timeoutSeconds)
      : bus_(std::move(bus)),
        reading_(first),
        layoutMode_(first.layoutMode),
        target_(DefaultTarget(first)),
        timeoutSeconds_(timeoutSeconds) {
    for (const Monitor& monitor : first.monitors)
      if (const MonitorMode* mode = monitor.Current()) firstModes_.emplace(monitor.connector, Neutral(monitor, *mode));
  }

  const char* Name() const override { return "gnome"; }
  std::string Description() const override {
    return "gnome: Mutter's DisplayConfig on " + bus_->Where() + ", monitor " +
           (target_.empty() ? std::string("none") : target_);
  }
  DisplayCapabilities Capabilities() const override {
    DisplayCapabilities capabilities;
    capabilities.testsModes = true;
    capabilities.lasts = SwitchLasts::UntilChangedBack;
    return capabilities;
  }
  bool Lost() const override { return lost_; }
  bool TimedOut() const override { return timedOut_; }
  std::string DisplayName() const override { return gnome::kServiceName; }

  Size ScreenSize() override {
    const std::optional<DisplayMode> mode = Current();
    return mode ? Size{mode->width, mode->height} : Size{};
  }
  int BitsPerPixel() override { return lost_ ? 0 : kBitsPerPixel; }
  int Planes() override { return lost_ ? 0 : 1; }
  bool ShowsAMode() override {
    const Monitor* monitor = reading_ ? reading_->Find(target_) : nullptr;
    return lost_ || monitor == nullptr || monitor->Current() != nullptr;
  }

  std::optional<DisplayMode> Current() override {
    if (!Read()) return std::nullopt;
    const Monitor* monitor = reading_->Find(target_);
    const MonitorMode* mode = monitor != nullptr && reading_->LogicalOf(target_) ? monitor->Current() : nullptr;
    return mode != nullptr ? std::optional<DisplayMode>(Neutral(*monitor, *mode)) : std::nullopt;
  }

  std::vector<DisplayMode> Modes() override {
    std::vector<DisplayMode> modes;
    if (!Read()) return modes;
    if (const Monitor* monitor = reading_->Find(target_))
      for (const MonitorMode& mode : monitor->modes) modes.push_back(Neutral(*monitor, mode));
    return modes;
  }

  SwitchResult Switch(const DisplayMode& mode) override { return Apply(mode, gnome::kMethodTemporary); }
  SwitchResult Test(const DisplayMode& mode) override { return Apply(mode, gnome::kMethodVerify); }

  Opening OpeningMode() override {
    if (lost_) return {std::nullopt, Gone()};
    const auto first = firstModes_.find(target_);
    if (first == firstModes_.end())
      return {std::nullopt, {SwitchKind::Refused, "gnome: monitor '" + target_ + "' showed no mode at first"}};
    return {first->second, {}};
  }

  std::vector<OutputInfo> Outputs() override { return Read() ? OutputsOf(*reading_) : std::vector<OutputInfo>(); }

  LayoutCapabilities Layout() const override {
    LayoutCapabilities can;
    can.modes = can.positions = can.scale = can.rotation = can.reflection = true;
    can.onOff = can.primary = can.mirror = can.tests = true;
    can.oneStep = true;
    can.logicalPlaces = layoutMode_ == gnome::kLayoutLogical;
    return can;
  }

  Configuration ReadConfiguration() override {
    if (!Read()) return {};
    return {OutputsOf(*reading_), std::make_shared<GnomeNativeConfiguration>(reading_->serial)};
  }

  SwitchResult ApplyConfiguration(const Configuration& from, const Configuration& wanted, ApplyHow how) override {
    const auto* native = dynamic_cast<const GnomeNativeConfiguration*>(from.native.get());
    const std::uint32_t method = how == ApplyHow::Test ? gnome::kMethodVerify : gnome::kMethodTemporary;
    return Send(method, native ? std::optional<std::uint32_t>(native->serial) : std::nullopt,
                [&](const State& state, gnome::MonitorsConfig& config) { return PlanLayout(state, wanted, config); });
  }

  bool SelectOutput(const std::string& name, std::string& whyNot) override {
    if (!Read()) {
      whyNot = lost_ ? Gone().reason : "gnome: cannot read the monitors: " + readError_;
      return false;
    }
    if (reading_->Find(name) == nullptr) {
      whyNot = "gnome: no monitor '" + name + "'";
      return false;
    }
    target_ = name;
    return true;
  }

 private:
  // A reading in reading_: the last one, else one asked for now; false, with the reason
  // kept, when the service gave none.
  bool Read() {
    if (lost_) return false;
    // Mutter said its configuration changed since (another client's change may keep the
    // serial): this reading is no longer what it shows.
    if (reading_ && bus_->TakeChanged()) reading_.reset();
    return reading_ || ReadAfresh();
  }

  bool ReadAfresh() {
    reading_.reset();
    if (lost_) return false;
    bus_->TakeChanged();  // what changed so far this reading shows
    State state;
    const CallResult result = bus_->GetCurrentState(state);
    if (!result.Answered()) {
      Note(result);
      readError_ = result.message.empty() ? result.errorName : result.message;
      return false;
    }
    layoutMode_ = state.layoutMode;
    reading_ = std::move(state);
    return true;
  }

  // Takes note of a call that ended the connection.
  void Note(const CallResult& result) {
    if (result.kind == CallResult::Kind::TimedOut) {
      lost_ = timedOut_ = true;
      whyLost_ = std::string(gnome::kServiceName) + " did not answer within " + Seconds() + " s";
    } else if (result.kind == CallResult::Kind::Lost) {
      lost_ = true;
      whyLost_ = result.message;
    }
  }

  std::string Seconds() const {
    std::string text = std::to_string(timeoutSeconds_);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }

  SwitchResult Gone() const { return {timedOut_ ? SwitchKind::TimedOut : SwitchKind::Lost, "gnome: " + whyLost_}; }

  // After a call that did not answer: the result it gives.
  SwitchResult Failure(const CallResult& result) {
    Note(result);
    if (lost_) return Gone();
    return {SwitchKind::Refused, "gnome: " + (result.message.empty() ? result.errorName : result.message)};
  }

  using Planner = std::function<SwitchResult(const State&, gnome::MonitorsConfig&)>;

  // Plans a configuration on the last reading and sends it on serial (none: the reading's).
  // When Mutter answers that the serial is stale and a reading now shows it moved, plans
  // on that reading and sends once more. After a change the next question reads afresh.
  SwitchResult Send(std::uint32_t method, std::optional<std::uint32_t> serial, const Planner& plan) {
    if (lost_) return Gone();
    if (!Read()) return ReadFailure();
    for (int attempt = 0;; ++attempt) {
      const State state = *reading_;
      gnome::MonitorsConfig config;
      if (SwitchResult planned = plan(state, config); !planned.Done()) return planned;
      const std::uint32_t on = serial.value_or(state.serial);
      const CallResult applied = bus_->ApplyMonitorsConfig(on, method, config);
      if (MaybeStale(applied) && attempt == 0) {
        // Stale only if the configuration moved since that serial; else it is a refusal.
        if (!ReadAfresh()) return ReadFailure();
        if (reading_->serial != on) {
          serial.reset();
          continue;
        }
      }
      if (!applied.Answered()) return Failure(applied);
      if (method != gnome::kMethodVerify) reading_.reset();
      return {};
    }
  }

  SwitchResult Apply(const DisplayMode& request, std::uint32_t method) {
    if (lost_) return Gone();
    if (request.bitsPerPixel && *request.bitsPerPixel != kBitsPerPixel)
      return {SwitchKind::BadMode,
              "gnome: Mutter shows every mode at 32 bits per pixel, not " + std::to_string(*request.bitsPerPixel)};
    std::string modeId;
    const SwitchResult sent = Send(method, std::nullopt, [&](const State& state, gnome::MonitorsConfig& config) {
      const Monitor* monitor = state.Find(target_);
      if (monitor == nullptr) return Refusal("no monitor '" + target_ + "' any more");
      const MonitorMode* mode = Match(*monitor, request);
      if (mode == nullptr)
        return SwitchResult{SwitchKind::BadMode,
                            "gnome: monitor '" + target_ + "' lists no mode of that size and refresh", std::nullopt};
      std::string why;
      std::optional<gnome::MonitorsConfig> planned = gnome::PlanSwitch(state, target_, mode->id, why);
      if (!planned) return SwitchResult{SwitchKind::Refused, why, std::nullopt};
      config = std::move(*planned);
      modeId = mode->id;
      return SwitchResult{};
    });
    if (!sent.Done() || method == gnome::kMethodVerify) return sent;
    return ReadBack(modeId);
  }

  // A reading the service did not give, as the result of a switch.
  SwitchResult ReadFailure() const {
    return lost_ ? Gone() : SwitchResult{SwitchKind::Refused, "gnome: " + readError_};
  }

  // Done only when Mutter now shows the mode.
  SwitchResult ReadBack(const std::string& modeId) {
    if (!ReadAfresh())
      return lost_ ? Gone() : SwitchResult{SwitchKind::Refused, "gnome: cannot read back: " + readError_};
    const Monitor* monitor = reading_->Find(target_);
    const MonitorMode* shown = monitor != nullptr ? monitor->Current() : nullptr;
    if (shown != nullptr && shown->id == modeId) return {};
    return {SwitchKind::Refused, "gnome: Mutter took the configuration but monitor '" + target_ + "' shows " +
                                     (shown != nullptr ? "'" + shown->id + "'" : std::string("nothing")) + ", not '" +
                                     modeId + "'"};
  }

  std::unique_ptr<DisplayConfigBus> bus_;
  std::optional<State> reading_;  // the last reading; none since one failed or a change
  std::uint32_t layoutMode_ = gnome::kLayoutPhysical;  // the last reading's
  std::string target_;
  double timeoutSeconds_;
  std::map<std::string, DisplayMode> firstModes_;  // connector: the mode it showed at the first reading
  bool lost_ = false;
  bool timedOut_ = false;
  std::string whyLost_;
  std::string readError_;

 public:
  // Mutter's MonitorsChanged signal, waited for on the bus (the same signal makes the next
  // question read afresh). A change gives the calls that answer it the whole timeout again.
  Change WaitForChange(std::int64_t timeoutMs) override {
    if (lost_) return Change::Lost;
    switch (bus_->WaitForMonitorsChanged(timeoutMs)) {
      case DisplayConfigBus::Heard::Changed:
        bus_->RenewTimeout();
        return Change::Changed;
      case DisplayConfigBus::Heard::Quiet:
        return Change::Quiet;
      case DisplayConfigBus::Heard::Stopped:
        return Change::Stopped;
      case DisplayConfigBus::Heard::Lost:
        Note({CallResult::Kind::Lost, "", "the connection to " + bus_->Where() + " broke"});
        return Change::Lost;
    }
    return Change::Lost;
  }
};

}  // namespace

std::shared_ptr<DisplaySystem> OpenGnomeDisplay(const std::string& address, std::string& whyNot,
                                                SwitchKind* failure) {
  if (failure != nullptr) *failure = SwitchKind::NotSupported;
  const double timeout = ConnectTimeoutSeconds().value_or(kDefaultConnectSeconds);
  std::unique_ptr<DisplayConfigBus> bus = DisplayConfigBus::Connect(address, timeout, whyNot);
  if (!bus) return nullptr;
  // Before the first reading: no change after it goes unnoticed.
  bus->WatchChanges();
  bool owned = false;
  CallResult result = bus->HasService(owned);
  if (result.kind == CallResult::Kind::TimedOut) {
    whyNot = "gnome: " + bus->Where() + " did not answer within the timeout";
    return nullptr;
  }
  if (result.Answered() && !owned) {
    whyNot = "gnome: " + bus->Where() + " has no " + gnome::kServiceName;
    return nullptr;
  }
  State first;
  if (!result.Answered()) {
    whyNot = "gnome: " + result.message;
    return nullptr;
  }
  result = bus->GetCurrentState(first);
  if (!result.Answered()) {
    // The service is there: when it does not answer, that is the display's failure, not a
    // sign that another system should be tried.
    const bool timedOut = result.kind == CallResult::Kind::TimedOut;
    if (failure != nullptr && timedOut) *failure = SwitchKind::TimedOut;
    whyNot = "gnome: " + (timedOut ? std::string("timed out waiting for display '") + gnome::kServiceName + "'"
                                   : result.message);
    return nullptr;
  }
  return std::make_shared<GnomeDisplay>(std::move(bus), first, timeout);
}

}  // namespace platform
