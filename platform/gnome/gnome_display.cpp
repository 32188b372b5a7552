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
// - Mutter takes a configuration only on the serial of its last reading: when it answers
//   that the reading is stale, the backend reads again and tries once more. Any other
//   error is a refusal with Mutter's message. A switch is done only when a reading after
//   it shows the mode.
// - One reading serves every question until the backend switches: a switch reads afresh
//   (Mutter checks the serial anyway) and reads back, and a reading that fails is dropped.
// - KORVANE_CONNECT_TIMEOUT bounds all the waits of the backend's life together, not each
//   call. A service that does not answer in time, a broken bus, or the service leaving the
//   bus ends the backend: it reports nothing from then on and every switch fails as timed
//   out or lost.
#include <cmath>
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

class GnomeDisplay final : public DisplaySystem {
 public:
  GnomeDisplay(std::unique_ptr<DisplayConfigBus> bus, const State& first, double timeoutSeconds)
      : bus_(std::move(bus)), reading_(first), target_(DefaultTarget(first)), timeoutSeconds_(timeoutSeconds) {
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

  std::vector<OutputInfo> Outputs() override {
    std::vector<OutputInfo> outputs;
    if (!Read()) return outputs;
    for (const Monitor& monitor : reading_->monitors) {
      OutputInfo output;
      output.name = monitor.connector;
      output.make = monitor.vendor;
      output.model = monitor.product;
      output.serial = monitor.serial;
      const gnome::LogicalMonitor* logical = reading_->LogicalOf(monitor.connector);
      const MonitorMode* mode = monitor.Current();
      output.enabled = logical != nullptr && mode != nullptr;
      if (logical != nullptr) {
        output.primary = logical->primary;
        output.x = logical->x;
        output.y = logical->y;
      }
      if (output.enabled) output.mode = Neutral(monitor, *mode);
      outputs.push_back(std::move(output));
    }
    return outputs;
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
    return reading_ || ReadAfresh();
  }

  bool ReadAfresh() {
    reading_.reset();
    if (lost_) return false;
    State state;
    const CallResult result = bus_->GetCurrentState(state);
    if (!result.Answered()) {
      Note(result);
      readError_ = result.message.empty() ? result.errorName : result.message;
      return false;
    }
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

  SwitchResult Apply(const DisplayMode& request, std::uint32_t method) {
    if (lost_) return Gone();
    if (request.bitsPerPixel && *request.bitsPerPixel != kBitsPerPixel)
      return {SwitchKind::BadMode,
              "gnome: Mutter shows every mode at 32 bits per pixel, not " + std::to_string(*request.bitsPerPixel)};
    // Planned on a reading of its own: Mutter takes no configuration on an older serial.
    bool fresh = false;
    for (int attempt = 0;; ++attempt) {
      if (!fresh && !ReadAfresh()) return ReadFailure();
      fresh = false;
      const State state = *reading_;
      const Monitor* monitor = state.Find(target_);
      if (monitor == nullptr) return {SwitchKind::Refused, "gnome: no monitor '" + target_ + "' any more"};
      const MonitorMode* mode = Match(*monitor, request);
      if (mode == nullptr)
        return {SwitchKind::BadMode, "gnome: monitor '" + target_ + "' lists no mode of that size and refresh"};
      std::string why;
      const std::optional<gnome::MonitorsConfig> config = gnome::PlanSwitch(state, target_, mode->id, why);
      if (!config) return {SwitchKind::Refused, why};
      const CallResult applied = bus_->ApplyMonitorsConfig(state.serial, method, *config);
      if (MaybeStale(applied) && attempt == 0) {
        // Stale only if the configuration moved since our reading; else it is a refusal.
        if (!ReadAfresh()) return ReadFailure();
        fresh = true;
        if (reading_->serial != state.serial) continue;
      }
      if (!applied.Answered()) return Failure(applied);
      if (method == gnome::kMethodVerify) return {};
      return ReadBack(mode->id);
    }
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
  std::optional<State> reading_;  // the last reading; none since one failed
  std::string target_;
  double timeoutSeconds_;
  std::map<std::string, DisplayMode> firstModes_;  // connector: the mode it showed at the first reading
  bool lost_ = false;
  bool timedOut_ = false;
  std::string whyLost_;
  std::string readError_;
};

}  // namespace

std::shared_ptr<DisplaySystem> OpenGnomeDisplay(const std::string& address, std::string& whyNot,
                                                SwitchKind* failure) {
  if (failure != nullptr) *failure = SwitchKind::NotSupported;
  const double timeout = ConnectTimeoutSeconds().value_or(kDefaultConnectSeconds);
  std::unique_ptr<DisplayConfigBus> bus = DisplayConfigBus::Connect(address, timeout, whyNot);
  if (!bus) return nullptr;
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
